/*
 * Runs nghttpd as a child process that serves a temporary folder with known contents on loopback.
 * The constructor writes the files, picks a port, forks and waits up to 20 seconds for the
 * listener; the destructor stops the child and removes the folder. The constructor reports no
 * failure, so a test must check running() before it connects.
 */
#pragma once
// Debian's nghttpd as an HTTP/2 peer on loopback for the connection and manager tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-io/tls_test_support.h"

namespace http_test {

inline std::string H2PeerPattern(size_t size) {
  std::string text(size, '\0');
  // 11 and 26 share no factor, so the text runs through all 26 letters before repeating: a, l, w,
  // h and so on. Shifted or missing bytes show up unless the shift is a multiple of 26.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 11) % 26);
  return text;
}

inline uint16_t H2PeerFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the kernel choose one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// nghttpd serving a folder of files (and echoing uploads), on a free port, stopped by its pid.
class NghttpdPeer {
 public:
  explicit NghttpdPeer(bool tls) {
    char pattern[] = "/tmp/h2-peer-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    Write("index.html", "hello h2");
    Write("big.bin", H2PeerPattern(2 * 1024 * 1024));
    Write("large.bin", H2PeerPattern(64 * 1024));
    const io_test::Credential& leaf = io_test::TestPki::Get().leaf;
    Write("key.pem", leaf.key_pem);
    Write("cert.pem", leaf.certificate_pem);
    port = H2PeerFreePort();
    std::vector<std::string> args = {"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", dir_, "--echo-upload"};
    if (!tls) args.push_back("--no-tls");
    args.push_back(std::to_string(port));
    if (tls) {
      args.push_back(dir_ + "/key.pem");
      args.push_back(dir_ + "/cert.pem");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      // From here only the child runs. If execv fails, _exit ends it without the parent's exit
      // handlers or buffered output, and the polling loop notices.
      std::freopen("/dev/null", "w", stdout);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!http_test::LoopbackAccepts(port) && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has ended and been reaped, so its pid may be reused. Setting -1 keeps the
        // destructor from signalling it and makes running() false.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a bounded poll for the listener
    }
  }
  ~NghttpdPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // rmdir removes only an empty folder, so this list must name each file the constructor writes.
    for (const char* name : {"index.html", "big.bin", "large.bin", "key.pem", "cert.pem"}) std::remove((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
  }
  NghttpdPeer(const NghttpdPeer&) = delete;
  NghttpdPeer& operator=(const NghttpdPeer&) = delete;

  bool running() const { return pid_ > 0 && http_test::LoopbackAccepts(port); }
  uint16_t port = 0;

 private:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace http_test
