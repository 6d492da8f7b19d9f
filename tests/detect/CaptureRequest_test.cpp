// What the capture listener makes of a request head.
#include "CaptureRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace CaptureRequest;

// One table row: a raw request head, the parse result it must give, and the status decide() must
// return; the status is read only when the parse is Complete, so the rows that stop earlier carry
// 0.
struct Case {
    const char *name;
    std::string head;
    Parse parse;
    int status; // when complete
};

// Wraps the given header lines in a POST to /capture with a Host line and the closing empty line;
// each extra line must bring its own CRLF, so capture("A: 1\r\n") yields the request line, Host,
// "A: 1" and the blank line.
std::string capture(const std::string &extra) {
    return "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:17841\r\n" + extra + "\r\n";
}

// Header lines that the allowed rows share: an extension-scheme Origin and the capture header set
// to 1; without a Content-Length added they give 411, as the NoLength row shows.
const std::string kExtension =
    "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\nX-Vidtrawl-Capture: 1\r\n";

class HeadTable : public ::testing::TestWithParam<Case> {};

// ASSERT_EQ ends the row when the parse differs, so head is only read after a matching parse;
// head.length must equal the whole input because every complete head here ends at its blank line
// with no body bytes after it.
TEST_P(HeadTable, ParsesAndDecides) {
    const Case &c = GetParam();
    Head head;
    ASSERT_EQ(parseHead(c.head, head), c.parse);
    if (c.parse == Parse::Complete) {
        EXPECT_EQ(head.length, c.head.size());
        EXPECT_EQ(decide(head).status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeadTable,
    ::testing::Values(
        Case{"Chromium", capture(kExtension + "Content-Length: 12\r\n"), Parse::Complete, 204},
        Case{"Firefox",
             capture(
                 "Origin: moz-extension://2b4f3c1e-7d0a-4f55-9a53-1c2d3e4f5a6b\r\nx-vidtrawl-capture: 1\r\n"
                 "content-length: 0\r\n"),
             Parse::Complete, 204},
        Case{"WebPageFormPost",
             capture("Origin: http://evil.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"WebPageFetchWithTheHeader",
             capture("Origin: https://evil.example\r\nX-Vidtrawl-Capture: 1\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"Preflight",
             "OPTIONS /capture HTTP/1.1\r\nOrigin: https://evil.example\r\nAccess-Control-Request-Method: "
             "POST\r\n"
             "Access-Control-Request-Headers: x-vidtrawl-capture\r\n\r\n",
             Parse::Complete, 403},
        Case{"PreflightFromAnExtension",
             "OPTIONS /capture HTTP/1.1\r\nOrigin: chrome-extension://abc\r\n\r\n", Parse::Complete, 403},
        Case{"NullOrigin", capture("Origin: null\r\nX-Vidtrawl-Capture: 1\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"NoOrigin", capture("X-Vidtrawl-Capture: 1\r\nContent-Length: 5\r\n"), Parse::Complete, 403},
        Case{
            "ExtensionOriginWithAPath",
            capture(
                "Origin: chrome-extension://abc/page.html\r\nX-Vidtrawl-Capture: 1\r\nContent-Length: 5\r\n"),
            Parse::Complete, 403},
        Case{"OriginLookalike",
             capture("Origin: chrome-extension-x://abc\r\nX-Vidtrawl-Capture: 1\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"TwoOrigins", capture(kExtension + "Origin: http://evil.example\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"NoCaptureHeader", capture("Origin: chrome-extension://abc\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"CaptureHeaderNotOne",
             capture("Origin: chrome-extension://abc\r\nX-Vidtrawl-Capture: 0\r\nContent-Length: 5\r\n"),
             Parse::Complete, 403},
        Case{"Get", "GET /capture HTTP/1.1\r\n" + kExtension + "\r\n", Parse::Complete, 405},
        Case{"OtherPath", "POST /capture/x HTTP/1.1\r\n" + kExtension + "Content-Length: 1\r\n\r\n",
             Parse::Complete, 404},
        Case{"NoLength", capture(kExtension), Parse::Complete, 411},
        Case{"Chunked", capture(kExtension + "Transfer-Encoding: chunked\r\n"), Parse::Complete, 411},
        Case{"LengthNotANumber", capture(kExtension + "Content-Length: 1e3\r\n"), Parse::Complete, 400},
        Case{"LengthsDisagree", capture(kExtension + "Content-Length: 3\r\nContent-Length: 4\r\n"),
             Parse::Complete, 400},
        Case{"LargestBody", capture(kExtension + "Content-Length: 1048576\r\n"), Parse::Complete, 204},
        Case{"BodyTooLarge", capture(kExtension + "Content-Length: 1048577\r\n"), Parse::Complete, 413},
        Case{"HugeLength", capture(kExtension + "Content-Length: 99999999999999999999999\r\n"),
             Parse::Complete, 413},
        Case{"Incomplete", "POST /capture HTTP/1.1\r\nOrigin: chrome-ext", Parse::Incomplete, 0},
        Case{"HeadTooLarge", "POST /capture HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a'), Parse::TooLarge,
             0},
        Case{"TooManyHeaders",
             [] {
                 // 101 short header lines make a head under a kilobyte, yet TooLarge is expected,
                 // so the header count has its own cap apart from the byte cap that the
                 // HeadTooLarge row reaches with a 20000-byte value.
                 std::string h = "POST /capture HTTP/1.1\r\n";
                 for (int i = 0; i < 101; ++i) {
                     h += "X-" + std::to_string(i) + ": 1\r\n";
                 }
                 return h + "\r\n";
             }(),
             Parse::TooLarge, 0},
        Case{"FoldedLine", capture(kExtension + "X-Long: a\r\n b\r\n"), Parse::Malformed, 0},
        Case{"BareLineFeed", "POST /capture HTTP/1.1\nOrigin: x\r\n\r\n", Parse::Malformed, 0},
        Case{"SpaceBeforeColon", capture("Origin : chrome-extension://abc\r\n"), Parse::Malformed, 0},
        Case{"NotHttp", "POST /capture SPDY/3\r\n\r\n", Parse::Malformed, 0},
        Case{"ExtraSpaceInRequestLine", "POST  /capture HTTP/1.1\r\n\r\n", Parse::Malformed, 0},
        Case{"NulInAValue", capture(std::string("X-A: a\0b\r\n", 10)), Parse::Malformed, 0}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

TEST(CaptureRequest, KeepAliveFollowsVersionAndConnection) {
    const struct {
        std::string head;
        bool keepAlive;
    } rows[] = {
        {capture(kExtension + "Content-Length: 1\r\n"), true},
        {capture(kExtension + "Content-Length: 1\r\nConnection: close\r\n"), false},
        {"POST /capture HTTP/1.0\r\n" + kExtension + "Content-Length: 1\r\n\r\n", false},
    };
    for (const auto &r : rows) {
        Head head;
        ASSERT_EQ(parseHead(r.head, head), Parse::Complete);
        EXPECT_EQ(decide(head).keepAlive, r.keepAlive) << r.head;
    }
}

// A refusal carries its reason as the body after the blank line, followed by a newline, and says
// Connection: close when keepAlive is false.
TEST(CaptureRequest, RefusalsSayWhyAndClose) {
    const std::string r = response(403, "only the browser extension may send captures", false);
    // rfind with position 0 can only match at the start, so this checks that the response begins
    // with the status line.
    EXPECT_EQ(r.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\n\r\nonly the browser extension may send captures\n"), std::string::npos);
    // Compared whole: with no text and keepAlive true the response has no header lines at all, not
    // even Content-Length or Connection.
    EXPECT_EQ(response(204, {}, true), "HTTP/1.1 204 No Content\r\n\r\n");
}

} // namespace
