#pragma once
// Who holds the other end of a TCP connection made on this machine. The kernel records the user of
// every socket, so a listener on a loopback address can tell the connections of its own user's
// programs from another user's before it reads a byte of them. Two sources: the kernel's socket
// diagnostics (netlink), asked for the one socket, and the connection tables /proc/net/tcp and
// /proc/net/tcp6 read as text where netlink is not to be had.

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace quarlo::platform {

// The two addresses of a connected socket as its own side sees them (IPv4 or IPv6).
struct TcpEnds {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// The ends of the connected socket `handle`; false (errno set) when they cannot be read or are
// neither IPv4 nor IPv6.
bool ReadTcpEnds(int handle, TcpEnds* ends);

// The user of the socket whose own address is `ends.peer` and whose peer is `ends.local`: the
// other end of the connection `ends` describes, matched on all four of address and port. nullopt
// when the source cannot answer, or no program holds that socket any more (it was closed, or
// only the kernel's record of a closed connection is left).
std::optional<uid_t> PeerOwnerBySocketDiagnostics(const TcpEnds& ends);
std::optional<uid_t> PeerOwnerByConnectionTable(const TcpEnds& ends);
// The same from the text of one connection table, in the format of /proc/net/tcp (IPv4 ends) or
// /proc/net/tcp6 (IPv6 ends).
std::optional<uid_t> PeerOwnerInConnectionTable(const std::string& table, const TcpEnds& ends);

// Whether the system offers either source at all; found out on the first call, once per process.
bool PeerOwnerLookupAvailable();
// The user of the other end of the connected socket `handle`: the socket diagnostics, then the
// connection table. nullopt when neither finds it.
std::optional<uid_t> LoopbackPeerOwner(int handle);

}  // namespace quarlo::platform
