#pragma once

#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>

// Which user owns the other end of a loopback TCP connection. The kernel lists every TCP socket of
// our network namespace with its owner in /proc/net/tcp (IPv4) and /proc/net/tcp6; the client's
// socket is the row whose local end is our peer and whose remote end is us.
namespace PeerOwner {

// The owner in one such file's text: the row whose local address and port equal peer's and whose
// remote address and port equal local's. An IPv4 address also matches its IPv4-mapped IPv6 form
// (a dual-stack client's socket is listed in tcp6). None when no live socket has that row: a
// socket its program has closed already is listed without an inode and, once in TIME_WAIT, with
// uid 0, so it says nothing about who sent what we are about to read.
std::optional<uid_t> ownerOf(std::string_view procNetTcpText, const sockaddr_storage &peer,
                             const sockaddr_storage &local);

// The owner of the other end of the connected socket fd, from /proc/net/tcp and then
// /proc/net/tcp6. None when the addresses or the files cannot be had, or no row matches.
std::optional<uid_t> ownerOfPeer(int fd);

} // namespace PeerOwner
