#pragma once
// Who holds the other end of a TCP connection made on this machine. The kernel records the user of
// every socket, so a listener on a loopback address can tell the connections of its own user's
// programs from another user's before it reads a byte of them. Two sources: the kernel's socket
// diagnostics (netlink), asked for the one socket, and the connection tables /proc/net/tcp and
// /proc/net/tcp6 read as text where netlink is not to be had. Where the diagnostics answer, their
// answer is final: the tables can grow to tens of thousands of lines of closed connections that
// any local user can add, so they are read only on a system without the diagnostics, and then
// once for a whole batch of connections.
//
// An IPv6 socket connected to an IPv4 address (::ffff:127.0.0.1, as dual-stack clients reach an
// IPv4 listener) is the peer of an IPv4 connection: both sources describe it with v4-mapped IPv6
// addresses, which match the IPv4 ones.

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quarlo::platform {

// The two addresses of a connected socket as its own side sees them (IPv4 or IPv6).
struct TcpEnds {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// The ends of the connected socket `handle`; false (errno set) when they cannot be read or are
// neither IPv4 nor IPv6.
bool ReadTcpEnds(int handle, TcpEnds* ends);

// What the socket diagnostics said of the socket whose own address is `ends.peer` and whose peer
// is `ends.local`: the other end of the connection `ends` describes, matched on all four of
// address and port. `answered` false when the kernel could not be asked; else `owner` is its
// user, or nullopt when no program holds that socket any more (it was closed, or only the
// kernel's record of a closed connection is left).
struct DiagnosticsAnswer {
  bool answered = false;
  std::optional<uid_t> owner;
};
DiagnosticsAnswer AskSocketDiagnostics(const TcpEnds& ends);

// The users of the other ends of `ends`, one entry each, from the text of one connection table in
// the format of /proc/net/tcp or /proc/net/tcp6 (one pass over it for them all); nullopt where no
// row matches, or the row names no program.
std::vector<std::optional<uid_t>> PeerOwnersInConnectionTable(const std::string& table,
                                                              const std::vector<TcpEnds>& ends);
// The same from this system's tables, each read at most once and only as far as it takes to
// decide them all: the IPv6 table only for IPv6 connections and for IPv4 ones whose peer has no
// row in the IPv4 table.
std::vector<std::optional<uid_t>> PeerOwnersByConnectionTables(const std::vector<TcpEnds>& ends);

// Where this system names the owners of sockets; found out on the first call, once per process.
enum class PeerOwnerSource { kSocketDiagnostics, kConnectionTable, kNone };
PeerOwnerSource SystemPeerOwnerSource();

// The users of the other ends of the connected sockets `handles`, one entry each (nullopt: none
// found), asked together: each of the socket diagnostics where the system has them, the
// connection tables once for all the rest.
std::vector<std::optional<uid_t>> LoopbackPeerOwners(const std::vector<int>& handles);

}  // namespace quarlo::platform
