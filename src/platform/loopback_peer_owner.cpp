#include "platform/loopback_peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace quarlo::platform {
namespace {

constexpr char kIpv4Table[] = "/proc/net/tcp";
constexpr char kIpv6Table[] = "/proc/net/tcp6";
// The kernel answers a single-socket query while the request is sent; this bounds the wait all
// the same.
constexpr int kDiagnosticsReplyMilliseconds = 1000;

// One end: the address bytes in network order (4 of them for IPv4) and the port in host order.
struct Endpoint {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;

  bool operator==(const Endpoint& other) const {
    return family == other.family && address == other.address && port == other.port;
  }
};

std::optional<Endpoint> EndpointOf(const sockaddr_storage& storage) {
  Endpoint end;
  end.family = storage.ss_family;
  if (storage.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &storage, sizeof(v4));
    std::memcpy(end.address.data(), &v4.sin_addr, sizeof(v4.sin_addr));
    end.port = ntohs(v4.sin_port);
    return end;
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &storage, sizeof(v6));
    std::memcpy(end.address.data(), &v6.sin6_addr, sizeof(v6.sin6_addr));
    end.port = ntohs(v6.sin6_port);
    return end;
  }
  return std::nullopt;
}

std::size_t AddressBytes(int family) { return family == AF_INET ? 4 : 16; }

// A socket the kernel still keeps after its program closed it (a time-wait record, or one being
// shut down) has no inode: no program holds it, so it has no owner to go by.
bool HeldByAProgram(unsigned long long inode) { return inode != 0; }

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int Handle() const { return fd_; }

 private:
  int fd_;
};

bool SameIdentity(const inet_diag_sockid& id, const Endpoint& own, const Endpoint& remote) {
  const std::size_t bytes = AddressBytes(own.family);
  return ntohs(id.idiag_sport) == own.port && ntohs(id.idiag_dport) == remote.port &&
         std::memcmp(id.idiag_src, own.address.data(), bytes) == 0 &&
         std::memcmp(id.idiag_dst, remote.address.data(), bytes) == 0;
}

// "0100007F:1F90" as the table writes an end: each 32-bit word of the address as the kernel holds
// it in memory, in hexadecimal, then the port.
std::optional<Endpoint> ParseTableEndpoint(std::string_view text, int family) {
  const std::size_t colon = text.find(':');
  const std::size_t words = AddressBytes(family) / 4;
  if (colon != words * 8) return std::nullopt;
  Endpoint end;
  end.family = family;
  for (std::size_t word = 0; word < words; ++word) {
    uint32_t value = 0;
    const char* first = text.data() + word * 8;
    const auto [last, error] = std::from_chars(first, first + 8, value, 16);
    if (error != std::errc() || last != first + 8) return std::nullopt;
    std::memcpy(end.address.data() + word * 4, &value, sizeof(value));
  }
  const std::string_view port = text.substr(colon + 1);
  const auto [last, error] = std::from_chars(port.data(), port.data() + port.size(), end.port, 16);
  if (error != std::errc() || last != port.data() + port.size()) return std::nullopt;
  return end;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

template <class Number>
bool ParseDecimal(std::string_view text, Number* value) {
  const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && last == text.data() + text.size();
}

}  // namespace

bool ReadTcpEnds(int handle, TcpEnds* ends) {
  socklen_t length = sizeof(ends->local);
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&ends->local), &length) != 0) return false;
  length = sizeof(ends->peer);
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&ends->peer), &length) != 0) return false;
  const bool inet = ends->local.ss_family == AF_INET || ends->local.ss_family == AF_INET6;
  if (!inet || ends->peer.ss_family != ends->local.ss_family) {
    errno = EAFNOSUPPORT;
    return false;
  }
  return true;
}

std::optional<uid_t> PeerOwnerBySocketDiagnostics(const TcpEnds& ends) {
  const std::optional<Endpoint> local = EndpointOf(ends.local);
  const std::optional<Endpoint> peer = EndpointOf(ends.peer);
  if (!local || !peer || local->family != peer->family) return std::nullopt;
  const NetlinkSocket netlink;
  if (netlink.Handle() < 0) return std::nullopt;

  // The socket looked for is the peer's: its own address is our peer, its remote one is us.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<uint8_t>(local->family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(peer->port);
  request.body.id.idiag_dport = htons(local->port);
  std::memcpy(request.body.id.idiag_src, peer->address.data(), AddressBytes(peer->family));
  std::memcpy(request.body.id.idiag_dst, local->address.data(), AddressBytes(local->family));
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.Handle(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(request))) {
    return std::nullopt;
  }
  pollfd ready{netlink.Handle(), POLLIN, 0};
  if (poll(&ready, 1, kDiagnosticsReplyMilliseconds) != 1) return std::nullopt;
  char reply[8192];
  const ssize_t got = recv(netlink.Handle(), reply, sizeof(reply), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;

  const auto size = static_cast<std::size_t>(got);
  for (std::size_t offset = 0; offset + NLMSG_HDRLEN <= size;) {
    nlmsghdr header{};
    std::memcpy(&header, reply + offset, sizeof(header));
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset) break;
    const char* data = reply + offset + NLMSG_HDRLEN;
    const std::size_t length = header.nlmsg_len - NLMSG_HDRLEN;
    offset += NLMSG_ALIGN(header.nlmsg_len);
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr failure{};
      if (length >= sizeof(failure)) {
        std::memcpy(&failure, data, sizeof(failure));
        errno = -failure.error;
      }
      return std::nullopt;
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || length < sizeof(inet_diag_msg)) continue;
    inet_diag_msg found{};
    std::memcpy(&found, data, sizeof(found));
    if (found.idiag_family != local->family || !SameIdentity(found.id, *peer, *local)) continue;
    if (!HeldByAProgram(found.idiag_inode)) return std::nullopt;
    return static_cast<uid_t>(found.idiag_uid);
  }
  return std::nullopt;
}

std::optional<uid_t> PeerOwnerInConnectionTable(const std::string& table, const TcpEnds& ends) {
  const std::optional<Endpoint> local = EndpointOf(ends.local);
  const std::optional<Endpoint> peer = EndpointOf(ends.peer);
  if (!local || !peer || local->family != peer->family) return std::nullopt;
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  constexpr std::size_t kOwnEnd = 1, kRemoteEnd = 2, kUser = 7, kInode = 9;
  std::size_t start = table.find('\n');  // past the heading
  while (start != std::string::npos && start < table.size()) {
    ++start;
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::vector<std::string_view> fields =
        Fields(std::string_view(table).substr(start, end - start));
    start = end;
    if (fields.size() <= kInode) continue;
    const std::optional<Endpoint> own = ParseTableEndpoint(fields[kOwnEnd], local->family);
    const std::optional<Endpoint> remote = ParseTableEndpoint(fields[kRemoteEnd], local->family);
    if (!own || !remote || !(*own == *peer) || !(*remote == *local)) continue;
    unsigned long long inode = 0;
    uid_t user = 0;
    if (!ParseDecimal(fields[kInode], &inode) || !ParseDecimal(fields[kUser], &user)) {
      return std::nullopt;
    }
    if (!HeldByAProgram(inode)) return std::nullopt;
    return user;
  }
  return std::nullopt;
}

std::optional<uid_t> PeerOwnerByConnectionTable(const TcpEnds& ends) {
  std::ifstream file(ends.local.ss_family == AF_INET6 ? kIpv6Table : kIpv4Table);
  if (!file) return std::nullopt;
  const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return PeerOwnerInConnectionTable(table, ends);
}

bool PeerOwnerLookupAvailable() {
  static const bool available = [] {
    const int saved = errno;
    const NetlinkSocket netlink;
    const bool found = netlink.Handle() >= 0 || access(kIpv4Table, R_OK) == 0;
    errno = saved;
    return found;
  }();
  return available;
}

std::optional<uid_t> LoopbackPeerOwner(int handle) {
  TcpEnds ends;
  if (!ReadTcpEnds(handle, &ends)) return std::nullopt;
  if (const std::optional<uid_t> owner = PeerOwnerBySocketDiagnostics(ends)) return owner;
  return PeerOwnerByConnectionTable(ends);
}

}  // namespace quarlo::platform
