/*
 * Parses the head of an HTTP/1.x request and decides whether a capture may pass. parseHead finds
 * the blank line, checks each line and fills a Head. decide then reads that Head's headers through
 * Head::values and yields a status, reason, body length and keep-alive. response turns a status
 * and reason into the bytes sent back. Nothing is kept between calls, so a caller needs a Complete
 * parseHead before calling decide.
 */
#include "CaptureRequest.h"

#include <algorithm>
#include <cctype>

namespace CaptureRequest {

namespace {

// Header names are matched regardless of case, and the cast to unsigned char keeps tolower defined
// for bytes above 127.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts HTTP's token characters and checks both the method and each header name.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Requires exactly two single spaces and a non-empty method and target. In "POST /capture
// HTTP/1.1" sp1 is 4 and sp2 is 13, while a doubled or third space fails. Only HTTP/1.1 and
// HTTP/1.0 pass.
bool parseRequestLine(std::string_view line, Head &head) {
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) {
        return false;
    }
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
        line.find(' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view method = line.substr(0, sp1);
    if (!std::all_of(method.begin(), method.end(), isTokenChar)) {
        return false;
    }
    head.method = method;
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    head.version = line.substr(sp2 + 1);
    return head.version == "HTTP/1.1" || head.version == "HTTP/1.0";
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The views point into headers, so they stay valid only while this Head lives unchanged.
std::vector<std::string_view> Head::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto &[n, v] : headers) {
        if (equalsNoCase(n, name)) {
            out.emplace_back(v);
        }
    }
    return out;
}

// Gives Incomplete until the blank line arrives, but TooLarge once more than kMaxHead bytes are
// buffered without it, so the caller can stop reading instead of buffering without end.
Parse parseHead(std::string_view data, Head &head) {
    const auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return data.size() > kMaxHead ? Parse::TooLarge : Parse::Incomplete;
    }
    if (end + 4 > kMaxHead) {
        return Parse::TooLarge;
    }
    // Clearing head first keeps an earlier call's headers out of this one. On Malformed or
    // TooLarge, head may be left partly filled.
    head = Head{};
    head.length = end + 4;
    // Keeping the last CR LF means every line ends in CR LF, so find always succeeds and
    // remove_prefix never overruns.
    std::string_view rest = data.substr(0, end + 2); // every line with its CR LF
    bool first = true;
    while (!rest.empty()) {
        const auto eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 2);
        if (line.find_first_of("\r\n", 0) != std::string_view::npos ||
            line.find('\0') != std::string_view::npos) {
            return Parse::Malformed; // a bare CR or LF, or a NUL, inside a line
        }
        if (first) {
            if (!parseRequestLine(line, head)) {
                return Parse::Malformed;
            }
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return Parse::Malformed; // also a folded continuation line, which starts with a blank
        }
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
            return Parse::Malformed;
        }
        // The check comes before the push, so the 101st header line gives TooLarge.
        if (head.headers.size() == kMaxHeaders) {
            return Parse::TooLarge;
        }
        head.headers.emplace_back(std::string(name), std::string(trimBlanks(line.substr(colon + 1))));
    }
    return Parse::Complete;
}

// The id after the scheme must be non-empty letters, digits or hyphens, so a path, a port or a
// trailing slash fails. Only the first scheme that matches is tried.
bool isExtensionOrigin(std::string_view origin) {
    for (std::string_view scheme :
         {std::string_view("chrome-extension://"), std::string_view("moz-extension://")}) {
        if (origin.substr(0, scheme.size()) == scheme) {
            const std::string_view id = origin.substr(scheme.size());
            return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            });
        }
    }
    return false;
}

// Checks run in a fixed order and the first failure sets the status, so an OPTIONS request gets
// 403 whatever its target. Every refusal turns keep-alive off.
Decision decide(const Head &head) {
    Decision d;
    const auto connection = head.values("Connection");
    const bool wantsClose = std::any_of(connection.begin(), connection.end(), [](std::string_view v) {
        return v.find("close") != std::string_view::npos || v.find("Close") != std::string_view::npos;
    });
    d.keepAlive = head.version == "HTTP/1.1" && !wantsClose;

    auto refuse = [&d](int status, std::string_view reason) {
        d.status = status;
        d.reason = reason;
        d.keepAlive = false;
        return d;
    };
    if (head.method == "OPTIONS") {
        return refuse(403, "cross-origin requests are not accepted");
    }
    if (head.target != "/capture") {
        return refuse(404, "only /capture is served");
    }
    if (head.method != "POST") {
        return refuse(405, "only POST is accepted");
    }
    // Origin must appear exactly once; two values are refused even if both are valid.
    const auto origin = head.values("Origin");
    if (origin.size() != 1 || !isExtensionOrigin(origin.front())) {
        return refuse(403, "only the browser extension may send captures");
    }
    const auto marker = head.values("X-Vidtrawl-Capture");
    if (marker.size() != 1 || marker.front() != "1") {
        return refuse(403, "the capture header is missing");
    }
    if (!head.values("Transfer-Encoding").empty()) {
        return refuse(411, "a Content-Length is required");
    }
    const auto length = head.values("Content-Length");
    if (length.empty()) {
        return refuse(411, "a Content-Length is required");
    }
    // Repeated Content-Length headers pass only when each is all digits and equal to the first.
    for (std::string_view v : length) {
        if (!isDigits(v) || v != length.front()) {
            return refuse(400, "bad Content-Length");
        }
    }
    // The seven-digit limit keeps stoul from overflowing. "1048577" reaches stoul and exceeds
    // kMaxBody, giving 413, while "00000000001", though it means 1, is refused by its length
    // alone.
    if (length.front().size() > 7 || std::stoul(std::string(length.front())) > kMaxBody) {
        return refuse(413, "a capture is at most 1 MiB");
    }
    d.bodyLength = std::stoul(std::string(length.front()));
    d.status = 204;
    return d;
}

// Statuses not listed below get the text "Error".
std::string response(int status, std::string_view reason, bool keepAlive) {
    std::string_view text = "Error";
    switch (status) {
    case 204:
        text = "No Content";
        break;
    case 400:
        text = "Bad Request";
        break;
    case 403:
        text = "Forbidden";
        break;
    case 404:
        text = "Not Found";
        break;
    case 405:
        text = "Method Not Allowed";
        break;
    case 408:
        text = "Request Timeout";
        break;
    case 411:
        text = "Length Required";
        break;
    case 413:
        text = "Content Too Large";
        break;
    case 431:
        text = "Request Header Fields Too Large";
        break;
    case 503:
        text = "Service Unavailable";
        break;
    default:
        break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) + "\r\n";
    // A 204 carries neither a body nor a Content-Length.
    if (status == 204) {
        out += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        return out;
    }
    // Content-Length counts the added newline: "bad Content-Length" has 18 characters, so 19 is
    // sent.
    const std::string body = std::string(reason) + "\n";
    out +=
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    return out + body;
}

} // namespace CaptureRequest
