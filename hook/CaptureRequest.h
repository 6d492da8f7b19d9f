#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP/1.x request to the capture listener: reading its head and deciding whether it may
// hand a message to the program. Pure functions, so tests and the fuzzer call them directly.
namespace CaptureRequest {

inline constexpr std::size_t kMaxHead = 16 * 1024;
inline constexpr std::size_t kMaxHeaders = 100;
inline constexpr std::size_t kMaxBody = 1024 * 1024; // the message window's frame limit

struct Head {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed
    std::size_t length = 0;                                   // bytes of the head, blank line included

    // Every value of a header, its name compared without regard to case.
    std::vector<std::string_view> values(std::string_view name) const;
};

enum class Parse { Incomplete, Complete, Malformed, TooLarge };

// Reads the head at the start of data.
Parse parseHead(std::string_view data, Head &head);

// What the listener does with a request whose head it has read.
struct Decision {
    int status = 0;          // 204 when the body is to be forwarded, otherwise the refusal's status
    std::string_view reason; // a short text for the refusal's body
    std::size_t bodyLength = 0;
    bool keepAlive = false;
};

// Only a browser extension's POST /capture gets through: its Origin is a chrome-extension:// or
// moz-extension:// origin and it carries "X-Vidtrawl-Capture: 1". A web page can send neither
// without a CORS preflight, and the preflight (OPTIONS) is refused.
Decision decide(const Head &head);

// Whether an Origin value is an extension's origin.
bool isExtensionOrigin(std::string_view origin);

// The full response for a status ("HTTP/1.1 403 Forbidden" ... with the reason as body).
std::string response(int status, std::string_view reason, bool keepAlive);

} // namespace CaptureRequest
