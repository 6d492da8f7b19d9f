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
// verifies certificates accepts.
//
// Paths (N, M: byte counts; MS: milliseconds; K: steps; C: status code):
//   /bytes/N            N bytes of the generated body with Content-Length
//   /chunked/N          the same N bytes in chunked encoding, so without a total
//   /redirect/K/<rest>  a chain of K "302 Found" answers that ends at /<rest>
//   /loop               a "302 Found" to itself, forever
//   /goto?<location>    a "302 Found" to <location>, taken as it stands
//   /status/C           status C (404, 500, ...) with a short text body
//   /drip/N/MS          Content-Length N, then one byte every MS milliseconds
//   /stall/N/M          Content-Length N, M bytes, then silence until the client goes away
//   /cut/N/M            Content-Length N, M bytes, then the connection is closed
//   /file/<name>        the file <name> of the folder set with setFileRoot (a plain name only)
//   /need/<names>/N     N bytes as /bytes/N when the request carries every header named in
//                       <names> ("referer+cookie", case ignored) with a value; otherwise 403.
//                       The headers a request carried are in requests().
// A request in absolute form ("GET http://host/path HTTP/1.1", as a client sends it to a proxy)
// is served by its path, so the server also stands in for a proxy.
//
// The generated body is the same for every path and every run: byte i of every body is byte i of
// one endless pseudo-random sequence (see generate()), so any large body can be checked without
// keeping it.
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

    std::vector<Request> requests() const;
    // Waits until at least count connections have ended; false when timeout passes first.
    bool waitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const;

    // Fills out with bytes offset ... offset + length - 1 of the generated body.
    static void generate(std::uint64_t offset, char *out, std::size_t length);
    // The first size bytes of the generated body.
    static std::string body(std::uint64_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
