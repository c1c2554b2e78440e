#pragma once
// The browser's side of a loopback connection in tests: sends bytes to 127.0.0.1 and reads the
// answer until the listener closes.

#include <cstdint>
#include <string>

namespace quarlo::testing {

struct LoopbackExchange {
  bool connected = false;
  std::string answer;
};

// Connects, sends `request` whole, then reads until the peer closes (or `limitSeconds` pass
// without a byte, a generous ceiling).
LoopbackExchange ExchangeWithLoopback(uint16_t port, const std::string& request,
                                      int limitSeconds = 60);
// A port that was free a moment ago (bound to port 0 and released).
uint16_t FreeLoopbackPort();
// The exact bytes a browser sends when it submits a form to http://127.0.0.1:<port>/quarlo.
std::string FormPostRequest(uint16_t port, const std::string& body);

}  // namespace quarlo::testing
