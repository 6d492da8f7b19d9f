// libFuzzer target: the message window's frame reader over any byte stream, fed in pieces whose
// sizes the input picks. It must never hold more than one frame, and every message it gives out
// is well-formed UTF-8 that Qt decodes without loss.
#include "core/detect/FrameReader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;
    FrameReader reader;
    std::size_t pos = 0;
    std::size_t held = 0;
    std::string message;
    for (;;) {
        const FrameReader::Status s = reader.next(message);
        if (s == FrameReader::Status::Malformed) {
            break;
        }
        if (s == FrameReader::Status::Message) {
            held = 0;
            const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
            if (text.toUtf8() != QByteArray::fromStdString(message)) {
                std::abort(); // a message that does not survive decoding was let through
            }
            continue;
        }
        if (pos == length) {
            break;
        }
        const std::size_t taken = reader.feed(stream + pos, std::min(piece, length - pos));
        if (taken == 0) {
            std::abort(); // wanting more yet taking nothing would stall the connection
        }
        pos += taken;
        held += taken;
        if (held > 4 + FrameReader::kMaxMessage) {
            std::abort();
        }
    }
    return 0;
}
