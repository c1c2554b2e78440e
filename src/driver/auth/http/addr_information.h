#pragma once
// The passive stream addresses of one numeric loopback host and one port, as the system's look-up
// returns them.

#include <netdb.h>

#include <string>

inline constexpr char kLoopbackIpv4[] = "127.0.0.1";
inline constexpr char kLoopbackIpv6[] = "::1";

class AddrInformation {
 public:
  // std::runtime_error "Unable to get address information." when the look-up fails.
  AddrInformation(const std::string& host, const std::string& port);
  ~AddrInformation();
  AddrInformation(const AddrInformation&) = delete;
  AddrInformation& operator=(const AddrInformation&) = delete;

  const addrinfo* First() const { return list; }

 private:
  addrinfo* list = nullptr;
};
