/*
 * Works out HTTP range requests for a test server: it reads one byte range from a Range header
 * against a body size, checks an If-Range value against the body's validators, finds a header in a
 * raw CR LF header block and formats HTTP dates. The parsing functions share three helpers: a
 * case-blind comparison, trimming of spaces and tabs, and a strict decimal reader. Anything those
 * helpers reject makes parse give a None range, so the whole body is sent.
 */
#include "HttpRanges.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

// Letters are folded through unsigned char, so bytes above 127 never reach tolower as negative
// values; the size check comes first, so std::equal never reads past the end of b.
bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Keeps the span from the first to the last character that is not blank; "  a b\t" gives first
    // 2 and last 4, so substr(2, 3) is "a b". An all-blank text gives an empty view.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A number of decimal digits only; nothing for an empty text, another character or an overflow.
std::optional<std::uint64_t> digits(std::string_view text) {
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Every character must be consumed, so "12 " or "1.5" give nothing, and a value above
    // UINT64_MAX fails with an out-of-range error.
    if (text.empty() || error != std::errc() || at != end || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    return value;
}

} // namespace

namespace HttpRanges {

Range parse(std::string_view value, std::uint64_t size) {
    value = trimmed(value);
    const auto equals = value.find('=');
    // The unit is trimmed and compared without case, so " Bytes = 0-9" is accepted.
    if (equals == std::string_view::npos || !sameLetters(trimmed(value.substr(0, equals)), "bytes")) {
        return {};
    }
    const std::string_view set = trimmed(value.substr(equals + 1));
    const auto dash = set.find('-');
    // A comma means a list of ranges, which is answered with the whole body.
    if (dash == std::string_view::npos || set.find(',') != std::string_view::npos) {
        return {};
    }
    const std::string_view firstText = set.substr(0, dash);
    const std::string_view lastText = set.substr(dash + 1);
    Range range;
    // Suffix form "-n" asks for the last n bytes: with size 1000, "bytes=-300" gives 700..999, and
    // "bytes=-5000" is cut by min to 1000, giving 0..999.
    if (firstText.empty()) {
        const auto suffix = digits(lastText);
        if (!suffix) {
            return {};
        }
        // A zero-length suffix or an empty body leaves no byte to send, so the answer is 416
        // rather than the whole body.
        if (*suffix == 0 || size == 0) {
            range.kind = Range::Kind::Unsatisfiable;
            return range;
        }
        range.kind = Range::Kind::Satisfiable;
        range.first = size - std::min(*suffix, size);
        range.last = size - 1;
        return range;
    }
    const auto first = digits(firstText);
    // An open end "a-" stands as UINT64_MAX here and is cut to size - 1 below.
    const auto last = lastText.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : digits(lastText);
    // An end before the start is malformed and gives None, not 416.
    if (!first || !last || *last < *first) {
        return {};
    }
    // With size 1000, "bytes=1000-" is unsatisfiable, and an empty body always lands here.
    if (*first >= size) {
        range.kind = Range::Kind::Unsatisfiable;
        return range;
    }
    range.kind = Range::Kind::Satisfiable;
    range.first = *first;
    // With size 1000, "bytes=500-5000" gives 500..999.
    range.last = std::min(*last, size - 1);
    return range;
}

bool ifRangeMatches(std::string_view value, std::string_view etag, std::string_view lastModified) {
    value = trimmed(value);
    if (value.empty() || value.starts_with("W/")) {
        return false;
    }
    // A quoted value is an entity tag and must equal etag byte for byte, and etag itself must be
    // strong. Any other value is compared as an exact date string.
    if (value.starts_with("\"")) {
        return !etag.starts_with("W/") && value == etag;
    }
    return value == lastModified;
}

std::optional<std::string> headerValue(std::string_view headers, std::string_view name) {
    while (!headers.empty()) {
        const auto end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const auto colon = line.find(':');
        // The name is not trimmed before the colon, so "Range :" does not match "Range". The first
        // matching line wins.
        if (colon != std::string_view::npos && sameLetters(line.substr(0, colon), name)) {
            return std::string(trimmed(line.substr(colon + 1)));
        }
        // A last line without CR LF is still read, and then the loop ends.
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    }
    return std::nullopt;
}

std::string httpDate(std::int64_t seconds) {
    // The names are fixed here rather than formatted by the C library, so the locale has no
    // effect.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    // tm_year counts from 1900. Seconds 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

} // namespace HttpRanges
