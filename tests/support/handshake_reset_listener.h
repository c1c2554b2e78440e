#pragma once
// A loopback port that accepts every connection, waits for the client's first bytes (a TLS
// hello) and resets the connection: a handshake cut short by the network, not a plain endpoint.
// It counts the connections it reset, so a test can tell whether a client tried again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quarlo::testing {

class HandshakeResetListener {
 public:
  HandshakeResetListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~HandshakeResetListener() {
    // Wakes the blocked accept; the loop then ends.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  HandshakeResetListener(const HandshakeResetListener&) = delete;
  HandshakeResetListener& operator=(const HandshakeResetListener&) = delete;

  int port() const { return port_; }
  int Resets() const { return resets_.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      // The hello, or 10 s at most for a client that sends nothing.
      pollfd readable{connection, POLLIN, 0};
      char bytes[512];
      if (poll(&readable, 1, 10000) == 1) (void)recv(connection, bytes, sizeof bytes, 0);
      const linger abortive{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      // Counted first: a client that has seen the reset finds it counted.
      ++resets_;
      close(connection);
    }
  }

  int fd_;
  int port_ = 0;
  std::atomic<int> resets_{0};
  std::thread thread_;
};

}  // namespace quarlo::testing
