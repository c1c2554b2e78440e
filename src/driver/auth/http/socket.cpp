/*
 * Wraps one socket descriptor that the object owns and closes when destroyed. A listening socket
 * goes through PrepareListenSocket, then Register, then Accept; the raw handle Accept returns
 * belongs to the caller until another Socket adopts it. Preparing and accepting leave their errno
 * in lastError, which the web server uses to choose between retrying, pausing and giving up.
 */
#include "driver/auth/http/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "driver/auth/http/addr_information.h"
#include "driver/auth/http/selector.h"
#include "driver/zyl_logger.h"

Socket::~Socket() {
  LOG_MSG("Log enter.");
  Close();
}

void Socket::PrepareListenSocket(const std::string& port, const std::string& host) {
  LOG_MSG("Log enter.");
  lastError = 0;
  const AddrInformation addresses(host, port);
  for (const addrinfo* entry = addresses.First(); entry != nullptr; entry = entry->ai_next) {
    // Overwrites the handle, so the socket must hold none when PrepareListenSocket is called.
    handle = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (handle < 0) {
      lastError = errno;
      continue;
    }
    if (!SetReusable()) {
      lastError = errno;
      Close();
      throw std::runtime_error("Unable to reuse the address.");
    }
    if (Bind(entry->ai_addr, entry->ai_addrlen) == 0) break;
    // Saved before Close, whose own calls may change errno; PrepareSockets tells a taken port from
    // a missing IPv6 loopback by it.
    lastError = errno;
    Close();
  }
  if (!IsValid()) throw std::runtime_error("Can not start listening on port: " + port);
  if (!SetNonBlocking()) {
    lastError = errno;
    Close();
    throw std::runtime_error("Unable to set socket to non-blocking mode.");
  }
  // The system's longest accept queue: a flood of connections another local user makes and drops
  // must not fill it before the browser's connection comes.
  if (Listen(SOMAXCONN) != 0) {
    lastError = errno;
    Close();
    throw std::runtime_error("Can not start listening on port: " + port);
  }
}

bool Socket::SetReusable() {
  LOG_MSG("Log enter.");
  // Must be set before bind: it lets a port be taken again while old connections on it linger in
  // TIME_WAIT.
  const int32_t on = 1;
  return setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

int Socket::Bind(const sockaddr* address, socklen_t length) {
  LOG_MSG("Log enter.");
  return bind(handle, address, length);
}

bool Socket::SetNonBlocking() {
  LOG_MSG("Log enter.");
  const int flags = fcntl(handle, F_GETFL);
  return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Socket::Listen(int backlog) {
  LOG_MSG("Log enter.");
  return listen(handle, backlog);
}

int Socket::Accept() {
  LOG_MSG("Log enter.");
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  // Linux does not pass the listening socket's O_NONBLOCK on: asked for here.
  const int accepted =
      accept4(handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  lastError = accepted < 0 ? errno : 0;
  return accepted;
}

void Socket::Register(Selector& selector) const {
  LOG_MSG("Log enter.");
  selector.Register(handle);
}

// Gives the real port once bound, also when "0" was asked for; 0 when it cannot be read.
uint16_t Socket::GetListenPort() const {
  LOG_MSG("Log enter.");
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  uint16_t port = 0;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (local.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
  }
  LOG_MSG("Listen port:", port);
  return port;
}

ssize_t Socket::Send(const char* data, size_t length, int flags) {
  LOG_MSG("Log enter.");
  size_t total = 0;
  ssize_t last = 0;
  // Ends on 0, as when no bytes are left, or on -1, as when a non-blocking socket's send buffer is
  // full. A return below `length` therefore means that the rest was not sent.
  while ((last = send(handle, data + total, length - total, flags | MSG_NOSIGNAL)) > 0) {
    total += static_cast<size_t>(last);
  }
  return total != 0 ? static_cast<ssize_t>(total) : last;
}

bool Socket::Close() {
  LOG_MSG("Log enter.");
  if (handle < 0) return false;
  const int result = close(handle);
  // Forgotten at once, so that a second Close, such as the destructor's, cannot close a number the
  // system has since given to another file.
  handle = -1;
  return result == 0;
}

// `accepted` must not be the handle already held, which is closed first. Being noexcept, it leaves
// no gap in Serve between the arrival's Release and this socket owning the handle.
void Socket::Adopt(int accepted) noexcept {
  if (handle >= 0) close(handle);
  handle = accepted;
  lastError = 0;
}
