#include "CaptureListener.h"

#include "CaptureRequest.h"
#include "core/detect/FrameReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxClients = 64;
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool haveHead = false;
    CaptureRequest::Decision decision;
    bool closing = false;   // no more requests: close once out is written
    bool peerGone = false;  // the client closed or failed: nothing more to write either
    bool lingering = false; // our side is shut; unread input is drained so the answer is not lost
    Clock::time_point lastActive = Clock::now();
};

void writeSome(Client &c) {
    while (c.sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        c.peerGone = true;
        break;
    }
    c.out.clear();
    c.sent = 0;
}

void answer(Client &c, int status, std::string_view reason, bool keepAlive) {
    c.out += CaptureRequest::response(status, reason, keepAlive);
    if (!keepAlive) {
        c.closing = true;
    }
    writeSome(c);
}

// Works through what the client has sent: heads, bodies, and the answer to each request.
void serve(Client &c, MessageWindowLink &link) {
    while (!c.closing) {
        if (!c.haveHead) {
            CaptureRequest::Head head;
            switch (CaptureRequest::parseHead(c.in, head)) {
            case CaptureRequest::Parse::Incomplete:
                return;
            case CaptureRequest::Parse::TooLarge:
                answer(c, 431, "the request head is too large", false);
                return;
            case CaptureRequest::Parse::Malformed:
                answer(c, 400, "malformed request", false);
                return;
            case CaptureRequest::Parse::Complete:
                break;
            }
            c.in.erase(0, head.length);
            c.decision = CaptureRequest::decide(head);
            if (c.decision.status != 204) {
                answer(c, c.decision.status, c.decision.reason, false);
                return;
            }
            c.haveHead = true;
        }
        if (c.in.size() < c.decision.bodyLength) {
            return;
        }
        const std::string_view body(c.in.data(), c.decision.bodyLength);
        c.haveHead = false;
        if (!FrameReader::isUtf8(body)) {
            answer(c, 400, "a capture is UTF-8 text", false);
            return;
        }
        switch (link.send(body)) {
        case MessageWindowLink::Send::Queued:
            answer(c, 204, {}, c.decision.keepAlive);
            break;
        case MessageWindowLink::Send::Busy:
            answer(c, 503, "the program is busy; try again", false);
            break;
        case MessageWindowLink::Send::Unreachable:
            answer(c, 503, "the program's message window is not reachable", false);
            break;
        }
        c.in.erase(0, c.decision.bodyLength);
    }
}

} // namespace

CaptureListener::CaptureListener(std::string windowPath) : m_windowPath(std::move(windowPath)) {}

CaptureListener::~CaptureListener() {
    stop();
}

std::uint16_t CaptureListener::configuredPort() {
    const char *text = std::getenv("VIDTRAWL_CAPTURE_PORT");
    if (!text || !*text || std::strlen(text) > 5) {
        return kDefaultPort;
    }
    unsigned long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return kDefaultPort;
        }
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    return value <= 65535 ? static_cast<std::uint16_t>(value) : kDefaultPort;
}

bool CaptureListener::start(std::uint16_t port) {
    if (running()) {
        return true;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only: nothing off this machine reaches it
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        ::close(fd);
        return false;
    }
    m_listen = fd;
    m_port.store(ntohs(addr.sin_port));
    m_thread = std::thread([this] { run(); });
    return true;
}

void CaptureListener::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake);
    m_listen = m_wake = -1;
    m_port.store(0);
}

void CaptureListener::run() {
    MessageWindowLink link(m_windowPath);
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> fds;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        fds.clear();
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({link.fd(), static_cast<short>(link.wantsWrite() ? POLLOUT : POLLIN), 0});
        for (const auto &c : clients) {
            short events = POLLIN;
            if (!c->out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            break; // stop() asked
        }
        if (fds[2].revents & (POLLHUP | POLLERR | POLLIN)) {
            // The program never writes to us: readable means it closed (or went).
            char probe[64];
            if (::recv(link.fd(), probe, sizeof probe, MSG_DONTWAIT) <= 0) {
                link.reset();
            }
        } else if (fds[2].revents & POLLOUT) {
            link.flush();
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = *clients[i];
            const short revents = fds[3 + i].revents;
            if (revents & POLLOUT) {
                writeSome(c);
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                c.lastActive = now;
                // Never hold more than one request head and one capture per client.
                const std::size_t limit = CaptureRequest::kMaxHead + CaptureRequest::kMaxBody + 1;
                const std::size_t want =
                    c.lingering ? kReadChunk
                                : std::min(kReadChunk, limit > c.in.size() ? limit - c.in.size() : 0);
                const ssize_t n = want ? ::recv(c.fd, chunk.data(), want, MSG_DONTWAIT) : -1;
                if (n > 0 && !c.lingering && !c.closing) {
                    c.in.append(chunk.data(), static_cast<std::size_t>(n));
                    serve(c, link);
                } else if (n == 0 ||
                           (n < 0 && want && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    c.peerGone = true;
                }
            }
            const auto idle = now - c.lastActive;
            if (idle > kIdleLimit || (c.lingering && idle > kLingerLimit)) {
                c.peerGone = true;
            }
            if (c.closing && c.out.empty() && !c.lingering && !c.peerGone) {
                // Shut our side and read on until the client closes, so that closing with its
                // unread request does not reset the connection before it has read the answer.
                ::shutdown(c.fd, SHUT_WR);
                c.lingering = true;
                c.lastActive = now;
            }
        }
        std::erase_if(clients, [](const std::unique_ptr<Client> &c) {
            if (c->peerGone) {
                ::close(c->fd);
                return true;
            }
            return false;
        });
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    break;
                }
                if (clients.size() >= kMaxClients) {
                    ::close(fd);
                    continue;
                }
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto c = std::make_unique<Client>();
                c->fd = fd;
                clients.push_back(std::move(c));
            }
        }
    }
    for (const auto &c : clients) {
        ::close(c->fd);
    }
}
