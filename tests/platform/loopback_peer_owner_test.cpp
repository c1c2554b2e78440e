// The owner of the other end of a loopback connection: both sources over real connections of this
// user and of another one, IPv4, IPv6 and dual-stack, and the connection table's match on all four
// of address and port.
#include "platform/loopback_peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_client.h"
#include "support/other_user_child.h"

namespace quarlo::platform {
namespace {

using quarlo::testing::kOtherUser;
using quarlo::testing::OtherUserChild;

sockaddr_storage LoopbackAddress(int family, uint16_t port) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&storage, &v4, sizeof(v4));
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    std::memcpy(&storage, &v6, sizeof(v6));
  }
  return storage;
}

socklen_t LengthOf(int family) {
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

uint16_t PortOf(int handle) {
  sockaddr_storage own{};
  socklen_t length = sizeof(own);
  getsockname(handle, reinterpret_cast<sockaddr*>(&own), &length);
  return own.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&own)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&own)->sin6_port);
}

uint16_t PeerPortOf(int handle) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length);
  return peer.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
}

// How a client reaches a listener: IPv4 or IPv6, or an IPv6 socket connected to the v4-mapped
// address of an IPv4 listener (a dual-stack client).
struct ClientForm {
  const char* name;
  int listenerFamily;
  int clientFamily;
};
constexpr ClientForm kClientForms[] = {
    {"IPv4", AF_INET, AF_INET},
    {"IPv6", AF_INET6, AF_INET6},
    {"dual-stack", AF_INET, AF_INET6},
};

// The address `form`'s client connects to for a listener at `port`.
sockaddr_storage ClientTarget(const ClientForm& form, uint16_t port) {
  if (form.clientFamily == form.listenerFamily) return LoopbackAddress(form.listenerFamily, port);
  const sockaddr_in6 mapped = quarlo::testing::MappedLoopbackIpv4(port);
  sockaddr_storage storage{};
  std::memcpy(&storage, &mapped, sizeof(mapped));
  return storage;
}

// A connected client socket of `form`, or -1. System calls only: the other user's child runs it.
int ConnectClient(const ClientForm& form, uint16_t port) {
  const int client = socket(form.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage address = ClientTarget(form, port);
  if (client >= 0 && connect(client, reinterpret_cast<const sockaddr*>(&address),
                             LengthOf(form.clientFamily)) == 0) {
    return client;
  }
  if (client >= 0) close(client);
  return -1;
}

// A listening socket on the family's loopback address; invalid where the host has no such address.
class Listener {
 public:
  explicit Listener(int family) : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_storage address = LoopbackAddress(family, 0);
    if (fd_ >= 0 &&
        (bind(fd_, reinterpret_cast<const sockaddr*>(&address), LengthOf(family)) != 0 ||
         listen(fd_, 8) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  uint16_t Port() const { return PortOf(fd_); }
  int Accept() const { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_;
};

struct Owners {
  DiagnosticsAnswer diagnostics;
  std::optional<uid_t> table;
  std::optional<uid_t> either;
};

Owners OwnersOfPeer(int accepted) {
  TcpEnds ends;
  EXPECT_TRUE(ReadTcpEnds(accepted, &ends));
  return {AskSocketDiagnostics(ends), PeerOwnersByConnectionTables({ends}).at(0),
          LoopbackPeerOwners({accepted}).at(0)};
}

void ExpectOwner(const Owners& owners, std::optional<uid_t> expected, const std::string& what) {
  EXPECT_TRUE(owners.diagnostics.answered) << what << ": socket diagnostics";
  EXPECT_EQ(owners.diagnostics.owner, expected) << what << ": socket diagnostics";
  EXPECT_EQ(owners.table, expected) << what << ": connection table";
  EXPECT_EQ(owners.either, expected) << what;
}

TEST(LoopbackPeerOwner, BothSourcesNameTheUserOfEachConnectionsOtherEnd) {
  ASSERT_EQ(SystemPeerOwnerSource(), PeerOwnerSource::kSocketDiagnostics);
  for (const ClientForm& form : kClientForms) {
    const std::string name = form.name;
    const Listener listener(form.listenerFamily);
    ASSERT_TRUE(listener.Valid() || form.listenerFamily == AF_INET6) << "127.0.0.1 cannot be bound";
    if (!listener.Valid()) {
      RecordProperty("skipped", "IPv6: this host has no ::1");
      continue;
    }
    // Another user's connection to the same port, beside one of ours: each is told apart by its
    // own port alone.
    const uint16_t port = listener.Port();
    OtherUserChild other([form, port](int report, int release) {
      const int client = ConnectClient(form, port);
      const uint16_t own = client >= 0 ? PortOf(client) : 0;
      if (write(report, &own, sizeof(own)) != sizeof(own)) return 1;
      char byte = 0;
      return read(release, &byte, 1) < 0 ? 1 : 0;  // holds the connection until released
    });
    const int ours = ConnectClient(form, port);
    ASSERT_GE(ours, 0) << name;
    // The two connections wait to be accepted in the order their connects came, which the two
    // programs do not fix: an accepted connection is told by its peer's port.
    int ourAccepted = listener.Accept();
    int otherAccepted = -1;
    if (PeerPortOf(ourAccepted) != PortOf(ours)) {
      otherAccepted = ourAccepted;
      ourAccepted = listener.Accept();
    }
    ASSERT_EQ(PeerPortOf(ourAccepted), PortOf(ours)) << name;
    ExpectOwner(OwnersOfPeer(ourAccepted), geteuid(), name + ", this user's connection");

    uint16_t otherPort = 0;
    if (!other.Started() ||
        !other.ReadReport(&otherPort, sizeof(otherPort), std::chrono::seconds(30))) {
      const int status = other.Finish();
      close(ours);
      close(ourAccepted);
      if (otherAccepted >= 0) close(otherAccepted);
      GTEST_SKIP() << "no connection of another user can be made here (status " << status << ")";
    }
    ASSERT_NE(otherPort, 0) << name;
    if (otherAccepted < 0) otherAccepted = listener.Accept();
    ASSERT_EQ(PeerPortOf(otherAccepted), otherPort) << name;
    ExpectOwner(OwnersOfPeer(otherAccepted), kOtherUser, name + ", another user's connection");

    // A closed other end: the kernel's record of it names no program, so no owner.
    EXPECT_EQ(other.Finish(), 0) << name;
    ExpectOwner(OwnersOfPeer(otherAccepted), std::nullopt, name + ", a closed other end");
    close(ours);
    ExpectOwner(OwnersOfPeer(ourAccepted), std::nullopt, name + ", our closed other end");
    close(ourAccepted);
    close(otherAccepted);
  }
}

// One batch of connections of every form, a closed one among them, asked of the tables together:
// each gets its own peer's owner, in the order asked, whichever table holds its peer.
TEST(LoopbackPeerOwner, OneBatchOfTheTablesAnswersEachFormInTheOrderAsked) {
  struct Connection {
    int client = -1;
    int accepted = -1;
  };
  std::vector<Connection> connections;
  std::vector<std::optional<uid_t>> expected;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const ClientForm& form : kClientForms) {
    // Two of each form, the second closed by its client before the look-up.
    for (const bool closed : {false, true}) {
      listeners.push_back(std::make_unique<Listener>(form.listenerFamily));
      if (!listeners.back()->Valid()) continue;  // no ::1 here
      Connection connection;
      connection.client = ConnectClient(form, listeners.back()->Port());
      ASSERT_GE(connection.client, 0) << form.name;
      connection.accepted = listeners.back()->Accept();
      ASSERT_GE(connection.accepted, 0) << form.name;
      if (closed) {
        close(connection.client);
        connection.client = -1;
      }
      connections.push_back(connection);
      expected.push_back(closed ? std::nullopt : std::optional<uid_t>(geteuid()));
    }
  }
  std::vector<TcpEnds> ends(connections.size());
  for (std::size_t i = 0; i < connections.size(); ++i) {
    ASSERT_TRUE(ReadTcpEnds(connections[i].accepted, &ends[i])) << i;
  }
  EXPECT_EQ(PeerOwnersByConnectionTables(ends), expected);
  for (const Connection& connection : connections) {
    if (connection.client >= 0) close(connection.client);
    close(connection.accepted);
  }
}

TcpEnds EndsOf(int family, uint16_t localPort, uint16_t peerPort) {
  TcpEnds ends;
  ends.local = LoopbackAddress(family, localPort);
  ends.peer = LoopbackAddress(family, peerPort);
  return ends;
}

std::optional<uid_t> PeerOwnerInConnectionTable(const std::string& table, const TcpEnds& ends) {
  return PeerOwnersInConnectionTable(table, {ends}).at(0);
}

TEST(LoopbackPeerOwner, TheTableIsMatchedOnAllFourOfAddressAndPort) {
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
    GTEST_SKIP() << "the rows are a little-endian host's";
  // The listener at port 7890 (1ED2), its peer at 50000 (C350).
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n";
  const std::string tail = " 00000000:00000000 00:00000000 00000000";
  const std::string ipv4 =
      head +
      // the listening socket, and the accepted one (ours: the ends the other way round)
      "   0: 0100007F:1ED2 00000000:0000 0A" + tail + "  1000        0 100 1 0\n" +
      "   1: 0100007F:1ED2 0100007F:C350 01" + tail + "  1000        0 101 1 0\n" +
      // the same ports from another address, and another port of ours
      "   2: 0200007F:C350 0100007F:1ED2 01" + tail + "  1001        0 102 1 0\n" +
      "   3: 0100007F:C350 0100007F:1ED3 01" + tail + "  1002        0 103 1 0\n" +
      "   4: 0100007F:C350 0100007F:1ED2 01" + tail + "  1003        0 104 1 0\n";
  EXPECT_EQ(PeerOwnerInConnectionTable(ipv4, EndsOf(AF_INET, 7890, 50000)), 1003u);
  EXPECT_EQ(PeerOwnerInConnectionTable(ipv4, EndsOf(AF_INET, 7890, 50001)), std::nullopt);
  // A kernel record without an inode (the program closed it): no owner, not its user 0.
  const std::string closed =
      head + "   0: 0100007F:C350 0100007F:1ED2 06" + tail + "     0        0 0 3 0\n";
  EXPECT_EQ(PeerOwnerInConnectionTable(closed, EndsOf(AF_INET, 7890, 50000)), std::nullopt);
  // A row cut short or with a field that is no number names nobody.
  const std::string broken = head + "   0: 0100007F:C350 0100007F:1ED2 01" + tail + "  10x3 0 5\n" +
                             "   1: 0100007F:C350 0100007F:1ED2\n";
  EXPECT_EQ(PeerOwnerInConnectionTable(broken, EndsOf(AF_INET, 7890, 50000)), std::nullopt);

  const std::string loopback6 = "00000000000000000000000001000000";
  const std::string other6 = "00000000000000000000000002000000";
  const std::string ipv6 = head + "   0: " + loopback6 + ":1ED2 " + loopback6 + ":C350 01" + tail +
                           "  1000 0 201 1 0\n" + "   1: " + other6 + ":C350 " + loopback6 +
                           ":1ED2 01" + tail + "  1001 0 202 1 0\n" + "   2: " + loopback6 +
                           ":C350 " + loopback6 + ":1ED2 01" + tail + "  1004 0 203 1 0\n";
  EXPECT_EQ(PeerOwnerInConnectionTable(ipv6, EndsOf(AF_INET6, 7890, 50000)), 1004u);
  // IPv4 ends never match an IPv6 row of ::1.
  EXPECT_EQ(PeerOwnerInConnectionTable(ipv6, EndsOf(AF_INET, 7890, 50000)), std::nullopt);

  // A dual-stack client's IPv6 socket, connected to ::ffff:127.0.0.1, is the peer of an IPv4
  // connection; its row holds the v4-mapped addresses.
  const std::string mapped6 = "0000000000000000FFFF00000100007F";
  const std::string dual = head + "   0: " + mapped6 + ":C350 " + mapped6 + ":1ED2 01" + tail +
                           "  1005 0 204 1 0\n" + "   1: " + mapped6 + ":C351 " + mapped6 +
                           ":1ED2 01" + tail + "  1006 0 205 1 0\n";
  EXPECT_EQ(PeerOwnerInConnectionTable(dual, EndsOf(AF_INET, 7890, 50000)), 1005u);
  // One pass answers for every connection asked about, in the order asked.
  const std::vector<std::optional<uid_t>> several = PeerOwnersInConnectionTable(
      dual,
      {EndsOf(AF_INET, 7890, 50001), EndsOf(AF_INET, 7890, 50002), EndsOf(AF_INET, 7890, 50000)});
  EXPECT_EQ(several, (std::vector<std::optional<uid_t>>{1006u, std::nullopt, 1005u}));
}

}  // namespace
}  // namespace quarlo::platform
