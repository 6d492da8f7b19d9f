/*
 * Checks a resume point and turns it into one line of text and back. The validator is
 * percent-encoded so that the spaces of a Last-Modified date cannot be taken for the two field
 * separators. fromText accepts only what usable() accepts, so a damaged or empty stored line
 * yields no point at all rather than a wrong one.
 */
#include "core/transfer/ResumePoint.h"

#include <charconv>

namespace {

// Printable ASCII other than the percent sign passes as it is; spaces, control bytes and bytes
// above 0x7e are escaped.
bool plainValidatorByte(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '%' && c != ' ';
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (plainValidatorByte(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low: the byte 0x20 becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Two hex digits must follow the percent sign: a text ending in "%4" leaves i + 2 equal to
        // the size and is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // from_chars must use up both characters: "%4G" stops after the 4 and is refused.
        if (ec != std::errc() || end != text.data() + i + 3) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole decimal number passes, so "12x" or "" gives nothing; a leading minus is
    // accepted here and left for usable() to reject.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool ResumePoint::usable() const {
    if (validator.empty() || total <= 0) {
        return false;
    }
    std::int64_t previousEnd = 0;
    for (const Span &s : missing) {
        // Spans must be non-empty, in increasing order and inside the body; touching spans pass
        // because from may equal the previous end. With total 100, spans 20-30 and 30-40 pass,
        // while 20-30 and 25-40 fail.
        if (s.from < previousEnd || s.to <= s.from || s.to > total) {
            return false;
        }
        previousEnd = s.to;
    }
    return true;
}

std::int64_t ResumePoint::doneBytes() const {
    std::int64_t done = total;
    for (const Span &s : missing) {
        // With total 100 and spans 20-30 and 90-100 missing, the result is 100 - 10 - 10 = 80.
        done -= s.to - s.from;
    }
    return done;
}

std::int64_t ResumePoint::highestDone() const {
    // Missing ranges at the very end hold nothing; the byte before them is the last one held.
    std::int64_t end = total;
    // Only spans chained back from total are skipped. With 20-30 and 90-100 missing out of 100 the
    // result is 90; the gap at 20 does not move it.
    for (auto it = missing.rbegin(); it != missing.rend() && it->to == end; ++it) {
        end = it->from;
    }
    return end;
}

std::string ResumePoint::toText() const {
    if (validator.empty() && total == 0 && missing.empty()) {
        return {};
    }
    // The trailing space is written even when no span follows, so fromText still finds its second
    // separator.
    std::string text = std::to_string(total) + ' ' + percentEncode(validator) + ' ';
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(missing[i].from) + '-' + std::to_string(missing[i].to);
    }
    return text;
}

std::optional<ResumePoint> ResumePoint::fromText(std::string_view text) {
    const auto firstSpace = text.find(' ');
    if (firstSpace == std::string_view::npos) {
        return std::nullopt;
    }
    const auto secondSpace = text.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) {
        return std::nullopt;
    }
    ResumePoint point;
    const auto total = number(text.substr(0, firstSpace));
    auto validator = percentDecode(text.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    if (!total || !validator) {
        return std::nullopt;
    }
    point.total = *total;
    point.validator = std::move(*validator);
    std::string_view spans = text.substr(secondSpace + 1);
    while (!spans.empty()) {
        const auto comma = spans.find(',');
        const std::string_view span = spans.substr(0, comma);
        const auto dash = span.find('-');
        if (dash == std::string_view::npos) {
            return std::nullopt;
        }
        const auto from = number(span.substr(0, dash));
        const auto to = number(span.substr(dash + 1));
        if (!from || !to) {
            return std::nullopt;
        }
        point.missing.push_back({*from, *to});
        // With no comma left, this span was the last one.
        spans = comma == std::string_view::npos ? std::string_view() : spans.substr(comma + 1);
    }
    if (!point.usable()) {
        return std::nullopt;
    }
    return point;
}
