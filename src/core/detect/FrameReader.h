#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Cuts the byte stream of one writer of the message window into messages: each a 4-byte
// big-endian length, then that many bytes of UTF-8 text. A length above the limit or text that is
// not UTF-8 makes the stream malformed for good; the caller then closes that connection.
class FrameReader {
public:
    static constexpr std::uint32_t kMaxMessage = 1024 * 1024;

    enum class Status { NeedMore, Message, Malformed };

    // How many more bytes the reader will take now: never more than the rest of the frame under
    // way, so the reader holds at most one frame and a writer cannot make it grow.
    std::size_t room() const;
    // Takes up to room() bytes; returns how many it took.
    std::size_t feed(const char *data, std::size_t size);
    // The next complete message, moved into out.
    Status next(std::string &out);

    bool malformed() const { return m_malformed; }

    // Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool isUtf8(std::string_view text);
    // The 4-byte header for a message of the given length.
    static std::string header(std::uint32_t length);

private:
    std::string m_buffer;
    std::uint32_t m_length = 0; // body length of the frame under way, once its header is complete
    bool m_haveHeader = false;
    bool m_malformed = false;
};
