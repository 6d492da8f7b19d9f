#include "TestHttpServer.h"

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
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The body repeats after a prime number of bytes, so no power-of-two block of it repeats and a
// misplaced block shows in a comparison.
constexpr std::size_t kPeriod = 1048573;
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 16 * 1024;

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

std::uint64_t toNumber(std::string_view text, std::uint64_t fallback = 0) {
    std::uint64_t value = fallback;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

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

struct TestHttpServer::Impl {
    bool tls = false;
    SSL_CTX *tlsContext = nullptr;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::thread> connections;
    std::set<int> openFds;
    std::vector<Request> requests;
    std::size_t answered = 0;
    std::string fileRoot;
    std::size_t filePiece = 0;
    int filePauseMs = 0;

    // One client connection, plain or TLS.
    struct Conn {
        Impl *server = nullptr;
        int fd = -1;
        SSL *ssl = nullptr;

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
        bool writeAll(const char *data, std::size_t size) {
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
            pollfd fds[2] = {{server->stopPipe[0], POLLIN, 0}, {fd, POLLIN | POLLRDHUP, 0}};
            const int n = ::poll(fds, 2, ms);
            return n == 0;
        }
    };

    void acceptLoop();
    void serve(int fd);
    void answer(Conn &conn, Request &request);
    bool sendBody(Conn &conn, Request &request, std::uint64_t count, bool chunked);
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

void TestHttpServer::setFilePace(std::size_t pieceBytes, int pauseMs) {
    std::lock_guard lock(d->mutex);
    d->filePiece = pieceBytes;
    d->filePauseMs = pauseMs;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

bool TestHttpServer::waitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return d->answered >= count; });
}

void TestHttpServer::generate(std::uint64_t offset, char *out, std::size_t length) {
    const std::vector<char> &table = pattern();
    while (length > 0) {
        const std::size_t at = offset % kPeriod;
        const std::size_t n = std::min(length, kPeriod - at);
        std::memcpy(out, table.data() + at, n);
        out += n;
        offset += n;
        length -= n;
    }
}

std::string TestHttpServer::body(std::uint64_t size) {
    std::string text(size, '\0');
    generate(0, text.data(), text.size());
    return text;
}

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

void TestHttpServer::Impl::serve(int fd) {
    Conn conn;
    conn.server = this;
    conn.fd = fd;
    bool ok = true;
    if (tlsContext != nullptr) {
        conn.ssl = SSL_new(tlsContext);
        SSL_set_fd(conn.ssl, fd);
        ok = SSL_accept(conn.ssl) == 1;
    }
    std::string headText;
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
        const auto sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        const auto headEnd = headText.find("\r\n\r\n");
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
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    ::close(fd);
    if (!ok) {
        ++answered; // a refused handshake or a client that sent nothing still ends a connection
        changed.notify_all();
    }
}

std::string TestHttpServer::Impl::head(int code, const std::string &extra, std::int64_t length) const {
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + reasonOf(code) + "\r\n";
    text += "Server: vidtrawl-test\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (length >= 0) {
        text += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    return text + extra + "\r\n";
}

std::size_t TestHttpServer::Impl::record(Request request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    return requests.size() - 1;
}

void TestHttpServer::Impl::update(std::size_t index, const Request &request, bool done) {
    std::lock_guard lock(mutex);
    requests[index].bodyBytesPlanned = request.bodyBytesPlanned;
    requests[index].bodyBytesSent = request.bodyBytesSent;
    if (done) {
        requests[index].answered = true;
        ++answered;
        changed.notify_all();
    }
}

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

void TestHttpServer::Impl::answer(Conn &conn, Request &request) {
    const std::size_t index = record(request);
    const std::string_view path = request.path;
    const std::string_view route = path.substr(0, path.find('?'));
    const std::vector<std::string_view> parts = splitPath(route);
    const std::string_view name = parts.empty() ? std::string_view() : parts[0];
    auto arg = [&](std::size_t i) { return i < parts.size() ? toNumber(parts[i]) : 0; };

    if (request.method != "GET") {
        conn.writeText(head(405, "", 0));
    } else if (name == "bytes" || name == "chunked") {
        const bool chunked = name == "chunked";
        request.bodyBytesPlanned = arg(1);
        update(index, request, false);
        if (conn.writeText(head(200, chunked ? "Transfer-Encoding: chunked\r\n" : "",
                                chunked ? -1 : static_cast<std::int64_t>(request.bodyBytesPlanned))) &&
            sendBody(conn, request, request.bodyBytesPlanned, chunked) && chunked) {
            conn.writeText("0\r\n\r\n");
        }
    } else if (name == "redirect" && parts.size() >= 2) {
        const std::uint64_t steps = arg(1);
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
        std::ifstream file(root + "/" + std::string(parts[1]), std::ios::binary);
        if (root.empty() || !file) {
            const std::string text = "Not Found\n";
            conn.writeText(head(404, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                           text);
        } else {
            file.seekg(0, std::ios::end);
            std::string content(static_cast<std::size_t>(std::max<std::streamoff>(0, file.tellg())), '\0');
            file.seekg(0, std::ios::beg);
            file.read(content.data(), static_cast<std::streamsize>(content.size()));
            request.bodyBytesPlanned = content.size();
            update(index, request, false);
            bool ok = conn.writeText(head(200, "", static_cast<std::int64_t>(content.size())));
            const std::size_t step = piece == 0 ? content.size() : piece;
            while (ok && request.bodyBytesSent < content.size()) {
                ok = (request.bodyBytesSent == 0 || conn.pause(pauseMs));
                const std::size_t n = std::min(step, content.size() - request.bodyBytesSent);
                ok = ok && conn.writeAll(content.data() + request.bodyBytesSent, n);
                if (ok) {
                    request.bodyBytesSent += n;
                    update(index, request, false);
                }
            }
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
    } else if (name == "status") {
        const int code = static_cast<int>(arg(1));
        const std::string text = std::string(reasonOf(code)) + "\n";
        conn.writeText(head(code, "Content-Type: text/plain\r\n", static_cast<std::int64_t>(text.size())) +
                       text);
    } else if (name == "drip" || name == "stall" || name == "cut") {
        request.bodyBytesPlanned = arg(1);
        update(index, request, false);
        bool ok = conn.writeText(head(200, "", static_cast<std::int64_t>(request.bodyBytesPlanned)));
        if (name == "drip") {
            const int interval = static_cast<int>(arg(2));
            while (ok && request.bodyBytesSent < request.bodyBytesPlanned) {
                ok = conn.pause(interval) && sendBody(conn, request, 1, false);
                update(index, request, false);
            }
        } else {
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
    update(index, request, true);
}
