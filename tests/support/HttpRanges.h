#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The rules of HTTP range requests and their validators (RFC 9110, sections 13.1.5 and 14) as the
// test server applies them.
namespace HttpRanges {

struct Range {
    enum class Kind {
        None,          // no range asked, or one the server does not serve: the whole body goes
        Satisfiable,   // 206 with bytes first ... last
        Unsatisfiable, // 416 with "Content-Range: bytes */<size>"
    };
    Kind kind = Kind::None;
    std::uint64_t first = 0;
    std::uint64_t last = 0; // included
};

// The range that the value of a Range header asks of a body of size bytes. One range of the forms
// "bytes=a-b", "bytes=a-" and "bytes=-n" is served (an end past the body is cut to the body, a
// suffix longer than the body is the whole body); a start at or past the end of the body and an
// empty suffix are unsatisfiable. Anything else (another unit, a malformed value, a list of
// ranges) is None: the rules let a server send the whole body instead.
Range parse(std::string_view value, std::uint64_t size);

// Whether the value of an If-Range header names the body whose strong entity tag is etag (quotes
// included) and whose Last-Modified date is lastModified: the same strong tag, or exactly the same
// date. A weak tag never matches.
bool ifRangeMatches(std::string_view value, std::string_view etag, std::string_view lastModified);

// The value of the first line named name (any case) in headers (lines ending in CR LF), without
// the blanks around it; nothing when no line has that name.
std::optional<std::string> headerValue(std::string_view headers, std::string_view name);

// The HTTP date of seconds since 1970 ("Sat, 01 Jun 2024 12:00:00 GMT"), in English whatever the
// locale.
std::string httpDate(std::int64_t seconds);

} // namespace HttpRanges
