#include "CaptureListener.h"

#include "CaptureRequest.h"
#include "PeerOwner.h"
#include "core/detect/FrameReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 64 * 1024;
// Answers are a few dozen bytes each, so a small send buffer is plenty; left to grow on its own, the
// kernel would hold megabytes of answers for a client that never reads them.
constexpr int kSendBuffer = 16 * 1024;
constexpr std::string_view kNotOurs = "only the user's own programs may send captures";
// Never hold more than one request head and one capture of a client's requests.
constexpr std::size_t kMaxRequestBytes = CaptureRequest::kMaxHead + CaptureRequest::kMaxBody + 1;

using Clock = std::chrono::steady_clock;

struct Client {
    int fd = -1;
    std::string in;
    std::string out; // answers not yet written
    bool haveHead = false;
    CaptureRequest::Decision decision;
    // Between requests on a kept connection: no request is under way, so no request clock runs.
    bool kept = false;
    bool closing = false;   // no more requests: close once out is written
    bool peerGone = false;  // the client closed or failed: nothing more to write either
    bool lingering = false; // our side is shut; unread input is drained so the answer is not lost
    // When the request under way began (the accept, the end of the one before, or the first byte
    // after a pause), or when closing began.
    Clock::time_point started = Clock::now();
    Clock::time_point lastActive = started;
};

// A request is under way, or answers wait for a client that does not read them.
bool underWay(const Client &c) {
    return !c.closing && (!c.kept || !c.out.empty());
}

// When the client is dropped unless something changes first.
Clock::time_point due(const Client &c, const CaptureLimits &limits) {
    if (c.closing) {
        return c.started + kLingerLimit;
    }
    if (underWay(c)) {
        return c.started + limits.requestTime;
    }
    return c.lastActive + kIdleLimit;
}

void writeSome(Client &c) {
    std::size_t sent = 0;
    while (sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        c.peerGone = true;
        sent = c.out.size();
        break;
    }
    c.out.erase(0, sent);
}

void answer(Client &c, int status, std::string_view reason, bool keepAlive) {
    c.out += CaptureRequest::response(status, reason, keepAlive);
    if (!keepAlive) {
        c.closing = true;
        c.started = Clock::now();
    }
    writeSome(c);
}

// Once the last answer is written: shut our side and read on until the client closes, so that
// closing with its unread request does not reset the connection before it has read the answer.
void settle(Client &c) {
    if (c.closing && c.out.empty() && !c.lingering && !c.peerGone) {
        ::shutdown(c.fd, SHUT_WR);
        c.lingering = true;
    }
}

// Works through what the client has sent: heads, bodies, and the answer to each request. Stops
// while more answers wait than the client may leave unread, until it reads them.
void serve(Client &c, MessageWindowLink &link, const CaptureLimits &limits, Clock::time_point now) {
    while (!c.closing && c.out.size() <= limits.maxUnsentReplies) {
        if (!c.haveHead) {
            if (c.in.empty()) {
                return;
            }
            c.kept = false;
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
        if (!c.closing) {
            c.kept = true; // the next request's clock starts now, or with its first byte
            c.started = now;
        }
    }
}

// Which client to drop when every slot is taken: one whose answer is out already, else the
// oldest half-finished one (a crowd of slow clients loses its oldest, not the newcomer), else the
// kept connection that has waited longest for its next request.
std::size_t leastLoss(const std::vector<std::unique_ptr<Client>> &clients) {
    auto rank = [](const Client &c) { return c.closing ? 0 : underWay(c) ? 1 : 2; };
    std::size_t pick = 0;
    for (std::size_t i = 1; i < clients.size(); ++i) {
        const Client &a = *clients[i];
        const Client &b = *clients[pick];
        if (rank(a) < rank(b) || (rank(a) == rank(b) && a.started < b.started)) {
            pick = i;
        }
    }
    return pick;
}

} // namespace

CaptureListener::CaptureListener(std::string windowPath, CaptureLimits limits)
    : m_windowPath(std::move(windowPath)), m_limits(limits) {
    m_limits.maxClients = std::max<std::size_t>(m_limits.maxClients, 1);
}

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
    const uid_t me = ::geteuid();
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> fds;
    std::vector<char> chunk(kReadChunk);
    auto held = [this](const Client &c) {
        const std::size_t bytes = c.in.size() + c.out.size();
        if (bytes > m_mostHeld.load(std::memory_order_relaxed)) {
            m_mostHeld.store(bytes);
        }
    };
    for (;;) {
        fds.clear();
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({link.fd(), static_cast<short>(link.wantsWrite() ? POLLOUT : POLLIN), 0});
        auto wake = Clock::now() + std::chrono::seconds(1);
        for (const auto &c : clients) {
            short events = 0;
            // A client whose answers pile up unread is not read either, until it takes them.
            if (c->lingering || (!c->closing && c->out.size() <= m_limits.maxUnsentReplies &&
                                 c->in.size() < kMaxRequestBytes)) {
                events |= POLLIN;
            }
            if (!c->out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            wake = std::min(wake, due(*c, m_limits));
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        const int ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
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
                if (!c.peerGone) {
                    serve(c, link, m_limits, now); // requests that waited for these answers to drain
                }
            }
            if ((fds[3 + i].events & POLLIN) && (revents & (POLLIN | POLLHUP | POLLERR))) {
                const std::size_t want =
                    c.lingering ? kReadChunk : std::min(kReadChunk, kMaxRequestBytes - c.in.size());
                const ssize_t n = ::recv(c.fd, chunk.data(), want, MSG_DONTWAIT);
                if (n > 0 && !c.lingering) {
                    if (c.kept && c.in.empty()) {
                        c.started = now; // a new request on a kept connection: its clock starts
                    }
                    c.lastActive = now;
                    c.in.append(chunk.data(), static_cast<std::size_t>(n));
                    held(c);
                    serve(c, link, m_limits, now);
                } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    c.peerGone = true;
                }
            } else if (revents & (POLLHUP | POLLERR)) {
                c.peerGone = true;
            }
            held(c);
            if (!c.peerGone && now >= due(c, m_limits)) {
                if (underWay(c) && c.out.empty()) {
                    const std::string late =
                        CaptureRequest::response(408, "the request took too long", false);
                    [[maybe_unused]] const ssize_t n =
                        ::send(c.fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                c.peerGone = true;
            }
            settle(c);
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
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
                // Another user's program gets its answer before a byte of its request is read: the
                // extension runs as the user, and so does everything else that may send captures.
                const bool ours = PeerOwner::ownerOfPeer(fd) == me;
                if (clients.size() >= m_limits.maxClients) {
                    if (!ours) {
                        // It never takes the room of one of ours: its answer, and the door.
                        const std::string no = CaptureRequest::response(403, kNotOurs, false);
                        [[maybe_unused]] const ssize_t n =
                            ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        ::close(fd);
                        continue;
                    }
                    const auto drop = clients.begin() + static_cast<std::ptrdiff_t>(leastLoss(clients));
                    ::close((*drop)->fd);
                    clients.erase(drop);
                }
                auto c = std::make_unique<Client>();
                c->fd = fd;
                if (!ours) {
                    answer(*c, 403, kNotOurs, false);
                    settle(*c);
                }
                clients.push_back(std::move(c));
            }
        }
    }
    for (const auto &c : clients) {
        ::close(c->fd);
    }
}
