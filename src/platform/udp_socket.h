#pragma once
// A datagram socket for fire-and-forget sends (client-side monitoring), over POSIX sockets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarlo::platform {

enum class AddressFamily { IPv4, IPv6 };

// True when the text is a numeric address of that family.
bool IsAddressLiteral(const std::string& text, AddressFamily family);

// The first datagram address of a host name: its family and numeric text. False when the name
// does not resolve.
bool ResolveDatagramHost(const std::string& host, AddressFamily* family, std::string* address);

class UdpSocket {
 public:
  explicit UdpSocket(AddressFamily family);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  bool SetNonBlocking();
  bool SetSendBufferSize(int size);
  bool SetReceiveBufferSize(int size);
  // Fixes the peer of later sends; false when the address text is not of the socket's family.
  bool Connect(const std::string& address, uint16_t port);
  // One datagram to the connected peer; the number of bytes sent, or -1.
  long Send(const void* bytes, size_t length);

 private:
  AddressFamily family_;
  int fd_;
};

// The last socket error of the calling thread.
int LastSocketError();

}  // namespace quarlo::platform
