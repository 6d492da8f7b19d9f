/*
 * Finds the user owning the far end of a loopback TCP connection by matching the connection's two
 * addresses against the kernel's socket tables. ownerOfPeer reads both ends with getpeername and
 * getsockname, then loads /proc/net/tcp and /proc/net/tcp6 and hands each text to ownerOf. ownerOf
 * puts both sockaddrs and each row's local and remote fields into one Endpoint form, compares them
 * and reads the matching row's uid field.
 */
#include "PeerOwner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace PeerOwner {

namespace {

// An address as IPv6 bytes (IPv4 as ::ffff:a.b.c.d) and a port, so both files' rows compare alike.
struct Endpoint {
    // An IPv4 address sits in the last four bytes behind ff ff, so addresses from either family
    // and rows from either file compare by plain equality.
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint &) const = default;
};

std::optional<Endpoint> fromSockaddr(const sockaddr_storage &s) {
    Endpoint e;
    if (s.ss_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, &s, sizeof a);
        e.address[10] = e.address[11] = 0xff;
        std::memcpy(e.address.data() + 12, &a.sin_addr, 4);
        e.port = ntohs(a.sin_port);
        return e;
    }
    if (s.ss_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, &s, sizeof a);
        std::memcpy(e.address.data(), &a.sin6_addr, 16);
        e.port = ntohs(a.sin6_port);
        return e;
    }
    return std::nullopt;
}

// At most eight hex digits, so the value fits in 32 bits; either letter case is accepted.
std::optional<std::uint32_t> hexNumber(std::string_view s) {
    if (s.empty() || s.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

// "0100007F:D431" (tcp) or 32 hex digits and a port (tcp6). The kernel prints each 32-bit word of
// the address as the number its network-order bytes make in this machine's order, so copying the
// number back into memory gives the bytes again.
std::optional<Endpoint> fromRow(std::string_view text) {
    const auto colon = text.find(':');
    // The port must be exactly four hex digits, and the address 8 digits (tcp) or 32 (tcp6).
    if (colon == std::string_view::npos || text.size() - colon - 1 != 4) {
        return std::nullopt;
    }
    const std::string_view address = text.substr(0, colon);
    const auto port = hexNumber(text.substr(colon + 1));
    if (!port || (address.size() != 8 && address.size() != 32)) {
        return std::nullopt;
    }
    Endpoint e;
    e.port = static_cast<std::uint16_t>(*port);
    if (address.size() == 8) {
        const auto word = hexNumber(address);
        if (!word) {
            return std::nullopt;
        }
        e.address[10] = e.address[11] = 0xff;
        // Copies the number in host order: on a little-endian machine 0x0100007F is stored as 7F
        // 00 00 01, giving back the network-order bytes.
        std::memcpy(e.address.data() + 12, &*word, 4);
        return e;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto word = hexNumber(address.substr(i * 8, 8));
        if (!word) {
            return std::nullopt;
        }
        std::memcpy(e.address.data() + i * 4, &*word, 4);
    }
    return e;
}

// Ten digits summed in 64 bits cannot overflow, and anything above UINT32_MAX, such as
// "4294967296", is refused.
std::optional<uid_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

// A row's first fields: "sl" local remote st tx:rx tr:when retrnsmt uid timeout inode.
constexpr std::size_t kFields = 10;

// Runs of spaces and tabs count as one separator. Splitting stops after ten fields, so later
// fields go unread and a shorter line returns a count under ten.
std::size_t split(std::string_view line, std::array<std::string_view, kFields> &fields) {
    std::size_t n = 0;
    while (n < kFields) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const auto end = std::min(line.find_first_of(" \t"), line.size());
        fields[n++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    return n;
}

// Only a read that reaches end of file returns true. EINTR is retried, and any other error returns
// false. text is cleared only after open succeeds.
bool readFile(const char *path, std::string &text) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text.clear();
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            return n == 0;
        }
    }
}

} // namespace

std::optional<uid_t> ownerOf(std::string_view procNetTcpText, const sockaddr_storage &peer,
                             const sockaddr_storage &local) {
    const auto client = fromSockaddr(peer);
    const auto us = fromSockaddr(local);
    if (!client || !us) {
        return std::nullopt;
    }
    std::string_view rest = procNetTcpText;
    while (!rest.empty()) {
        // A last line without a newline is still read, and rest is emptied after it.
        const auto eol = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(std::min(eol + 1, rest.size()));
        std::array<std::string_view, kFields> f;
        if (split(line, f) < kFields) {
            continue;
        }
        const auto rowLocal = fromRow(f[1]);
        const auto rowRemote = fromRow(f[2]);
        if (!rowLocal || !rowRemote || *rowLocal != *client || *rowRemote != *us) {
            continue; // the header, another connection, or our own end of this one
        }
        if (f[9] == "0") {
            return std::nullopt; // closed by its program: no owner to speak of
        }
        // Field 7 is the uid; a malformed one gives none instead of moving on to later rows.
        return decimal(f[7]);
    }
    return std::nullopt;
}

std::optional<uid_t> ownerOfPeer(int fd) {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0) {
        return std::nullopt;
    }
    std::string text;
    // text is reused for both files. When tcp cannot be read or yields no owner, tcp6 is tried,
    // and none is returned only after both fail.
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (readFile(path, text)) {
            if (const auto owner = ownerOf(text, peer, local)) {
                return owner;
            }
        }
    }
    return std::nullopt;
}

} // namespace PeerOwner
