/*
 * Asks the system for addresses to listen on, for either IP version, and owns the returned list
 * until destruction.
 */
#include "driver/auth/http/addr_information.h"

#include <stdexcept>

#include "driver/zyl_logger.h"

AddrInformation::AddrInformation(const std::string& host, const std::string& port) {
  LOG_MSG("Log enter.");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICHOST a host name fails instead of starting a name look-up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  hints.ai_protocol = 0;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) {
    list = nullptr;
    throw std::runtime_error("Unable to get address information.");
  }
}

AddrInformation::~AddrInformation() {
  LOG_MSG("Log enter.");
  if (list != nullptr) freeaddrinfo(list);
}
