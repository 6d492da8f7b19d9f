// The test server's range answers, validators, versions of a changing body, faulty parts and
// pacing, read with a plain socket so that no HTTP client's own rules stand in between.
#include "HttpRanges.h"
#include "RatePacer.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The Last-Modified that the header gives /bytes/N and its faulty kin. IfRangeAnswers also sends
// this date as an If-Range value, where only an exact match counts.
const std::string kBodyDate = "Sat, 01 Jun 2024 12:00:00 GMT";

// One answer as the raw socket saw it: status, head and body. Chunked bodies are not decoded, so
// /chunked/N arrives with its chunk lines and the closing "0\r\n\r\n".
struct Answer {
    int status = 0;
    std::string headers; // the header lines, CR LF included
    std::string body;    // what came after the head until the server closed

    // An absent header gives an empty optional, which the tests use to assert that Content-Range
    // or Accept-Ranges was not sent at all.
    std::optional<std::string> header(const char *name) const {
        return HttpRanges::headerValue(headers, name);
    }
};

// One GET of path with the extra header lines (each ending in CR LF), read until the server closes.
Answer get(const TestHttpServer &server, const std::string &path, const std::string &extra = "") {
    // On any failure this Answer comes back with status 0 and empty texts, so the caller's own
    // checks fail as well.
    Answer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connect records a non-fatal failure and returns the empty Answer instead of
    // aborting the test.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        ::close(fd);
        return answer;
    }
    // The extra lines follow Host, and the last CR LF ends the head. No Connection header is
    // needed because the server answers one request and then closes.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    // MSG_NOSIGNAL keeps a server that already closed from raising SIGPIPE in the test process. A
    // short send shows up as a failed expectation.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string text;
    char buf[65536];
    // Reads until recv returns 0 (the server closed) or fails, retrying on EINTR. The body is
    // therefore whatever arrived, whether more or fewer bytes than Content-Length promised, which
    // is how a /cutpart answer gets measured.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto headEnd = text.find("\r\n\r\n");
    const auto lineEnd = text.find("\r\n");
    // The head must begin with "HTTP/1.1 ". atoi then reads the digits after those 9 characters,
    // so "HTTP/1.1 206 Partial Content" gives 206.
    if (headEnd == std::string::npos || text.compare(0, 9, "HTTP/1.1 ") != 0) {
        ADD_FAILURE() << "no answer head in: " << text.substr(0, 200);
        return answer;
    }
    answer.status = std::atoi(text.c_str() + 9);
    // The header lines run from after the status line through the last header's CR LF, without the
    // blank line. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", lineEnd is 15 and headEnd 21, which gives
    // "A: b\r\n".
    answer.headers = text.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    // The body starts past the four bytes of CR LF CR LF.
    answer.body = text.substr(headEnd + 4);
    return answer;
}

// Builds the expected bytes with the server's own generator, so a test compares any slice of any
// version without storing bodies.
std::string generated(std::uint64_t offset, std::size_t length, std::uint64_t version = 0) {
    std::string text(length, '\0');
    TestHttpServer::generate(offset, text.data(), length, version);
    return text;
}

// gtest builds a new fixture for each test, so every test has its own server on a free port. Its
// requests() list and /changing counter start empty, and the version checks below rely on that.
// The ASSERT stops the test when start fails.
class TestHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(0, &error)) << error;
    }
    TestHttpServer server;
};

// One Range value and what /bytes/1000 must answer with it. For the 416 cases, length 0 means an
// empty body and a Content-Length of "0".
struct RangeCase {
    const char *range;
    int status;
    const char *contentRange; // "": none
    std::uint64_t first;      // of the body sent
    std::size_t length;
};

class RangeAnswers : public TestHttpServerTest, public ::testing::WithParamInterface<RangeCase> {};

// Every answer must carry Accept-Ranges, the strong ETag and the fixed Last-Modified, whatever its
// status: 206, 416 or the 200 fallback.
TEST_P(RangeAnswers, OfTheGeneratedBody) {
    const RangeCase &c = GetParam();
    const Answer a = get(server, "/bytes/1000", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Range").value_or(""), c.contentRange);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(a.body, generated(c.first, c.length));
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(a.header("ETag"), "\"body-1000\"");
    EXPECT_EQ(a.header("Last-Modified"), kBodyDate);
}

// The cases cover the three range forms and the clamping of an end or suffix past 1000: 990-5000
// gives 10 bytes and -5000 all 1000. They also cover a unit written with a capital, a start at or
// past the end and "-0" as 416. Inverted, listed, foreign-unit, malformed and overflowing values
// fall back to the whole body with 200.
INSTANTIATE_TEST_SUITE_P(TestHttpServer, RangeAnswers,
                         ::testing::Values(RangeCase{"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
                                           RangeCase{"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
                                           RangeCase{"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
                                           RangeCase{"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
                                           RangeCase{"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
                                           RangeCase{"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
                                           RangeCase{"Bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
                                           RangeCase{"bytes=1000-", 416, "bytes */1000", 0, 0},
                                           RangeCase{"bytes=5000-6000", 416, "bytes */1000", 0, 0},
                                           RangeCase{"bytes=-0", 416, "bytes */1000", 0, 0},
                                           RangeCase{"bytes=5-2", 200, "", 0, 1000},
                                           RangeCase{"bytes=0-1,5-6", 200, "", 0, 1000},
                                           RangeCase{"items=0-5", 200, "", 0, 1000},
                                           RangeCase{"bytes=x-", 200, "", 0, 1000},
                                           RangeCase{"bytes=-", 200, "", 0, 1000},
                                           RangeCase{"bytes=0-99999999999999999999", 200, "", 0, 1000}));

// An If-Range value sent with "Range: bytes=100-199" and the status it must get. A weak tag, an
// unquoted tag, another size's tag or a date one second later all yield 200.
struct IfRangeCase {
    const char *ifRange;
    int status;
};

class IfRangeAnswers : public TestHttpServerTest, public ::testing::WithParamInterface<IfRangeCase> {};

TEST_P(IfRangeAnswers, ServeTheRangeOnlyForTheSameBody) {
    const Answer a = get(server, "/bytes/1000",
                         std::string("Range: bytes=100-199\r\nIf-Range: ") + GetParam().ifRange + "\r\n");
    EXPECT_EQ(a.status, GetParam().status);
    if (GetParam().status == 206) {
        EXPECT_EQ(a.header("Content-Range"), "bytes 100-199/1000");
        EXPECT_EQ(a.body, generated(100, 100));
    } else {
        // On the fallback there must be no Content-Range at all, and all 1000 bytes arrive.
        EXPECT_FALSE(a.header("Content-Range"));
        EXPECT_EQ(a.body, TestHttpServer::body(1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    TestHttpServer, IfRangeAnswers,
    ::testing::Values(IfRangeCase{"\"body-1000\"", 206}, IfRangeCase{"\"body-999\"", 200},
                      IfRangeCase{"W/\"body-1000\"", 200}, IfRangeCase{"Sat, 01 Jun 2024 12:00:00 GMT", 206},
                      IfRangeCase{"Sat, 01 Jun 2024 12:00:01 GMT", 200}, IfRangeCase{"body-1000", 200}));

TEST_F(TestHttpServerTest, FileRangesFollowTheFileThroughIfRange) {
    // mkdtemp replaces the six X in place, so folder then names the directory it made.
    char folder[] = "/tmp/test_http_server.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/clip.bin";
    // The 5000 bytes start at offset 7, so the file's content matches no /bytes body from offset
    // 0.
    const std::string first = generated(7, 5000);
    std::ofstream(path, std::ios::binary) << first;
    server.setFileRoot(folder);

    const Answer whole = get(server, "/file/clip.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, first);
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    const std::string etag = whole.header("ETag").value_or("");
    const std::string date = whole.header("Last-Modified").value_or("");
    // The file's ETag must begin with its size, 5000. The part taken from the modification time is
    // not checked.
    ASSERT_TRUE(etag.starts_with("\"file-5000-")) << etag;
    ASSERT_FALSE(date.empty());

    const Answer part = get(server, "/file/clip.bin", "Range: bytes=1000-1999\r\nIf-Range: " + etag + "\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/5000");
    EXPECT_EQ(part.body, first.substr(1000, 1000));

    // The file is written anew, a minute later: neither validator names it any more.
    const std::string second = generated(8, 6000);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << second;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // HTTP dates count whole seconds, so a rewrite within the same second could keep the old
    // Last-Modified. Moving mtime a minute ahead makes the old date a mismatch; the access time is
    // kept.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 60, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Both the old ETag and the old date must now lead to 200 and the whole new 6000-byte file.
    for (const std::string &validator : {etag, date}) {
        const Answer again =
            get(server, "/file/clip.bin", "Range: bytes=1000-1999\r\nIf-Range: " + validator + "\r\n");
        EXPECT_EQ(again.status, 200) << validator;
        EXPECT_EQ(again.body, second) << validator;
        EXPECT_NE(again.header("ETag"), etag);
    }
    // The file is now 6000 bytes, so a range starting at 6000 lies past its end.
    EXPECT_EQ(get(server, "/file/clip.bin", "Range: bytes=6000-\r\n").status, 416);

    ::unlink(path.c_str());
    ::rmdir(folder);
}

TEST_F(TestHttpServerTest, NoRangePathsIgnoreRange) {
    const Answer a = get(server, "/norange/bytes/1000", "Range: bytes=100-199\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.header("Content-Range"));
    EXPECT_FALSE(a.header("Accept-Ranges"));
    EXPECT_EQ(a.body, TestHttpServer::body(1000));
    // Even a range past the end gets 200, because the range is never looked at.
    EXPECT_EQ(get(server, "/norange/bytes/1000", "Range: bytes=5000-\r\n").status, 200);
}

// Each request to a /changing path raises the version. Here v0 and v1 come first, then 2 and 3 for
// the two If-Range resumes and 4 for the blind one.
TEST_F(TestHttpServerTest, ChangingBodyIsANewVersionAtEveryRequest) {
    const Answer v0 = get(server, "/changing/5000");
    const Answer v1 = get(server, "/changing/5000");
    EXPECT_EQ(v0.status, 200);
    EXPECT_EQ(v0.header("ETag"), "\"changing-5000-v0\"");
    EXPECT_EQ(v1.header("ETag"), "\"changing-5000-v1\"");
    EXPECT_NE(v0.header("Last-Modified"), v1.header("Last-Modified"));
    EXPECT_EQ(v0.body, TestHttpServer::body(5000, 0));
    EXPECT_EQ(v1.body, TestHttpServer::body(5000, 1));
    std::size_t same = 0;
    for (std::size_t i = 0; i < v0.body.size() && i < v1.body.size(); ++i) {
        same += v0.body[i] == v1.body[i] ? 1 : 0;
    }
    // For 5000 bytes, 1 in 256 means near 20 equal bytes; the limit of 100 leaves room for chance.
    EXPECT_LT(same, 100u); // about 1 in 256 by chance

    // A resume that names version 1 gets all of version 2; one that names nothing mixes versions.
    const Answer byTag =
        get(server, "/changing/5000", "Range: bytes=1000-\r\nIf-Range: " + *v1.header("ETag") + "\r\n");
    // The server is at version 2 when this resume arrives, so v1's tag no longer matches and the
    // whole of version 2 comes with 200.
    EXPECT_EQ(byTag.status, 200);
    EXPECT_EQ(byTag.body, TestHttpServer::body(5000, 2));
    const Answer byDate = get(server, "/changing/5000",
                              "Range: bytes=1000-\r\nIf-Range: " + *v1.header("Last-Modified") + "\r\n");
    EXPECT_EQ(byDate.status, 200);
    EXPECT_EQ(byDate.body, TestHttpServer::body(5000, 3));
    const Answer blind = get(server, "/changing/5000", "Range: bytes=1000-\r\n");
    // Without If-Range the range is served from version 4, so a client that joins it to an earlier
    // version's first 1000 bytes holds a mixed body.
    EXPECT_EQ(blind.status, 206);
    EXPECT_EQ(blind.header("ETag"), "\"changing-5000-v4\"");
    EXPECT_EQ(blind.body, generated(1000, 4000, 4));
    EXPECT_NE(blind.body, v0.body.substr(1000));

    const std::vector<TestHttpServer::Request> requests = server.requests();
    // Five requests in all, whose versions 0 to 4 follow the order sent.
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].bodyVersion, i);
    }
}

TEST_F(TestHttpServerTest, FaultyPathsAnswerRangesWrongly) {
    const Answer moved = get(server, "/badrange/1000", "Range: bytes=100-199\r\n");
    EXPECT_EQ(moved.status, 206);
    // Asked for 100-199, /badrange starts at 101 and keeps the length of 100 bytes: 101-200.
    EXPECT_EQ(moved.header("Content-Range"), "bytes 101-200/1000");
    EXPECT_EQ(moved.body, generated(101, 100));
    const Answer movedTail = get(server, "/badrange/1000", "Range: bytes=900-\r\n");
    // From 900- the moved start is 901, and the body ends at 999, so only 99 bytes come.
    EXPECT_EQ(movedTail.header("Content-Range"), "bytes 901-999/1000");
    EXPECT_EQ(movedTail.body, generated(901, 99));
    // (999 + 1) mod 1000 is 0, and 999- asks for a single byte, so the answer is 0-0.
    EXPECT_EQ(get(server, "/badrange/1000", "Range: bytes=999-\r\n").header("Content-Range"),
              "bytes 0-0/1000");

    const Answer shortAnswer = get(server, "/shortpart/1000", "Range: bytes=100-199\r\n");
    EXPECT_EQ(shortAnswer.status, 206);
    EXPECT_EQ(shortAnswer.header("Content-Range"), "bytes 100-199/1000");
    // Half of 100 bytes is 50, and Content-Length agrees with those 50 bytes, though not with the
    // Content-Range.
    EXPECT_EQ(shortAnswer.header("Content-Length"), "50");
    EXPECT_EQ(shortAnswer.body, generated(100, 50));

    const Answer cut = get(server, "/cutpart/1000", "Range: bytes=100-199\r\n");
    EXPECT_EQ(cut.status, 206);
    EXPECT_EQ(cut.header("Content-Range"), "bytes 100-199/1000");
    // Content-Length promises 100, but the connection closes after 50; get reads to the close, so
    // the body holds just those 50.
    EXPECT_EQ(cut.header("Content-Length"), "100");
    EXPECT_EQ(cut.body, generated(100, 50));

    // Without a range they serve the whole body as /bytes does.
    for (const char *path : {"/badrange/1000", "/shortpart/1000", "/cutpart/1000"}) {
        const Answer whole = get(server, path);
        EXPECT_EQ(whole.status, 200) << path;
        EXPECT_EQ(whole.body, TestHttpServer::body(1000)) << path;
    }
}

TEST_F(TestHttpServerTest, BodyBytesSentAddUp) {
    EXPECT_EQ(get(server, "/bytes/1000").body.size(), 1000u);
    EXPECT_EQ(get(server, "/bytes/1000", "Range: bytes=900-\r\n").body.size(), 100u);
    EXPECT_EQ(get(server, "/bytes/1000", "Range: bytes=1000-\r\n").body.size(), 0u);
    EXPECT_EQ(get(server, "/cutpart/1000", "Range: bytes=0-599\r\n").body.size(), 300u);
    // The sum is 1000 + 100 + 0 + 300. The 416 answer sends no body, and /cutpart counts only the
    // 300 it sent of the 600 planned.
    EXPECT_EQ(server.totalBodyBytesSent(), 1400u);
    const std::vector<TestHttpServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].bodyBytesPlanned, 100u);
    EXPECT_EQ(requests[3].bodyBytesPlanned, 600u);
    EXPECT_EQ(requests[3].bodyBytesSent, 300u);
}

TEST_F(TestHttpServerTest, PacedBodiesArriveWhole) {
    // At 8 MiB a second, about half a megabyte of bodies takes some 60 ms, so the test stays quick
    // while every body still goes through pacing.
    server.setRatePerConnection(8 << 20);
    server.setTimeToFirstByte(std::chrono::milliseconds(1));
    EXPECT_EQ(get(server, "/bytes/300000").body, TestHttpServer::body(300000));
    EXPECT_EQ(get(server, "/bytes/300000", "Range: bytes=123456-\r\n").body,
              generated(123456, 300000 - 123456));
    const Answer chunked = get(server, "/chunked/40000");
    EXPECT_EQ(chunked.status, 200);
    // Read raw, the chunked body ends with the zero-length last chunk and the blank line.
    EXPECT_TRUE(chunked.body.ends_with("0\r\n\r\n"));
    // Only body data counts: 40000 for the chunked answer, without its chunk framing, and 300000 -
    // 123456 for the range.
    EXPECT_EQ(server.totalBodyBytesSent(), 300000u + 300000u - 123456u + 40000u);
}

using Clock = RatePacer::Clock;
using std::chrono::milliseconds;

// RatePacer takes the time as an argument, so these tests step a clock by hand instead of
// sleeping.
TEST(RatePacer, SendsOneSliceAtOnceThenKeepsToTheRate) {
    const Clock::time_point t0{};
    RatePacer pacer(1000, t0); // 10-byte slices, at most 20 bytes in the bucket
    EXPECT_EQ(pacer.slice(), 10u);
    EXPECT_EQ(pacer.waitFor(10, t0), Clock::duration::zero());
    pacer.take(10, t0);
    // After 10 bytes are taken at t0, the next 10 at 1000 bytes a second need 10 ms; 4 ms later, 6
    // ms remain.
    EXPECT_EQ(pacer.waitFor(10, t0), milliseconds(10));
    EXPECT_EQ(pacer.waitFor(10, t0 + milliseconds(4)), milliseconds(6));
    EXPECT_EQ(pacer.waitFor(10, t0 + milliseconds(10)), Clock::duration::zero());
}

TEST(RatePacer, ASecondsWorthTakesASecond) {
    Clock::time_point t{};
    const Clock::time_point t0 = t;
    RatePacer pacer(1000, t);
    // Each step waits what waitFor asks and then takes 10 bytes at that moment, for 100 slices.
    for (int sent = 0; sent < 1000; sent += 10) {
        t += pacer.waitFor(10, t);
        pacer.take(10, t);
    }
    // The first slice goes at once, the other 99 at the rate.
    EXPECT_NEAR(std::chrono::duration<double>(t - t0).count(), 0.99, 1e-6);
}

// After 5 idle seconds the bucket holds only its 20 bytes. Two slices go at once, and the third
// waits 10 ms.
TEST(RatePacer, AnIdleClientGetsNoLongBurst) {
    const Clock::time_point t0{};
    RatePacer pacer(1000, t0);
    pacer.take(10, t0);
    const Clock::time_point later = t0 + std::chrono::seconds(5);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pacer.waitFor(10, later), Clock::duration::zero()) << i;
        pacer.take(10, later);
    }
    EXPECT_EQ(pacer.waitFor(10, later), milliseconds(10));
}

TEST(RatePacer, SlicesAtMost16KiBAndNoneWithoutACap) {
    // 1000 bytes a second gave 10-byte slices. 2 MiB a second is held to 16384, and even 50 a
    // second still gets slices of 1 byte.
    EXPECT_EQ(RatePacer(2097152, Clock::time_point{}).slice(), 16384u);
    EXPECT_EQ(RatePacer(50, Clock::time_point{}).slice(), 1u);
    // A pacer built without a rate is uncapped and never asks to wait, even for 1 GiB.
    RatePacer free;
    EXPECT_FALSE(free.capped());
    EXPECT_EQ(free.waitFor(1 << 30, Clock::time_point{}), Clock::duration::zero());
}

} // namespace
