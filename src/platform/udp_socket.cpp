/*
 * Wraps a datagram socket and the address lookups that go with it. ResolveDatagramHost turns a
 * name into a family and numeric text, which fit the UdpSocket constructor and Connect; Send then
 * needs no address. A failed creation shows only as a negative descriptor, which the methods that
 * use the socket check first.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarlo::platform {

namespace {
int Domain(AddressFamily family) { return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET; }
}  // namespace

bool IsAddressLiteral(const std::string& text, AddressFamily family) {
  // Sized for the larger IPv6 address, so inet_pton can write either family into it.
  unsigned char buffer[sizeof(struct in6_addr)];
  return ::inet_pton(Domain(family), text.c_str(), buffer) == 1;
}

bool ResolveDatagramHost(const std::string& host, AddressFamily* family, std::string* address) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo could list the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  // Only the first result is used. NI_NUMERICHOST formats the address without a reverse lookup,
  // and the text is copied out before the list is freed.
  bool found = ::getnameinfo(results->ai_addr, results->ai_addrlen, text, sizeof(text), nullptr, 0,
                             NI_NUMERICHOST) == 0;
  if (found) {
    *family = results->ai_family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
    *address = text;
  }
  ::freeaddrinfo(results);
  return found;
}

UdpSocket::UdpSocket(AddressFamily family)
    : family_(family), fd_(::socket(Domain(family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)) {}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::SetNonBlocking() {
  if (fd_ < 0) return false;
  // The current flags are read first because F_SETFL replaces them all.
  int flags = ::fcntl(fd_, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool UdpSocket::SetSendBufferSize(int size) {
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) == 0;
}

bool UdpSocket::SetReceiveBufferSize(int size) {
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0;
}

bool UdpSocket::Connect(const std::string& address, uint16_t port) {
  if (fd_ < 0) return false;
  if (family_ == AddressFamily::IPv6) {
    struct sockaddr_in6 peer {};
    peer.sin6_family = AF_INET6;
    // Network byte order puts the high byte first: port 8125 (0x1FBD) is stored as 1F BD.
    peer.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr) != 1) return false;
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
  }
  struct sockaddr_in peer {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

long UdpSocket::Send(const void* bytes, size_t length) {
  if (fd_ < 0) return -1;
  // MSG_NOSIGNAL: a send never raises SIGPIPE in the host process.
  return static_cast<long>(::send(fd_, bytes, length, MSG_NOSIGNAL));
}

// Read this right after the failed call, since a later library call may overwrite errno.
int LastSocketError() { return errno; }

}  // namespace quarlo::platform
