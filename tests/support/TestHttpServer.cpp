/*
 * A loopback HTTP/1.1 test server, plain or TLS, in which one acceptor thread hands each accepted
 * socket to its own thread; that thread reads a single request head, routes it by its first path
 * segment, answers and closes. The routes serve a deterministic generated body, files from a
 * folder, redirects, chosen status codes, chunked, dripping, stalled or cut bodies, header-gated
 * and cookie-gated answers, and deliberately faulty range answers. Every request is recorded under
 * the mutex, and its planned and sent body byte counts are updated as the body goes out, so tests
 * can read requests() and block in waitForAnswered(). start() must come first; stop() writes a
 * byte to a pipe that wakes every wait, shuts down the open sockets and joins all threads.
 */
#include "TestHttpServer.h"

#include "HttpRanges.h"
#include "RatePacer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// The body repeats after a prime number of bytes, so no power-of-two block of it repeats and a
// misplaced block shows in a comparison.
constexpr std::size_t kPeriod = 1048573;
// Head reading stops once this many bytes are buffered, even with no blank line yet; the request
// is then parsed from whatever arrived.
constexpr std::size_t kMaxHead = 16 * 1024;
// The largest chunk the /chunked route writes, so a body of 40000 bytes goes as chunks of 16384,
// 16384 and 7232 (hex 1c40).
constexpr std::size_t kChunk = 16 * 1024;
// Where version k of a /changing body starts in the sequence: k times a step near the period's
// golden section, so that the versions' starts stay far apart.
constexpr std::uint64_t kVersionShift = 648055;
// The Last-Modified of the generated body: Sat, 01 Jun 2024 12:00:00 GMT.
constexpr std::int64_t kBodyDate = 1717243200;

// Where byte offset of the version's body lies in the pattern.
std::size_t placeOf(std::uint64_t offset, std::uint64_t version) {
    // Version 0 starts at the pattern's own start; for offset 10, version 1 gives (10 + 648055) %
    // 1048573 = 648065 and version 2 gives 1296120 % 1048573 = 247547. Both factors stay below the
    // period, so the product cannot overflow 64 bits.
    return static_cast<std::size_t>((offset % kPeriod + (version % kPeriod) * kVersionShift) % kPeriod);
}

// Built once on first use, which C++ makes safe across the connection threads; each 8-byte word
// comes from the generator and is copied in host byte order. The period is not a multiple of 8, so
// the last copy takes only the 5 bytes that remain.
const std::vector<char> &pattern() {
    static const std::vector<char> table = [] {
        std::vector<char> t(kPeriod);
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        for (std::size_t i = 0; i < kPeriod; i += 8) {
            state += 0x9e3779b97f4a7c15ULL; // splitmix64
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            std::memcpy(t.data() + i, &z, std::min<std::size_t>(8, kPeriod - i));
        }
        return t;
    }();
    return table;
}

// from_chars leaves value untouched when it finds no digits or the number overflows, so "" or "x"
// yields fallback; it stops at the first non-digit, so "12abc" yields 12.
std::uint64_t toNumber(std::string_view text, std::uint64_t fallback = 0) {
    std::uint64_t value = fallback;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The Content-Type a web server sends for a file of a page or of a stream, by its name's ending;
// empty for the rest (the media files the tests serve go without one, as many hosts send them).
std::string contentTypeOf(std::string_view name) {
    // The first ending that matches wins, so "seg.m4s" gets video/iso.segment and "clip.mp4" gets
    // an empty string.
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".mpd", "application/dash+xml"},
        {".m4s", "video/iso.segment"},
        {".ts", "video/mp2t"},
    };
    for (const auto &[ending, type] : types) {
        if (name.ends_with(ending)) {
            return std::string(type);
        }
    }
    return {};
}

// Runs of slashes are skipped, so "//a//b/" gives {"a", "b"} and no part is ever empty; the parts
// are views into path's buffer, so that text must outlive them.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return parts;
}

// Whether headers (lines with CR LF) hold a line "<name>: <something>", the name in any case.
bool hasHeader(std::string_view headers, std::string_view name) {
    // colon == name.size() makes the name fill the whole text before the colon, with no spaces
    // around it; the value must hold a character other than a space, so "X-A:   " does not count
    // and an empty name never matches.
    while (!headers.empty()) {
        const auto end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const auto colon = line.find(':');
        if (colon == name.size() && !name.empty() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       }) &&
            line.find_first_not_of(' ', colon + 1) != std::string_view::npos) {
            return true;
        }
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    }
    return false;
}

// Whether headers (lines with CR LF) carry a session: a Cookie line that holds the pair cookie
// ("name=value") and a Referer line whose value is one of pages.
bool carriesSession(std::string_view headers, std::string_view cookie, const std::set<std::string> &pages) {
    // Strips spaces and tabs from both ends; a text of only blanks becomes empty.
    const auto trimmed = [](std::string_view s) {
        const auto b = s.find_first_not_of(" \t");
        return b == std::string_view::npos ? std::string_view()
                                           : s.substr(b, s.find_last_not_of(" \t") - b + 1);
    };
    const auto named = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    bool cookieFound = false;
    bool refererFound = false;
    while (!headers.empty()) {
        const auto end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const auto colon = line.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(colon + 1));
        // Each Cookie line is split at semicolons and every pair is compared after trimming, so
        // "Cookie: a=1; vt_session=..." is found on any Cookie line; a Referer line replaces the
        // earlier result, so the last one decides.
        if (named(line.substr(0, colon), "Cookie")) {
            while (!value.empty()) {
                const auto semicolon = value.find(';');
                cookieFound = cookieFound || trimmed(value.substr(0, semicolon)) == cookie;
                value =
                    semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
            }
        } else if (named(line.substr(0, colon), "Referer")) {
            refererFound = pages.count(std::string(value)) > 0;
        }
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    }
    return cookieFound && refererFound;
}

// count random bytes as hexadecimal digits.
std::string randomHex(std::size_t count) {
    // Each byte becomes two lowercase digits, high nibble first, so a count of 16 gives 32
    // characters.
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned byte = device() & 0xffU;
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 0xfU];
    }
    return text;
}

// Codes outside this list, such as 206 and 416 that serveEntity sends, get the reason phrase
// "Status".
const char *reasonOf(int code) {
    switch (code) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A self-signed certificate for 127.0.0.1, made when the server starts.
SSL_CTX *makeTlsContext(std::string *error) {
    // A P-256 key signs its own certificate (issuer set to the subject), valid from an hour ago to
    // a day ahead; version value 2 selects X.509 v3. The local cert and key are freed after
    // loading because the context holds its own references; on any failure the context is freed
    // too.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    bool ok = key != nullptr && cert != nullptr && ctx != nullptr;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
             SSL_CTX_use_PrivateKey(ctx, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        if (error != nullptr) {
            *error = "cannot make a TLS certificate";
        }
        return nullptr;
    }
    return ctx;
}

} // namespace

// The shared state behind TestHttpServer; the fields from mutex down are read and written by
// several threads and are guarded by mutex, except sessionCookie, which is fixed at construction.
struct TestHttpServer::Impl {
    bool tls = false;
    SSL_CTX *tlsContext = nullptr;
    int listenFd = -1;
    // Written once by stop() and never drained, so after that its read end stays readable and
    // every later poll by the acceptor or a connection returns at once.
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::thread> connections;
    // Sockets of live connections, which stop() shuts down to wake threads blocked in reads or
    // writes.
    std::set<int> openFds;
    std::vector<Request> requests;
    // Finished answers plus connections that ended before a request; waitForAnswered() waits for
    // it to reach a count.
    std::size_t answered = 0;
    std::string fileRoot;
    std::size_t filePiece = 0;
    int filePauseMs = 0;
    // 32 hex digits, different for each server object; sent as the value of vt_session.
    const std::string sessionCookie = randomHex(16);
    std::set<std::string> sessionPages; // the URLs of the pages /cookie/ served
    std::uint64_t ratePerConnection = 0;
    int ttfbMs = 0;
    // Also the version number the next /changing request receives.
    std::uint64_t changingServed = 0; // requests to /changing paths so far

    // One client connection, plain or TLS.
    struct Conn {
        // Copies of ttfbMs and the pacer are taken from the server when the connection starts, so
        // later setter calls apply only to new connections.
        Impl *server = nullptr;
        int fd = -1;
        SSL *ssl = nullptr;
        int ttfbMs = 0;
        RatePacer pacer;
        bool headSent = false;

        // Returns -1 both for an error and for an orderly close, which recv reports as 0, so
        // callers treat both as the end of the connection.
        long readSome(char *buf, std::size_t size) {
            if (ssl != nullptr) {
                const int n = SSL_read(ssl, buf, static_cast<int>(size));
                return n > 0 ? n : -1;
            }
            ssize_t n;
            do {
                n = ::recv(fd, buf, size, 0);
            } while (n < 0 && errno == EINTR);
            return n > 0 ? n : -1;
        }
        // The first write is the head, which waits for the time to first byte; every later one is
        // body and goes out in the pacer's slices.
        bool writeAll(const char *data, std::size_t size) {
            if (!headSent) {
                headSent = true;
                return (ttfbMs <= 0 || sleepFor(std::chrono::milliseconds(ttfbMs))) && writeRaw(data, size);
            }
            while (size > 0) {
                // No write is larger than the pacer's slice; for each slice the pacer is asked how
                // long to wait, the thread sleeps and asks again until the wait is zero, then the
                // slice is recorded as taken.
                const std::size_t n = std::min(size, pacer.slice());
                for (;;) {
                    const auto now = RatePacer::Clock::now();
                    const auto wait = pacer.waitFor(n, now);
                    if (wait <= RatePacer::Clock::duration::zero()) {
                        pacer.take(n, now);
                        break;
                    }
                    if (!sleepFor(wait)) {
                        return false;
                    }
                }
                if (!writeRaw(data, n)) {
                    return false;
                }
                data += n;
                size -= n;
            }
            return true;
        }
        // Loops until every byte is out; SSL_write takes an int, so each call is capped at 1 MiB,
        // and MSG_NOSIGNAL turns a closed peer into an error rather than a signal. A zero return
        // counts as failure.
        bool writeRaw(const char *data, std::size_t size) {
            while (size > 0) {
                long n;
                if (ssl != nullptr) {
                    n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
                } else {
                    n = ::send(fd, data, size, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                }
                if (n <= 0) {
                    return false;
                }
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            return true;
        }
        bool writeText(const std::string &text) { return writeAll(text.data(), text.size()); }
        // Waits ms milliseconds; false when the server stops or the client goes away first.
        bool pause(int ms) {
            // poll returns 0 only on timeout; a stop byte, data from the client or a hang-up
            // (POLLRDHUP) end the wait early and give false. A negative ms waits until one of
            // those happens.
            pollfd fds[2] = {{server->stopPipe[0], POLLIN, 0}, {fd, POLLIN | POLLRDHUP, 0}};
            const int n = ::poll(fds, 2, ms);
            return n == 0;
        }
        // Waits for delay, to the nanosecond; false when the server stops first. Unlike pause(), a
        // client that has finished sending does not cut it short.
        bool sleepFor(RatePacer::Clock::duration delay) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
            // The delay split into seconds and nanoseconds, so 1.5 s becomes {1, 500000000}; after
            // an interrupted ppoll the full span starts again.
            const timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            pollfd stop{server->stopPipe[0], POLLIN, 0};
            int n;
            do {
                n = ::ppoll(&stop, 1, &span, nullptr);
            } while (n < 0 && errno == EINTR);
            return n == 0;
        }
    };

    // A body that answers ranges: its size, its validators and where its bytes come from.
    struct Entity {
        // Total bytes of the body, which range requests are checked against.
        std::uint64_t size = 0;
        std::string etag; // strong, quotes included
        std::string lastModified;
        std::uint64_t version = 0;            // of the generated body
        const std::string *content = nullptr; // a file's bytes; none: the generated body
        std::string contentType;              // none sent when empty
    };
    // How a range answer goes wrong, for clients that must notice it.
    enum class RangeFault { None, MovedRange, ShortBody, CutBody };

    void acceptLoop();
    void serve(int fd);
    void answer(Conn &conn, Request &request);
    bool sendBody(Conn &conn, Request &request, std::uint64_t count, bool chunked);
    void serveGenerated(Conn &conn, Request &request, std::size_t index, std::string_view kind,
                        std::uint64_t size, bool ranges);
    // Answers with entity, or the range of it that the request asks (unless ranges is false); a
    // file's pieces and pauses as setFilePace says.
    void serveEntity(Conn &conn, Request &request, std::size_t index, const Entity &entity, RangeFault fault,
                     bool ranges, std::size_t piece = 0, int pauseMs = 0);
    std::string head(int code, const std::string &extra, std::int64_t length) const;
    std::size_t record(Request request);
    void update(std::size_t index, const Request &request, bool done);
};

TestHttpServer::TestHttpServer(bool tls) : d(std::make_unique<Impl>()) {
    d->tls = tls;
}

TestHttpServer::~TestHttpServer() {
    stop();
}

// Binding port 0 lets the kernel choose one, which getsockname then reads back into port(); on any
// failure, stop() closes whatever had been opened. The acceptor starts last, once the stop pipe
// exists.
bool TestHttpServer::start(std::uint16_t port, std::string *error) {
    // A client that goes away while the TLS layer writes must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (d->tls) {
        d->tlsContext = makeTlsContext(error);
        if (d->tlsContext == nullptr) {
            return false;
        }
    }
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(d->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(d->listenFd, 64) != 0 ||
        ::getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&addr), &length) != 0 ||
        ::pipe2(d->stopPipe, O_CLOEXEC) != 0) {
        if (error != nullptr) {
            *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        }
        stop();
        return false;
    }
    d->port = ntohs(addr.sin_port);
    d->acceptor = std::thread([this] { d->acceptLoop(); });
    return true;
}

// The order matters: joining the acceptor first means no connection is added afterwards; open
// sockets are shut down under the lock so that blocked connection threads wake; the threads are
// swapped out and joined without the lock, because each serve() takes it when it ends. A second
// call finds the pipe closed and nothing left to join.
void TestHttpServer::stop() {
    if (d->stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(d->stopPipe[1], &byte, 1);
    }
    if (d->acceptor.joinable()) {
        d->acceptor.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(d->mutex);
        for (const int fd : d->openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        threads.swap(d->connections);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // The loop works on references, so each closed descriptor is reset to -1 and a later stop()
    // skips it.
    for (int &fd : {std::ref(d->listenFd), std::ref(d->stopPipe[0]), std::ref(d->stopPipe[1])}) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    SSL_CTX_free(d->tlsContext);
    d->tlsContext = nullptr;
}

std::uint16_t TestHttpServer::port() const {
    return d->port;
}

std::string TestHttpServer::url(const std::string &path) const {
    return std::string(d->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port) + path;
}

// The kernel assigns a port to a socket bound to port 0, which is then closed, so at that moment
// nothing listens on the returned port.
std::uint16_t TestHttpServer::unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void TestHttpServer::setFileRoot(const std::string &folder) {
    std::lock_guard lock(d->mutex);
    d->fileRoot = folder;
}

// Read at the start of each /file, /cookie or /session answer, so a change applies to requests
// answered after it.
void TestHttpServer::setFilePace(std::size_t pieceBytes, int pauseMs) {
    std::lock_guard lock(d->mutex);
    d->filePiece = pieceBytes;
    d->filePauseMs = pauseMs;
}

void TestHttpServer::setRatePerConnection(std::uint64_t bytesPerSecond) {
    std::lock_guard lock(d->mutex);
    d->ratePerConnection = bytesPerSecond;
}

void TestHttpServer::setTimeToFirstByte(std::chrono::milliseconds delay) {
    std::lock_guard lock(d->mutex);
    d->ttfbMs = static_cast<int>(delay.count());
}

std::string TestHttpServer::sessionCookie() const {
    return d->sessionCookie;
}

// A copy taken under the lock, so it does not change while the caller reads it.
std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

// The predicate form ignores spurious wakeups and returns false only when the timeout passes with
// fewer than count answers.
bool TestHttpServer::waitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return d->answered >= count; });
}

std::uint64_t TestHttpServer::totalBodyBytesSent() const {
    std::lock_guard lock(d->mutex);
    std::uint64_t sum = 0;
    for (const Request &r : d->requests) {
        sum += r.bodyBytesSent;
    }
    return sum;
}

// Produces the same bytes that serveEntity sends for that version. At offset kPeriod - 2 with
// length 5 it copies the pattern's last 2 bytes and then its first 3, because after the first copy
// the position wraps to 0.
void TestHttpServer::generate(std::uint64_t offset, char *out, std::size_t length, std::uint64_t version) {
    const std::vector<char> &table = pattern();
    std::size_t at = placeOf(offset, version);
    while (length > 0) {
        const std::size_t n = std::min(length, kPeriod - at);
        std::memcpy(out, table.data() + at, n);
        out += n;
        length -= n;
        at = 0;
    }
}

std::string TestHttpServer::body(std::uint64_t size, std::uint64_t version) {
    std::string text(size, '\0');
    generate(0, text.data(), text.size(), version);
    return text;
}

// The stop byte is checked before accept, so stop() ends the loop even while a client waits to
// connect. A failed accept is retried, and each connection thread is kept in connections until
// stop() joins it.
void TestHttpServer::Impl::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex);
        openFds.insert(fd);
        connections.emplace_back([this, fd] { serve(fd); });
    }
}

// Rate and time to first byte are copied under the lock here, so the connection keeps the values
// current when it began.
void TestHttpServer::Impl::serve(int fd) {
    Conn conn;
    conn.server = this;
    conn.fd = fd;
    {
        std::lock_guard lock(mutex);
        conn.ttfbMs = ttfbMs;
        conn.pacer = RatePacer(ratePerConnection, RatePacer::Clock::now());
    }
    bool ok = true;
    if (tlsContext != nullptr) {
        conn.ssl = SSL_new(tlsContext);
        SSL_set_fd(conn.ssl, fd);
        ok = SSL_accept(conn.ssl) == 1;
    }
    std::string headText;
    // Reads until the blank line that ends the head or until kMaxHead bytes; any request body that
    // follows is never read.
    while (ok && headText.find("\r\n\r\n") == std::string::npos && headText.size() < kMaxHead) {
        char buf[4096];
        const long n = conn.readSome(buf, sizeof buf);
        if (n <= 0) {
            ok = false;
            break;
        }
        headText.append(buf, static_cast<std::size_t>(n));
    }
    if (ok) {
        Request request;
        const auto lineEnd = headText.find("\r\n");
        const std::string line = headText.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        // For "GET /a HTTP/1.1" the method is "GET" and the target "/a"; with fewer than two
        // spaces both stay empty, and answer() then replies 405.
        const auto sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        const auto headEnd = headText.find("\r\n\r\n");
        // The headers start after the request line and keep the CR LF of their last line: "GET /
        // HTTP/1.1\r\nHost: x\r\n\r\n" gives "Host: x\r\n", and a head without header lines gives
        // an empty text.
        request.headers =
            headText.substr(lineEnd + 2, headEnd == std::string::npos ? headEnd : headEnd - lineEnd);
        request.path = request.target;
        const auto scheme = request.path.find("://");
        if (scheme != std::string::npos && request.path.find('/') > scheme) {
            request.absoluteForm = true;
            const auto slash = request.path.find('/', scheme + 3);
            request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
        }
        answer(conn, request);
    }
    if (conn.ssl != nullptr) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
    // The descriptor leaves openFds and closes under the lock, so stop() never shuts down a number
    // that is closed or already handed to a new connection.
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    ::close(fd);
    if (!ok) {
        // Connections that got as far as answer() have already been counted there through
        // update().
        ++answered; // a refused handshake or a client that sent nothing still ends a connection
        changed.notify_all();
    }
}

// A length of -1 leaves out Content-Length, as the chunked answer needs; extra must be whole
// header lines, each ending in CR LF, and the blank line that ends the head follows it.
std::string TestHttpServer::Impl::head(int code, const std::string &extra, std::int64_t length) const {
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + reasonOf(code) + "\r\n";
    text += "Server: vidtrawl-test\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (length >= 0) {
        text += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    return text + extra + "\r\n";
}

// Requests are only ever appended, so the returned index stays valid for later update() calls.
std::size_t TestHttpServer::Impl::record(Request request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    return requests.size() - 1;
}

// Only the three body counters are copied back, so the method, target and headers recorded at the
// start stay as they were.
void TestHttpServer::Impl::update(std::size_t index, const Request &request, bool done) {
    std::lock_guard lock(mutex);
    requests[index].bodyBytesPlanned = request.bodyBytesPlanned;
    requests[index].bodyBytesSent = request.bodyBytesSent;
    requests[index].bodyVersion = request.bodyVersion;
    if (done) {
        requests[index].answered = true;
        ++answered;
        changed.notify_all();
    }
}

// Continues from request.bodyBytesSent, so repeated calls, as /drip makes them, resume the
// version-0 body where the last one stopped. Each write is one unbroken span of the table that
// ends at the period's end, and chunked mode cuts it to kChunk with a hex size line before each
// chunk.
bool TestHttpServer::Impl::sendBody(Conn &conn, Request &request, std::uint64_t count, bool chunked) {
    const std::vector<char> &table = pattern();
    std::uint64_t offset = request.bodyBytesSent;
    const std::uint64_t end = offset + count;
    while (offset < end) {
        const std::size_t at = offset % kPeriod;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kPeriod - at));
        if (chunked) {
            n = std::min(n, kChunk);
            char size[32];
            const int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!conn.writeAll(size, static_cast<std::size_t>(len))) {
                return false;
            }
        }
        if (!conn.writeAll(table.data() + at, n) || (chunked && !conn.writeText("\r\n"))) {
            return false;
        }
        offset += n;
        request.bodyBytesSent = offset;
    }
    return true;
}

// A /changing request takes the next version under the lock, so each request gets a different
// body, an ETag such as "changing-100-v2" for the third request for size 100, and a Last-Modified
// one second later per version.
void TestHttpServer::Impl::serveGenerated(Conn &conn, Request &request, std::size_t index,
                                          std::string_view kind, std::uint64_t size, bool ranges) {
    Entity entity;
    entity.size = size;
    entity.etag = "\"body-" + std::to_string(size) + "\"";
    entity.lastModified = HttpRanges::httpDate(kBodyDate);
    RangeFault fault = RangeFault::None;
    if (kind == "changing") {
        {
            std::lock_guard lock(mutex);
            entity.version = changingServed++;
        }
        request.bodyVersion = entity.version;
        entity.etag = "\"changing-" + std::to_string(size) + "-v" + std::to_string(entity.version) + "\"";
        entity.lastModified = HttpRanges::httpDate(kBodyDate + static_cast<std::int64_t>(entity.version));
    } else if (kind == "badrange") {
        fault = RangeFault::MovedRange;
    } else if (kind == "shortpart") {
        fault = RangeFault::ShortBody;
    } else if (kind == "cutpart") {
        fault = RangeFault::CutBody;
    }
    serveEntity(conn, request, index, entity, fault, ranges);
}

// Without a Range header, or when If-Range names another validator, parse is skipped and the whole
// body goes with 200.
void TestHttpServer::Impl::serveEntity(Conn &conn, Request &request, std::size_t index, const Entity &entity,
                                       RangeFault fault, bool ranges, std::size_t piece, int pauseMs) {
    using HttpRanges::Range;
    Range range;
    const std::optional<std::string> asked =
        ranges ? HttpRanges::headerValue(request.headers, "Range") : std::nullopt;
    if (asked) {
        const std::optional<std::string> ifRange = HttpRanges::headerValue(request.headers, "If-Range");
        if (!ifRange || HttpRanges::ifRangeMatches(*ifRange, entity.etag, entity.lastModified)) {
            range = HttpRanges::parse(*asked, entity.size);
        }
    }
    std::string extra = "ETag: " + entity.etag + "\r\nLast-Modified: " + entity.lastModified + "\r\n";
    if (!entity.contentType.empty()) {
        extra += "Content-Type: " + entity.contentType + "\r\n";
    }
    if (ranges) {
        extra += "Accept-Ranges: bytes\r\n";
    }
    const std::string total = std::to_string(entity.size);
    if (range.kind == Range::Kind::Unsatisfiable) {
        conn.writeText(head(416, extra + "Content-Range: bytes */" + total + "\r\n", 0));
        return;
    }
    int code = 200;
    std::uint64_t from = 0;
    std::uint64_t length = entity.size; // what Content-Length says
    std::uint64_t count = entity.size;  // what is sent
    if (range.kind == Range::Kind::Satisfiable) {
        code = 206;
        from = range.first;
        std::uint64_t last = range.last;
        // For 100-199 of 1000 bytes the answer covers 101-200; for 999-999 the start wraps to 0
        // and the answer covers 0-0.
        if (fault == RangeFault::MovedRange) {
            const std::uint64_t span = last - from;
            from = (from + 1) % entity.size;
            last = std::min(from + span, entity.size - 1);
        }
        length = count = last - from + 1;
        // Half, rounded up: a client that asks again for the rest always gets somewhere.
        if (fault == RangeFault::ShortBody) {
            // For an asked span of 11 bytes, (11 + 1) / 2 = 6 bytes are sent.
            length = count = (count + 1) / 2;
        } else if (fault == RangeFault::CutBody) {
            count = (count + 1) / 2;
        }
        extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" + total +
                 "\r\n";
    }
    request.bodyBytesPlanned = length;
    update(index, request, false);
    bool ok = conn.writeText(head(code, extra, static_cast<std::int64_t>(length)));
    // The bytes of the body from offset on, as many as lie together (at most most).
    auto bytesAt = [&](std::uint64_t offset, std::uint64_t most) {
        if (entity.content != nullptr) {
            return std::string_view(*entity.content).substr(offset, most);
        }
        const std::size_t at = placeOf(offset, entity.version);
        return std::string_view(pattern().data() + at, std::min<std::uint64_t>(most, kPeriod - at));
    };
    // With no piece size set, the whole count is one piece; later pieces each wait pauseMs first,
    // and that wait ends the answer if the client sends, hangs up or the server stops.
    const std::uint64_t step = piece == 0 ? count : piece;
    std::uint64_t done = 0;
    while (ok && done < count) {
        ok = done == 0 || conn.pause(pauseMs);
        const std::uint64_t pieceEnd = std::min(count, done + step);
        while (ok && done < pieceEnd) {
            const std::string_view bytes = bytesAt(from + done, pieceEnd - done);
            ok = conn.writeAll(bytes.data(), bytes.size());
            if (ok) {
                done += bytes.size();
                // Counts from the start of the sent range, not from the body's start, and is
                // published after every write.
                request.bodyBytesSent = done;
                update(index, request, false);
            }
        }
    }
}

// The request is recorded before anything is sent, so it appears in requests() even when answering
// fails.
void TestHttpServer::Impl::answer(Conn &conn, Request &request) {
    const std::size_t index = record(request);
    const std::string_view path = request.path;
    const std::string_view route = path.substr(0, path.find('?'));
    std::vector<std::string_view> parts = splitPath(route);
    // "/norange/<path>" serves <path> as a server that knows nothing of ranges does.
    const bool ranges = parts.empty() || parts[0] != "norange";
    if (!ranges) {
        parts.erase(parts.begin());
    }
    const std::string_view name = parts.empty() ? std::string_view() : parts[0];
    // A missing or non-numeric segment gives 0, so "/bytes" serves an empty body.
    auto arg = [&](std::size_t i) { return i < parts.size() ? toNumber(parts[i]) : 0; };

    // Any method other than GET, HEAD included, gets 405 with an empty body.
    if (request.method != "GET") {
        conn.writeText(head(405, "", 0));
    } else if (name == "bytes" || name == "changing" || name == "badrange" || name == "shortpart" ||
               name == "cutpart") {
        serveGenerated(conn, request, index, name, arg(1), ranges);
    } else if (name == "chunked") {
        // /chunked/<size> sends no Content-Length; the zero-size chunk after the body marks its
        // end.
        request.bodyBytesPlanned = arg(1);
        update(index, request, false);
        if (conn.writeText(head(200, "Transfer-Encoding: chunked\r\n", -1)) &&
            sendBody(conn, request, request.bodyBytesPlanned, true)) {
            conn.writeText("0\r\n\r\n");
        }
    } else if (name == "redirect" && parts.size() >= 2) {
        const std::uint64_t steps = arg(1);
        // The parts are views into path, so the pointer difference finds where the third segment
        // starts in the full path, query included: /redirect/2/file/a leads to /redirect/1/file/a
        // and then to /file/a. With no rest, /redirect/2 leads to /redirect/1/ and then to /.
        const auto restAt =
            parts.size() > 2 ? static_cast<std::size_t>(parts[2].data() - path.data()) : path.size();
        const std::string rest(path.substr(restAt));
        const std::string next =
            steps > 1 ? "/redirect/" + std::to_string(steps - 1) + "/" + rest : "/" + rest;
        conn.writeText(head(302, "Location: " + next + "\r\n", 0));
    } else if (name == "loop") {
        conn.writeText(head(302, "Location: /loop\r\n", 0));
    } else if (name == "goto") {
        const auto query = path.find('?');
        // /goto?/file/a answers with Location /file/a, the query taken as is; without a query it
        // points to /.
        const std::string location(query == std::string_view::npos ? "/" : path.substr(query + 1));
        conn.writeText(head(302, "Location: " + location + "\r\n", 0));
    } else if (name == "file" && parts.size() == 2 && parts[1] != ".." && parts[1] != ".") {
        std::string root;
        std::size_t piece = 0;
        int pauseMs = 0;
        {
            std::lock_guard lock(mutex);
            root = fileRoot;
            piece = filePiece;
            pauseMs = filePauseMs;
        }
        const std::string filePath = root + "/" + std::string(parts[1]);
        std::ifstream file(filePath, std::ios::binary);
        if (root.empty() || !file) {
            const std::string text = "Not Found\n";
            conn.writeText(head(404, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                           text);
        } else {
            // The whole file is read into memory; entity.content points into content, which lives
            // until serveEntity returns.
            file.seekg(0, std::ios::end);
            std::string content(static_cast<std::size_t>(std::max<std::streamoff>(0, file.tellg())), '\0');
            file.seekg(0, std::ios::beg);
            file.read(content.data(), static_cast<std::streamsize>(content.size()));
            struct stat st {};
            ::stat(filePath.c_str(), &st);
            Entity entity;
            entity.size = content.size();
            // Built from the size and the modification time down to the nanosecond, so rewriting
            // the file changes the ETag even within one second.
            entity.etag = "\"file-" + std::to_string(content.size()) + "-" +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\"";
            entity.lastModified = HttpRanges::httpDate(st.st_mtim.tv_sec);
            entity.content = &content;
            entity.contentType = contentTypeOf(parts[1]);
            serveEntity(conn, request, index, entity, RangeFault::None, ranges, piece, pauseMs);
        }
    } else if (name == "need" && parts.size() == 3) {
        bool all = true;
        std::string_view names = parts[1];
        while (all && !names.empty()) {
            const auto plus = names.find('+');
            all = hasHeader(request.headers, names.substr(0, plus));
            names = plus == std::string_view::npos ? std::string_view() : names.substr(plus + 1);
        }
        if (all) {
            request.bodyBytesPlanned = arg(2);
            update(index, request, false);
            if (conn.writeText(head(200, "", static_cast<std::int64_t>(request.bodyBytesPlanned)))) {
                sendBody(conn, request, request.bodyBytesPlanned, false);
            }
        } else {
            const std::string text = "Forbidden\n";
            conn.writeText(head(403, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                           text);
        }
    } else if ((name == "cookie" || name == "session") && parts.size() == 2 && parts[1] != ".." &&
               parts[1] != ".") {
        const bool page = name == "cookie";
        const std::string pair = "vt_session=" + sessionCookie;
        std::string root;
        std::size_t piece = 0;
        int pauseMs = 0;
        bool allowed = page;
        {
            std::lock_guard lock(mutex);
            root = fileRoot;
            piece = filePiece;
            pauseMs = filePauseMs;
            if (page) {
                sessionPages.insert(std::string(tls ? "https" : "http") +
                                    "://127.0.0.1:" + std::to_string(this->port) + request.path);
            } else {
                allowed = carriesSession(request.headers, pair, sessionPages);
            }
        }
        std::ifstream file(root + "/" + std::string(parts[1]), std::ios::binary);
        if (!allowed || root.empty() || !file) {
            // A refused session gets 403 before any check for the file, which gets 404 when
            // missing.
            const int code = allowed ? 404 : 403;
            const std::string text = std::string(reasonOf(code)) + "\n";
            conn.writeText(
                head(code, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) + text);
        } else {
            file.seekg(0, std::ios::end);
            std::string content(static_cast<std::size_t>(std::max<std::streamoff>(0, file.tellg())), '\0');
            file.seekg(0, std::ios::beg);
            file.read(content.data(), static_cast<std::streamsize>(content.size()));
            request.bodyBytesPlanned = content.size();
            update(index, request, false);
            const std::string type = contentTypeOf(parts[1]);
            bool ok = conn.writeText(head(200,
                                          (page ? "Set-Cookie: " + pair + "; Path=/; HttpOnly\r\n" : "") +
                                              (type.empty() ? "" : "Content-Type: " + type + "\r\n"),
                                          static_cast<std::int64_t>(content.size())));
            const std::size_t step = piece == 0 ? content.size() : piece;
            while (ok && request.bodyBytesSent < content.size()) {
                const std::size_t n = std::min(step, content.size() - request.bodyBytesSent);
                ok = (request.bodyBytesSent == 0 || conn.pause(pauseMs)) &&
                     conn.writeAll(content.data() + request.bodyBytesSent, n);
                if (ok) {
                    request.bodyBytesSent += n;
                    update(index, request, false);
                }
            }
        }
    } else if (name == "status") {
        // /status/<code> answers with that code and its reason as a short text body.
        const int code = static_cast<int>(arg(1));
        const std::string text = std::string(reasonOf(code)) + "\n";
        conn.writeText(head(code, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                       text);
    } else if (name == "drip" || name == "stall" || name == "cut") {
        request.bodyBytesPlanned = arg(1);
        update(index, request, false);
        bool ok = conn.writeText(head(200, "", static_cast<std::int64_t>(request.bodyBytesPlanned)));
        // /drip/<size>/<ms> sends one byte after each wait of ms; the counts are published after
        // every try, failed ones included.
        if (name == "drip") {
            const int interval = static_cast<int>(arg(2));
            while (ok && request.bodyBytesSent < request.bodyBytesPlanned) {
                ok = conn.pause(interval) && sendBody(conn, request, 1, false);
                update(index, request, false);
            }
        } else {
            // /cut/<size>/<n> and /stall/<size>/<n> send at most n of the promised bytes; cut then
            // closes the connection, while stall holds it open until the client sends, hangs up or
            // the server stops.
            ok = ok && sendBody(conn, request, std::min(arg(2), request.bodyBytesPlanned), false);
            update(index, request, false);
            if (ok && name == "stall") {
                while (conn.pause(1000)) {
                }
            }
        }
    } else {
        const std::string text = "Not Found\n";
        conn.writeText(head(404, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                       text);
    }
    // Runs for every route, even after a failed write, so each recorded request ends up answered
    // and wakes waitForAnswered().
    update(index, request, true);
}
