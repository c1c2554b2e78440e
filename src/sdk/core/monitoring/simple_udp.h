#pragma once
// A fire-and-forget datagram client for the monitoring agent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/udp_socket.h"

namespace Zyl::Net {

class SimpleUDP {
 public:
  // The host is an IPv4 or IPv6 literal or a name (its first datagram address is used).
  SimpleUDP(const std::string& host, uint16_t port, size_t sendBufferSize = 8192,
            size_t receiveBufferSize = 8192, bool nonBlocking = true);

  bool Connect(const std::string& address, uint16_t port);
  // Connects first when not connected; the result of the send is not looked at.
  void Send(const uint8_t* data, size_t length);

  bool IsConnected() const { return connected_.load(); }
  const std::string& HostAddress() const { return hostAddress_; }

 private:
  quarlo::platform::AddressFamily family_ = quarlo::platform::AddressFamily::IPv4;
  std::atomic<bool> connected_{false};
  std::unique_ptr<quarlo::platform::UdpSocket> socket_;
  uint16_t port_;
  std::string hostAddress_;
};

}  // namespace Zyl::Net
