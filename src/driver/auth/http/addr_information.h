#pragma once
// The passive stream addresses of 127.0.0.1 and one port, as the system's look-up returns them.

#include <netdb.h>

#include <string>

class AddrInformation {
 public:
  // std::runtime_error "Unable to get address information." when the look-up fails.
  explicit AddrInformation(const std::string& port);
  ~AddrInformation();
  AddrInformation(const AddrInformation&) = delete;
  AddrInformation& operator=(const AddrInformation&) = delete;

  const addrinfo* First() const { return list; }

 private:
  addrinfo* list = nullptr;
};
