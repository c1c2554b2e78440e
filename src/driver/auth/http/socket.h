#pragma once
// One socket of the loopback listener (the listening one, or an accepted connection), and the
// stream buffer through which an accepted connection is read line by line.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <streambuf>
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
  // The accepted connection's handle (close-on-exec, blocking), or -1.
  int Accept();
  void Register(Selector& selector) const;
  uint16_t GetListenPort() const;
  // Sends all of `data` (never raising SIGPIPE); the total sent, or the last result when nothing
  // was sent.
  ssize_t Send(const char* data, size_t length, int flags);
  // Gathers what arrives within one second, or until `deadline` when that comes first, into
  // `buffer`, keeping its last byte free; the total, or the last result (0 or -1) when nothing
  // came.
  ssize_t Receive(char* buffer, size_t size,
                  std::chrono::steady_clock::time_point deadline =
                      std::chrono::steady_clock::time_point::max());
  bool Close();

  int Handle() const { return handle; }
  bool IsValid() const { return handle >= 0; }
  int LastError() const { return lastError; }

 private:
  int handle = -1;
  int lastError = 0;
};

// Reads an accepted connection through Socket::Receive, at most 2046 bytes per refill. The
// stream ends for good once more than 131072 bytes would have come through it, at `deadline`, or
// once `stop` is set: a client that trickles bytes holds the listener no longer than that.
class SocketStream : public std::streambuf {
 public:
  static constexpr int32_t kMaxStreamBytes = 0x20000;

  explicit SocketStream(
      Socket& socket,
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
      const std::atomic<bool>* stop = nullptr)
      : socket(socket), deadline(deadline), stop(stop) {}

 protected:
  int_type underflow() override;

 private:
  int32_t received = 0;
  char buffer[2048];
  Socket& socket;
  const std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* const stop;
};
