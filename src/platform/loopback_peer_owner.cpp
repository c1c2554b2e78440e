#include "platform/loopback_peer_owner.h"

#include <fcntl.h>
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
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace quarlo::platform {
namespace {

// The tables of the calling thread's network namespace, where the listener's sockets are;
// /proc/net is those of the process's first thread.
constexpr const char* kIpv4Tables[] = {"/proc/thread-self/net/tcp", "/proc/net/tcp"};
constexpr const char* kIpv6Tables[] = {"/proc/thread-self/net/tcp6", "/proc/net/tcp6"};
// The kernel answers a single-socket query while the request is sent; this bounds the wait all
// the same.
constexpr int kDiagnosticsReplyMilliseconds = 1000;

// One end: the address bytes in network order (4 of them for IPv4) and the port in host order.
// A v4-mapped IPv6 address is kept as the IPv4 one it maps.
struct Endpoint {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;

  bool operator==(const Endpoint& other) const {
    return family == other.family && address == other.address && port == other.port;
  }
};

std::size_t AddressBytes(int family) { return family == AF_INET ? 4 : 16; }

Endpoint MakeEndpoint(int family, const unsigned char* address, uint16_t port) {
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  Endpoint end;
  end.port = port;
  if (family == AF_INET6 && std::memcmp(address, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
    end.family = AF_INET;
    std::memcpy(end.address.data(), address + sizeof(kMappedPrefix), 4);
    return end;
  }
  end.family = family;
  std::memcpy(end.address.data(), address, AddressBytes(family));
  return end;
}

std::optional<Endpoint> EndpointOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &storage, sizeof(v4));
    return MakeEndpoint(AF_INET, reinterpret_cast<const unsigned char*>(&v4.sin_addr),
                        ntohs(v4.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &storage, sizeof(v6));
    return MakeEndpoint(AF_INET6, v6.sin6_addr.s6_addr, ntohs(v6.sin6_port));
  }
  return std::nullopt;
}

// The other end of a connection: its own address is our peer, its remote one is us.
struct PeerSocket {
  Endpoint own;
  Endpoint remote;
};

std::optional<PeerSocket> PeerSocketOf(const TcpEnds& ends) {
  const std::optional<Endpoint> local = EndpointOf(ends.local);
  const std::optional<Endpoint> peer = EndpointOf(ends.peer);
  if (!local || !peer || local->family != peer->family) return std::nullopt;
  return PeerSocket{*peer, *local};
}

// A socket the kernel still keeps after its program closed it (a time-wait record, or one being
// shut down) has no inode: no program holds it, so it has no owner to go by.
bool HeldByAProgram(unsigned long long inode) { return inode != 0; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Handle() const { return fd_; }

 private:
  int fd_;
};

int OpenDiagnosticsSocket() {
  return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

// "0100007F:1F90" as the table writes an end: each 32-bit word of the address as the kernel holds
// it in memory, in hexadecimal (8 digits for IPv4, 32 for IPv6), then the port.
std::optional<Endpoint> ParseTableEndpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != 8 && colon != 32) return std::nullopt;
  const int family = colon == 8 ? AF_INET : AF_INET6;
  std::array<unsigned char, 16> address{};
  for (std::size_t word = 0; word < colon / 8; ++word) {
    uint32_t value = 0;
    const char* first = text.data() + word * 8;
    const auto [last, error] = std::from_chars(first, first + 8, value, 16);
    if (error != std::errc() || last != first + 8) return std::nullopt;
    std::memcpy(address.data() + word * 4, &value, sizeof(value));
  }
  uint16_t port = 0;
  const std::string_view digits = text.substr(colon + 1);
  const auto [last, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  if (error != std::errc() || last != digits.data() + digits.size()) return std::nullopt;
  return MakeEndpoint(family, address.data(), port);
}

// The fields of a table row up to `count` of them.
std::size_t SplitFields(std::string_view line, std::string_view* fields, std::size_t count) {
  std::size_t found = 0;
  std::size_t at = 0;
  while (at < line.size() && found < count) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields[found++] = line.substr(start, at - start);
  }
  return found;
}

template <class Number>
bool ParseDecimal(std::string_view text, Number* value) {
  const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && last == text.data() + text.size();
}

// Hands each row of the first of `paths` that opens to `row`, the heading skipped, as the text
// comes, until `row` says it needs no more; none where no path opens. The kernel writes the table
// a page per read while a flood may add rows faster than that: a look-up that has found every
// socket it asks about stops there.
template <std::size_t N, class Row>
void ReadTableRows(const char* const (&paths)[N], Row&& row) {
  for (const char* path : paths) {
    const Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.Handle() < 0) continue;
    std::string pending;
    bool heading = true;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(file.Handle(), chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      // The end, or a failure part way: the rows not read name nobody.
      if (got <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end = pending.find('\n'); end != std::string::npos;
           end = pending.find('\n', start)) {
        const std::string_view line(pending.data() + start, end - start);
        start = end + 1;
        if (heading) {
          heading = false;
        } else if (!row(line)) {
          return;
        }
      }
      pending.erase(0, start);
    }
  }
}

// The rows of one connection table matched against the other ends of some of `ends` (those at
// `asked`), row by row: the first row of a socket decides it.
class TableMatch {
 public:
  TableMatch(const std::vector<TcpEnds>& ends, const std::vector<std::size_t>& asked)
      : owners_(ends.size()) {
    for (const std::size_t index : asked) {
      if (const std::optional<PeerSocket> peer = PeerSocketOf(ends[index])) {
        wanted_.emplace(peer->own.port, std::make_pair(*peer, index));
      } else {
        unmatched_.push_back(index);
      }
    }
  }

  // One row, without its line feed; false once every socket asked about is decided.
  bool Row(std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    constexpr std::size_t kOwnEnd = 1, kRemoteEnd = 2, kUser = 7, kInode = 9, kFields = 10;
    std::string_view fields[kFields];
    // The own port first: most rows are no socket asked about.
    if (SplitFields(line, fields, kOwnEnd + 1) < kOwnEnd + 1) return !Done();
    const std::optional<Endpoint> own = ParseTableEndpoint(fields[kOwnEnd]);
    if (!own) return !Done();
    const auto [first, last] = wanted_.equal_range(own->port);
    if (first == last) return !Done();
    if (SplitFields(line, fields, kFields) < kFields) return !Done();
    const std::optional<Endpoint> remote = ParseTableEndpoint(fields[kRemoteEnd]);
    if (!remote) return !Done();
    for (auto match = first; match != last; ++match) {
      const PeerSocket& peer = match->second.first;
      if (!(peer.own == *own) || !(peer.remote == *remote)) continue;
      unsigned long long inode = 0;
      uid_t user = 0;
      if (ParseDecimal(fields[kInode], &inode) && ParseDecimal(fields[kUser], &user) &&
          HeldByAProgram(inode)) {
        owners_[match->second.second] = user;
      }
      wanted_.erase(match);
      break;
    }
    return !Done();
  }

  bool Done() const { return wanted_.empty(); }
  // One entry for each of `ends`; nullopt for those not asked about, without a row or whose row
  // names no program.
  const std::vector<std::optional<uid_t>>& Owners() const { return owners_; }
  // Those asked about that no row matched.
  std::vector<std::size_t> Unmatched() const {
    std::vector<std::size_t> left = unmatched_;
    for (const auto& entry : wanted_) left.push_back(entry.second.second);
    return left;
  }

 private:
  // The sockets not yet decided, by their own port, the first field a row is matched on.
  std::unordered_multimap<uint16_t, std::pair<PeerSocket, std::size_t>> wanted_;
  std::vector<std::size_t> unmatched_;
  std::vector<std::optional<uid_t>> owners_;
};

// Whether the socket diagnostics find this process's own end of a fresh loopback connection and
// name this process's user: then they answer for every connection.
std::optional<bool> DiagnosticsFindOwnConnection() {
  const Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Descriptor client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.Handle() < 0 || client.Handle() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener.Handle(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener.Handle(), 1) != 0 ||
      getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(client.Handle(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return std::nullopt;
  }
  const Descriptor accepted(accept4(listener.Handle(), nullptr, nullptr, SOCK_CLOEXEC));
  TcpEnds ends;
  if (accepted.Handle() < 0 || !ReadTcpEnds(accepted.Handle(), &ends)) return std::nullopt;
  const DiagnosticsAnswer answer = AskSocketDiagnostics(ends);
  return answer.answered && answer.owner == geteuid();
}

PeerOwnerSource FindPeerOwnerSource(bool* settled) {
  const std::optional<bool> diagnostics = DiagnosticsFindOwnConnection();
  // Without a loopback connection to try (descriptors short for a moment), only this once.
  *settled = diagnostics.has_value();
  if (diagnostics.value_or(false)) return PeerOwnerSource::kSocketDiagnostics;
  if (!diagnostics && Descriptor(OpenDiagnosticsSocket()).Handle() >= 0) {
    return PeerOwnerSource::kSocketDiagnostics;
  }
  for (const char* path : kIpv4Tables) {
    if (access(path, R_OK) == 0) return PeerOwnerSource::kConnectionTable;
  }
  return PeerOwnerSource::kNone;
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

DiagnosticsAnswer AskSocketDiagnostics(const TcpEnds& ends) {
  const std::optional<PeerSocket> wanted = PeerSocketOf(ends);
  if (!wanted) return {};
  const Descriptor netlink(OpenDiagnosticsSocket());
  if (netlink.Handle() < 0) return {};

  // Asked in the family of the connection's addresses; the peer's socket may be an IPv6 one
  // connected to the IPv4 address, which the kernel finds all the same.
  const int family = wanted->own.family;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(wanted->own.port);
  request.body.id.idiag_dport = htons(wanted->remote.port);
  std::memcpy(request.body.id.idiag_src, wanted->own.address.data(), AddressBytes(family));
  std::memcpy(request.body.id.idiag_dst, wanted->remote.address.data(), AddressBytes(family));
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.Handle(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(request))) {
    return {};
  }
  pollfd ready{netlink.Handle(), POLLIN, 0};
  if (poll(&ready, 1, kDiagnosticsReplyMilliseconds) != 1) return {};
  char reply[8192];
  const ssize_t got = recv(netlink.Handle(), reply, sizeof(reply), MSG_DONTWAIT);
  if (got <= 0) return {};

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
      if (length < sizeof(failure)) return {};
      std::memcpy(&failure, data, sizeof(failure));
      // No such socket: the peer is gone. Any other refusal is no answer.
      if (failure.error == -ENOENT) return {true, std::nullopt};
      errno = -failure.error;
      return {};
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || length < sizeof(inet_diag_msg)) continue;
    inet_diag_msg found{};
    std::memcpy(&found, data, sizeof(found));
    if (found.idiag_family != AF_INET && found.idiag_family != AF_INET6) continue;
    const auto* src = reinterpret_cast<const unsigned char*>(found.id.idiag_src);
    const auto* dst = reinterpret_cast<const unsigned char*>(found.id.idiag_dst);
    const Endpoint own = MakeEndpoint(found.idiag_family, src, ntohs(found.id.idiag_sport));
    const Endpoint remote = MakeEndpoint(found.idiag_family, dst, ntohs(found.id.idiag_dport));
    if (!(own == wanted->own) || !(remote == wanted->remote)) continue;
    if (!HeldByAProgram(found.idiag_inode)) return {true, std::nullopt};
    return {true, static_cast<uid_t>(found.idiag_uid)};
  }
  // An answer without that socket.
  return {true, std::nullopt};
}

std::vector<std::optional<uid_t>> PeerOwnersInConnectionTable(const std::string& table,
                                                              const std::vector<TcpEnds>& ends) {
  std::vector<std::size_t> all(ends.size());
  for (std::size_t index = 0; index < ends.size(); ++index) all[index] = index;
  TableMatch match(ends, all);
  std::size_t start = table.find('\n');  // past the heading
  while (!match.Done() && start != std::string::npos && start < table.size()) {
    ++start;
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    match.Row(std::string_view(table).substr(start, end - start));
    start = end;
  }
  return match.Owners();
}

std::vector<std::optional<uid_t>> PeerOwnersByConnectionTables(const std::vector<TcpEnds>& ends) {
  std::vector<std::optional<uid_t>> owners(ends.size());
  // The peers of IPv4 connections are in the IPv4 table, or in the IPv6 one as IPv6 sockets with
  // v4-mapped addresses; IPv6 ones in the IPv6 table only. A socket is in one table: those whose
  // row the IPv4 table holds are not looked for again.
  std::vector<std::size_t> ipv4;
  std::vector<std::size_t> ipv6;
  for (std::size_t index = 0; index < ends.size(); ++index) {
    (ends[index].local.ss_family == AF_INET ? ipv4 : ipv6).push_back(index);
  }
  if (!ipv4.empty()) {
    TableMatch match(ends, ipv4);
    ReadTableRows(kIpv4Tables, [&](std::string_view row) { return match.Row(row); });
    owners = match.Owners();
    for (const std::size_t index : match.Unmatched()) ipv6.push_back(index);
  }
  if (!ipv6.empty()) {
    TableMatch match(ends, ipv6);
    ReadTableRows(kIpv6Tables, [&](std::string_view row) { return match.Row(row); });
    const std::vector<std::optional<uid_t>> found = match.Owners();
    for (const std::size_t index : ipv6) owners[index] = found[index];
  }
  return owners;
}

PeerOwnerSource SystemPeerOwnerSource() {
  static std::mutex mutex;
  static std::optional<PeerOwnerSource> settledSource;
  const std::lock_guard<std::mutex> lock(mutex);
  if (settledSource) return *settledSource;
  const int saved = errno;
  bool settled = false;
  const PeerOwnerSource source = FindPeerOwnerSource(&settled);
  if (settled) settledSource = source;
  errno = saved;
  return source;
}

std::vector<std::optional<uid_t>> LoopbackPeerOwners(const std::vector<int>& handles) {
  const PeerOwnerSource source = SystemPeerOwnerSource();
  std::vector<std::optional<uid_t>> owners(handles.size());
  std::vector<TcpEnds> unanswered;
  std::vector<std::size_t> unansweredAt;
  for (std::size_t index = 0; index < handles.size(); ++index) {
    TcpEnds ends;
    // Ends that cannot be read: a connection already reset, whose peer is gone.
    if (!ReadTcpEnds(handles[index], &ends)) continue;
    if (source == PeerOwnerSource::kSocketDiagnostics) {
      const DiagnosticsAnswer answer = AskSocketDiagnostics(ends);
      if (answer.answered) {
        owners[index] = answer.owner;
        continue;
      }
    }
    unanswered.push_back(ends);
    unansweredAt.push_back(index);
  }
  if (unanswered.empty()) return owners;
  const std::vector<std::optional<uid_t>> found = PeerOwnersByConnectionTables(unanswered);
  for (std::size_t i = 0; i < found.size(); ++i) owners[unansweredAt[i]] = found[i];
  return owners;
}

}  // namespace quarlo::platform
