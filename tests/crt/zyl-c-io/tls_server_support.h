#pragma once
// A TLS server on 127.0.0.1 for one connection, on a thread of its own over blocking OpenSSL: it
// completes the handshake and runs the case's script, or stays silent. Every wait is bounded.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tls_test_support.h"

namespace io_test {

class TestTlsServer {
 public:
  using Script = std::function<void(SSL* ssl, int fd)>;

  struct Options {
    const Credential* credential = nullptr;
    std::vector<std::string> alpn;  // protocols the server accepts, in its order of preference
    bool silent = false;            // accepts, then never answers
    Script script;                  // after the handshake
  };

  explicit TestTlsServer(Options options) : options_(std::move(options)) {
    // OpenSSL writes to the socket with plain write(): a client that is gone must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestTlsServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  bool handshake_done() const { return handshake_done_; }

  // Blocking reads on the server's socket end after this long.
  static constexpr int kPatienceMs = 10000;

 private:
  static int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                        unsigned int in_length, void* arg) {
    auto* self = static_cast<TestTlsServer*>(arg);
    for (const std::string& wanted : self->options_.alpn) {
      for (unsigned int i = 0; i < in_length; i += in[i] + 1u) {
        if (std::string(reinterpret_cast<const char*>(in + i + 1), in[i]) == wanted) {
          *out = in + i + 1;
          *out_length = in[i];
          return SSL_TLSEXT_ERR_OK;
        }
      }
    }
    return SSL_TLSEXT_ERR_NOACK;
  }

  int Accept() {
    for (int waited = 0; waited < kPatienceMs && !stop_; waited += 50) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 50) == 1) return accept(listener_, nullptr, nullptr);
    }
    return -1;
  }

  void Serve() {
    const int fd = Accept();
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval patience{kPatienceMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    if (options_.silent) {
      // Until the client gives up (end of stream) or the case ends.
      for (int waited = 0; waited < kPatienceMs && !stop_; waited += 50) {
        pollfd ready{fd, POLLIN, 0};
        char drain[4096];
        if (poll(&ready, 1, 50) == 1 && recv(fd, drain, sizeof(drain), 0) <= 0) break;
      }
      close(fd);
      return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, options_.credential->certificate.get());
    SSL_CTX_use_PrivateKey(ctx, options_.credential->key.get());
    if (!options_.alpn.empty()) SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, this);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      handshake_done_ = true;
      if (options_.script) options_.script(ssl, fd);
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
  }

  Options options_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> handshake_done_{false};
  std::thread thread_;
};

}  // namespace io_test
