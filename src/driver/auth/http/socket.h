#pragma once
// One socket of the loopback listener (the listening one, or an accepted connection), and the
// stream buffer through which an accepted connection is read line by line.

#include <sys/socket.h>

#include <cstdint>
#include <streambuf>
#include <string>

class Selector;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int handle) : handle(handle) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Listening and non-blocking on 127.0.0.1 and `port` ("0": a port the system picks).
  // std::runtime_error with the reason when a step fails; the socket is then closed.
  void PrepareListenSocket(const std::string& port);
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
  // Gathers what arrives within one second into `buffer`, keeping its last byte free; the total,
  // or the last result (0 or -1) when nothing came.
  ssize_t Receive(char* buffer, size_t size);
  bool Close();

  int Handle() const { return handle; }
  bool IsValid() const { return handle >= 0; }

 private:
  int handle = -1;
};

// Reads an accepted connection through Socket::Receive, at most 2046 bytes per refill, and ends
// the stream for good once more than 131072 bytes would have come through it.
class SocketStream : public std::streambuf {
 public:
  static constexpr int32_t kMaxStreamBytes = 0x20000;

  explicit SocketStream(Socket& socket) : socket(socket) {}

 protected:
  int_type underflow() override;

 private:
  int32_t received = 0;
  char buffer[2048];
  Socket& socket;
};
