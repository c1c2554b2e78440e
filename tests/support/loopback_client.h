#pragma once
// The browser's side of a loopback connection in tests: sends bytes to 127.0.0.1 (or ::1) and
// reads the answer until the listener closes.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quarlo::testing {

struct LoopbackExchange {
  bool connected = false;
  std::string answer;
  // The listener closed the connection (after its answer, if any) before the client gave up.
  bool closedByListener = false;
};

// Connects, sends `request` whole, then reads until the peer closes (or `limitSeconds` pass
// without a byte, a generous ceiling).
LoopbackExchange ExchangeWithLoopback(uint16_t port, const std::string& request,
                                      int limitSeconds = 60,
                                      const std::string& address = "127.0.0.1");
// A client that never finishes its request: after `request` it sends one more header byte every
// half second until the listener answers or closes, or `limit` has passed.
LoopbackExchange TrickleToLoopback(uint16_t port, const std::string& request,
                                   std::chrono::seconds limit);
// A connection to 127.0.0.1 that the test drives step by step, as a stray local program would.
class OpenLoopbackConnection {
 public:
  explicit OpenLoopbackConnection(uint16_t port);
  ~OpenLoopbackConnection();
  OpenLoopbackConnection(const OpenLoopbackConnection&) = delete;
  OpenLoopbackConnection& operator=(const OpenLoopbackConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // False once the listener no longer takes bytes.
  bool Send(const std::string& bytes);
  // Waits up to `limit` for the listener to close the connection, gathering its answer; false
  // when it is still open then.
  bool WaitForClose(std::chrono::milliseconds limit);
  const std::string& Answer() const { return answer_; }

 private:
  int fd_ = -1;
  std::string answer_;
};

// ::ffff:127.0.0.1 at `port`: an IPv4 listener as a dual-stack client's IPv6 socket reaches it.
inline sockaddr_in6 MappedLoopbackIpv4(uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr.s6_addr[10] = 0xff;
  address.sin6_addr.s6_addr[11] = 0xff;
  address.sin6_addr.s6_addr[12] = 127;
  address.sin6_addr.s6_addr[15] = 1;
  return address;
}

// A port free on both loopback addresses a moment ago, from below the range the kernel hands to
// port-0 binds and outgoing connections, so that it stays free until the test binds it; 0 when
// none is.
uint16_t FreeLoopbackPort();
// The exact bytes a browser sends when it submits a form to http://127.0.0.1:<port>/quarlo.
std::string FormPostRequest(uint16_t port, const std::string& body);
// Whether ::1 can be bound here (a host without IPv6 loopback cannot).
bool HostHasIpv6Loopback();

// Another program's listening socket on `address` and `port` (0: any), held while this lives.
class HeldLoopbackAddress {
 public:
  HeldLoopbackAddress(const std::string& address, uint16_t port);
  // Holds [::1] alone, on a port whose 127.0.0.1 twin is free and, as FreeLoopbackPort's, below
  // the range the kernel hands out itself: no other test's socket can take the twin before the
  // code under test binds it there.
  struct Ipv6Only {};
  explicit HeldLoopbackAddress(Ipv6Only);
  ~HeldLoopbackAddress();
  HeldLoopbackAddress(const HeldLoopbackAddress&) = delete;
  HeldLoopbackAddress& operator=(const HeldLoopbackAddress&) = delete;

  bool Held() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace quarlo::testing
