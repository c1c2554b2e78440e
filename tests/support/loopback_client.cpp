#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace quarlo::testing {

namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket of the numeric `address`'s family, connected or bound (and listening) to it; -1 when
// that fails.
int LoopbackSocket(const std::string& address, uint16_t port, bool listening) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ready =
      fd >= 0 && (listening ? bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 4) == 0
                            : connect(fd, found->ai_addr, found->ai_addrlen) == 0);
  freeaddrinfo(found);
  if (!ready && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Whether 127.0.0.1 on `port` can be bound now (the socket is closed again at once).
bool Ipv4LoopbackPortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const bool free =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// Offers the ports below the range the kernel hands to port-0 binds and outgoing connections
// (and above the privileged ones), from a start of our own so that tests running at once look at
// different ports first, until `take` keeps one. A port there that is free stays free until a
// test binds it itself: no connection of another test can be given it meanwhile.
template <typename Take>
bool OfferPortsBelowEphemeralRange(Take take) {
  int ephemeralLow = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &ephemeralLow) != 1) ephemeralLow = 32768;
    std::fclose(range);
  }
  const int low = std::max(1024, ephemeralLow / 2);
  const int count = ephemeralLow - low;
  if (count <= 0) return false;
  const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(count));
  for (int step = 0; step < count; ++step) {
    if (take(static_cast<uint16_t>(low + (start + step) % count))) return true;
  }
  return false;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes; false when `limitSeconds` passed without a byte.
bool ReadUntilClosed(int fd, std::string& answer, int limitSeconds) {
  timeval limit{limitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char buffer[4096];
  ssize_t n = 0;
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  return n == 0;
}

}  // namespace

LoopbackExchange ExchangeWithLoopback(uint16_t port, const std::string& request, int limitSeconds,
                                      const std::string& address) {
  LoopbackExchange exchange;
  const int fd = LoopbackSocket(address, port, false);
  if (fd < 0) return exchange;
  exchange.connected = true;
  SendAll(fd, request);
  exchange.closedByListener = ReadUntilClosed(fd, exchange.answer, limitSeconds);
  close(fd);
  return exchange;
}

LoopbackExchange TrickleToLoopback(uint16_t port, const std::string& request,
                                   std::chrono::seconds limit) {
  LoopbackExchange exchange;
  const int fd = LoopbackSocket("127.0.0.1", port, false);
  if (fd < 0) return exchange;
  exchange.connected = true;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool sending = SendAll(fd, request);
  // The half-second pause is the poll's wait for the listener's answer or close.
  while (sending && std::chrono::steady_clock::now() < end) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 500) != 0) break;
    sending = SendAll(fd, "a");
  }
  exchange.closedByListener = ReadUntilClosed(fd, exchange.answer, 1);
  close(fd);
  return exchange;
}

OpenLoopbackConnection::OpenLoopbackConnection(uint16_t port)
    : fd_(LoopbackSocket("127.0.0.1", port, false)) {}

OpenLoopbackConnection::~OpenLoopbackConnection() {
  if (fd_ >= 0) close(fd_);
}

bool OpenLoopbackConnection::Send(const std::string& bytes) {
  return fd_ >= 0 && SendAll(fd_, bytes);
}

bool OpenLoopbackConnection::WaitForClose(std::chrono::milliseconds limit) {
  if (fd_ < 0) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd entry{fd_, POLLIN, 0};
    // At least one look, so a limit of 0 still sees a close that already came.
    if (poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return true;  // closed, or reset
    answer_.append(buffer, static_cast<size_t>(n));
  }
}

uint16_t FreeLoopbackPort() {
  uint16_t found = 0;
  // A listener holds both loopback addresses of its port.
  const bool hostHasIpv6 = HostHasIpv6Loopback();
  OfferPortsBelowEphemeralRange([&](uint16_t port) {
    if (!Ipv4LoopbackPortFree(port)) return false;
    if (hostHasIpv6) {
      const int ipv6 = LoopbackSocket("::1", port, true);
      if (ipv6 < 0) return false;
      close(ipv6);
    }
    found = port;
    return true;
  });
  return found;
}

std::string FormPostRequest(uint16_t port, const std::string& body) {
  return "POST /quarlo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nOrigin: null\r\n\r\n" + body;
}

bool HostHasIpv6Loopback() { return HeldLoopbackAddress("::1", 0).Held(); }

HeldLoopbackAddress::HeldLoopbackAddress(const std::string& address, uint16_t port)
    : fd_(LoopbackSocket(address, port, true)) {
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
}

HeldLoopbackAddress::HeldLoopbackAddress(Ipv6Only) {
  OfferPortsBelowEphemeralRange([&](uint16_t port) {
    const int held = LoopbackSocket("::1", port, true);
    if (held < 0) return false;
    if (!Ipv4LoopbackPortFree(port)) {
      close(held);
      return false;
    }
    fd_ = held;
    port_ = port;
    return true;
  });
}

HeldLoopbackAddress::~HeldLoopbackAddress() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace quarlo::testing
