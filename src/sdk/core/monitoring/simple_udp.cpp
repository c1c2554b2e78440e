/*
 * Turns a host into a numeric address once, in the constructor, and opens a UDP socket of the
 * matching family. Connecting is put off until the first Send, which uses the stored address and
 * port. Failures while setting up are logged and not thrown, so a monitor can be built even when
 * its agent cannot be reached.
 */
#include "sdk/core/monitoring/simple_udp.h"

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Net {

namespace {
constexpr const char* kSimpleUdpTag = "SimpleUDP";
}

SimpleUDP::SimpleUDP(const std::string& host, uint16_t port, size_t sendBufferSize,
                     size_t receiveBufferSize, bool nonBlocking)
    : port_(port) {
  using quarlo::platform::AddressFamily;
  if (quarlo::platform::IsAddressLiteral(host, AddressFamily::IPv4)) {
    family_ = AddressFamily::IPv4;
    hostAddress_ = host;
  } else if (quarlo::platform::IsAddressLiteral(host, AddressFamily::IPv6)) {
    family_ = AddressFamily::IPv6;
    hostAddress_ = host;
  } else if (!quarlo::platform::ResolveDatagramHost(host, &family_, &hostAddress_)) {
    ZYL_LOGSTREAM(Error, kSimpleUdpTag,
                  "Can't retrieve a valid ip address based on provided host: " << host);
    // The socket below still needs a family, so an unresolved host falls back to IPv4 with an
    // empty address.
    family_ = AddressFamily::IPv4;
    hostAddress_.clear();
  }
  socket_ = std::make_unique<quarlo::platform::UdpSocket>(family_);
  if (nonBlocking) socket_->SetNonBlocking();
  // A size of 0 leaves the system's own buffer size in place.
  if (sendBufferSize != 0 && !socket_->SetSendBufferSize(static_cast<int>(sendBufferSize))) {
    ZYL_LOGSTREAM(Warn, kSimpleUdpTag,
                  "Failed to set UDP send buffer size to "
                      << sendBufferSize << " for socket " << socket_->Descriptor()
                      << " error code: " << quarlo::platform::LastSocketError());
  }
  if (receiveBufferSize != 0 &&
      !socket_->SetReceiveBufferSize(static_cast<int>(receiveBufferSize))) {
    ZYL_LOGSTREAM(Warn, kSimpleUdpTag,
                  "Failed to set UDP receive buffer size to "
                      << receiveBufferSize << " for socket " << socket_->Descriptor()
                      << " error code: " << quarlo::platform::LastSocketError());
  }
}

bool SimpleUDP::Connect(const std::string& address, uint16_t port) {
  const bool connected = socket_->Connect(address, port);
  connected_.store(connected);
  return connected;
}

void SimpleUDP::Send(const uint8_t* data, size_t length) {
  // A failed connect leaves the flag false, so the next Send tries again.
  if (!connected_.load()) Connect(hostAddress_, port_);
  socket_->Send(data, length);
}

}  // namespace Zyl::Net
