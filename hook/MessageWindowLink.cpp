/*
 * Keeps one non-blocking stream connection to the program's message window and a queue of framed
 * messages for it. send connects on demand, appends the frame and tries flush at once. The
 * listener's loop calls flush again when fd() turns writable, and reset drops the connection and
 * the queue, so the next send reconnects.
 */
#include "MessageWindowLink.h"

#include "core/detect/FrameReader.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

MessageWindowLink::MessageWindowLink(std::string path) : m_path(std::move(path)) {}

MessageWindowLink::~MessageWindowLink() {
    reset();
}

void MessageWindowLink::reset() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_out.clear();
    m_sent = 0;
}

bool MessageWindowLink::connectToWindow() {
    sockaddr_un addr{};
    // The path must leave room for its terminating NUL, which memcpy copies along with it.
    if (m_path.size() >= sizeof addr.sun_path) {
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Captured traffic goes to this user's program only, never to a socket someone else placed.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

MessageWindowLink::Send MessageWindowLink::send(std::string_view message) {
    if (m_fd < 0 && !connectToWindow()) {
        return Send::Unreachable;
    }
    // Counts only bytes not yet written, plus the message and four more; past kMaxQueued nothing
    // is queued.
    if (m_out.size() - m_sent + message.size() + 4 > kMaxQueued) {
        return Send::Busy;
    }
    if (m_sent == m_out.size()) {
        m_out.clear();
        m_sent = 0;
    }
    m_out += FrameReader::header(static_cast<std::uint32_t>(message.size()));
    m_out.append(message);
    flush();
    // A failed write inside flush resets the link and drops the queue, so a message just appended
    // can still come back Unreachable.
    return m_fd >= 0 ? Send::Queued : Send::Unreachable;
}

void MessageWindowLink::flush() {
    while (m_fd >= 0 && m_sent < m_out.size()) {
        const ssize_t n =
            ::send(m_fd, m_out.data() + m_sent, m_out.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write or any other error drops the connection and the queue, which also ends
        // the loop.
        reset();
    }
    if (m_sent == m_out.size()) {
        m_out.clear();
        m_sent = 0;
    } else if (m_sent > kMaxQueued) {
        m_out.erase(0, m_sent); // keep the queue from growing by what was sent long ago
        m_sent = 0;
    }
}
