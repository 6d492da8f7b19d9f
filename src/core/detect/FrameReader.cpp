/*
 * Buffers one frame at a time. room() caps what feed() takes, so the buffer never holds more than
 * the 4-byte header plus the current body. feed() decodes the length as soon as the fourth byte is
 * in, and next() hands out the body once it is complete, then resets for the next frame. Once the
 * stream is malformed, room() stays 0 and next() keeps returning Malformed, so no further byte is
 * taken.
 */
#include "core/detect/FrameReader.h"

#include <algorithm>

std::size_t FrameReader::room() const {
    if (m_malformed) {
        return 0;
    }
    // Before the header is complete, only its 4 bytes are wanted. For example, with a header
    // announcing 10 bytes and 6 body bytes held, the buffer has 10 bytes and room is 14 - 10 = 4.
    const std::size_t wanted = m_haveHeader ? 4 + static_cast<std::size_t>(m_length) : 4;
    return wanted - m_buffer.size();
}

std::size_t FrameReader::feed(const char *data, std::size_t size) {
    const std::size_t take = std::min(size, room());
    m_buffer.append(data, take);
    // The header is read only at the moment the fourth byte arrives. A length of 0 gives an empty
    // message at once.
    if (!m_haveHeader && m_buffer.size() == 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.data());
        m_length =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        if (m_length > kMaxMessage) {
            m_malformed = true; // refused before a byte of the body is held
            m_buffer.clear();
            return take;
        }
        m_haveHeader = true;
        m_buffer.reserve(4 + m_length);
    }
    return take;
}

FrameReader::Status FrameReader::next(std::string &out) {
    if (m_malformed) {
        return Status::Malformed;
    }
    if (!m_haveHeader || m_buffer.size() < 4 + static_cast<std::size_t>(m_length)) {
        return Status::NeedMore;
    }
    std::string_view body(m_buffer);
    body.remove_prefix(4);
    // The whole body is checked at once, so a multibyte character split across feed() calls is
    // never judged half-read.
    if (!isUtf8(body)) {
        m_malformed = true;
        m_buffer.clear();
        return Status::Malformed;
    }
    out.assign(body);
    m_buffer.clear();
    m_haveHeader = false;
    m_length = 0;
    return Status::Message;
}

std::string FrameReader::header(std::uint32_t length) {
    std::string h(4, '\0');
    h[0] = static_cast<char>((length >> 24) & 0xff);
    h[1] = static_cast<char>((length >> 16) & 0xff);
    h[2] = static_cast<char>((length >> 8) & 0xff);
    h[3] = static_cast<char>(length & 0xff);
    return h;
}

bool FrameReader::isUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xe0) == 0xc0) {
            n = 1, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its n continuation bytes must all lie inside the text.
        if (end - p <= n) {
            return false;
        }
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // For example, C0 80 decodes to 0, below min 0x80, so this overlong form is refused.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        p += n + 1;
    }
    return true;
}
