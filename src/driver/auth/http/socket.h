#pragma once
// One socket of the loopback listener: the listening one, or an accepted connection.

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "driver/auth/http/addr_information.h"

class Selector;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int handle) : handle(handle) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Listening and non-blocking on the numeric `host` and `port` ("0": a port the system picks).
  // std::runtime_error with the reason when a step fails; the socket is then closed and
  // LastError holds the failed call's errno.
  void PrepareListenSocket(const std::string& port, const std::string& host = kLoopbackIpv4);
  bool SetReusable();
  int Bind(const sockaddr* address, socklen_t length);
  bool SetNonBlocking();
  int Listen(int backlog);
  // The accepted connection's handle (close-on-exec, non-blocking), or -1 with LastError set.
  int Accept();
  void Register(Selector& selector) const;
  uint16_t GetListenPort() const;
  // Sends all of `data` (never raising SIGPIPE); the total sent, or the last result when nothing
  // was sent.
  ssize_t Send(const char* data, size_t length, int flags);
  bool Close();
  // Closes the socket held, if any, and takes `accepted` over.
  void Adopt(int accepted) noexcept;

  int Handle() const { return handle; }
  bool IsValid() const { return handle >= 0; }
  int LastError() const { return lastError; }

 private:
  int handle = -1;
  int lastError = 0;
};
