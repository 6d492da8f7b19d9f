#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An HTTP/1.1 server for tests and benchmarks. It listens on 127.0.0.1 only, serves each
// connection on its own thread and answers one request per connection ("Connection: close").
// With tls set it speaks HTTPS with a freshly made self-signed certificate, which no client that
// verifies certificates accepts. A time to first byte and a rate cap per connection
// (setTimeToFirstByte, setRatePerConnection) make it behave like a distant server.
//
// Paths (N, M: byte counts; MS: milliseconds; K: steps; C: status code):
//   /bytes/N            N bytes of the generated body with Content-Length; answers ranges (below)
//   /chunked/N          the same N bytes in chunked encoding, so without a total
//   /redirect/K/<rest>  a chain of K "302 Found" answers that ends at /<rest>
//   /loop               a "302 Found" to itself, forever
//   /goto?<location>    a "302 Found" to <location>, taken as it stands
//   /status/C           status C (404, 500, ...) with a short text body
//   /drip/N/MS          Content-Length N, then one byte every MS milliseconds
//   /stall/N/M          Content-Length N, M bytes, then silence until the client goes away
//   /cut/N/M            Content-Length N, M bytes, then the connection is closed
//   /file/<name>        the file <name> of the folder set with setFileRoot (a plain name only);
//                       answers ranges, its ETag made of the file's size and modification time
//                       and, like /cookie/ and /session/, the Content-Type of a page's or a
//                       stream's file by its name's ending (.html, .js, .m3u8, .mpd, .m4s, .ts)
//   /need/<names>/N     N bytes as /bytes/N when the request carries every header named in
//                       <names> ("referer+cookie", case ignored) with a value; otherwise 403.
//                       The headers a request carried are in requests().
//   /cookie/<name>      the file <name> as /file/<name> serves it when whole, with the header
//                       "Set-Cookie: vt_session=<sessionCookie()>; Path=/; HttpOnly": the page
//                       that opens a browser's session on this server
//   /session/<name>     the file <name> as /file/<name> serves it when whole (in the pieces of
//                       setFilePace, no ranges), but only to a request whose Cookie holds
//                       vt_session=<sessionCookie()> and whose Referer is the URL of a page that
//                       /cookie/ served; otherwise 403
//   /changing/N         N bytes of a body that changes with every request: the k-th request to a
//                       /changing path (counted from 0 over the server's life) gets version k,
//                       with ETag "changing-N-v<k>" and a Last-Modified k seconds later than
//                       version 0's; generate() and body() make version k. Answers ranges.
//   /badrange/N         as /bytes/N, but a range a-b is answered with 206 for the range moved on
//                       by one byte: from (a + 1) mod N, b - a + 1 bytes or up to the body's end;
//                       its Content-Range and bytes agree with each other, not with the request
//   /shortpart/N        as /bytes/N, but a range is answered with 206, the Content-Range asked and
//                       only the first half of its bytes (rounded up), the Content-Length matching that half
//   /cutpart/N          as /bytes/N, but a range is answered with 206, the Content-Range and the
//                       Content-Length asked, half the bytes (rounded up), and then the connection is closed
//   /norange/<path>     <path> served as by a server that knows nothing of ranges: Range and
//                       If-Range are ignored and no Accept-Ranges is sent
//
// Ranges: a path that "answers ranges" sends "Accept-Ranges: bytes", a strong ETag and a
// Last-Modified with every answer. "Range: bytes=a-b", "bytes=a-" or "bytes=-n" gets 206 with
// Content-Range; a range that starts at or past the end (or "bytes=-0") gets 416 with
// "Content-Range: bytes */N"; another unit, a malformed value or a list of ranges gets the whole
// body with 200. With If-Range, the range is served only when its value is the ETag or exactly the
// Last-Modified date; otherwise the whole body goes with 200. The ETag of /bytes/N, /badrange/N,
// /shortpart/N and /cutpart/N is "body-N" and their Last-Modified Sat, 01 Jun 2024 12:00:00 GMT.
//
// A request in absolute form ("GET http://host/path HTTP/1.1", as a client sends it to a proxy)
// is served by its path, so the server also stands in for a proxy.
//
// The generated body is the same for every path and every run: byte i of every body is byte i of
// one endless pseudo-random sequence (see generate()), so any large body can be checked without
// keeping it. Version k of a /changing body starts further into that sequence (byte i of version k
// is byte i + k * 648055 of version 0), so two versions differ at every place but by chance.
//
// Every body (the few bytes of an error text excepted) goes out at most at the rate cap, in
// slices of at most 16 KiB. Each Request records the body bytes sent; totalBodyBytesSent() sums
// them, so a test can tell how much a client fetched again.
class TestHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent
        std::string path;    // the target without scheme and host
        std::string headers; // the header lines as sent, CR LF included
        bool absoluteForm = false;
        std::uint64_t bodyBytesPlanned = 0;
        std::uint64_t bodyBytesSent = 0;
        // The version of a /changing body.
        std::uint64_t bodyVersion = 0;
        bool answered = false; // the connection has ended
    };

    explicit TestHttpServer(bool tls = false);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Listens on 127.0.0.1:port (0: any free port). False with error set when it cannot.
    bool start(std::uint16_t port = 0, std::string *error = nullptr);
    // Closes every connection and waits for their threads.
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (or "https://...") followed by path.
    std::string url(const std::string &path) const;

    // A port on 127.0.0.1 that nothing listens on (for refused connections and for services a test
    // starts itself).
    static std::uint16_t unusedPort();

    // The folder whose files /file/<name> serves.
    void setFileRoot(const std::string &folder);
    // Serves those files in pieces of pieceBytes with a pause of pauseMs before each further piece,
    // so a client sees the transfer under way (0: at once, the default).
    void setFilePace(std::size_t pieceBytes, int pauseMs);
    // The value of the session cookie that /cookie/ hands out: 32 random hex digits, new with
    // each server, so a test can look for it wherever a client might have kept it.
    std::string sessionCookie() const;
    // Sends every body at most at bytesPerSecond on each connection (0: as fast as it goes, the
    // default). Connections that start afterwards are paced.
    void setRatePerConnection(std::uint64_t bytesPerSecond);
    // Waits this long after a request before the answer's first byte (0: none, the default).
    void setTimeToFirstByte(std::chrono::milliseconds delay);

    std::vector<Request> requests() const;
    // Waits until at least count connections have ended; false when timeout passes first.
    bool waitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const;
    // The body bytes sent to every client so far (bodyBytesSent summed over requests()).
    std::uint64_t totalBodyBytesSent() const;

    // Fills out with bytes offset ... offset + length - 1 of the generated body (of its version
    // version, as /changing serves it).
    static void generate(std::uint64_t offset, char *out, std::size_t length, std::uint64_t version = 0);
    // The first size bytes of the generated body (of its version version).
    static std::string body(std::uint64_t size, std::uint64_t version = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
