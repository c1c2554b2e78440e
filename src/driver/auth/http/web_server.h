#pragma once
// The loopback listener of the browser sign-ins: on a thread of its own it listens on 127.0.0.1,
// reads one connection at a time and stops at the first complete form post ("POST /quarlo"), at
// the time-out, or when its owner destroys it. The owner reads the results after Join.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "driver/auth/http/selector.h"
#include "driver/auth/http/socket.h"

class Parser;

class WEBServer {
 public:
  // `timeout` is whole seconds as decimal text; std::invalid_argument / std::out_of_range from
  // the standard conversion when it is not a 32-bit number. Starts no thread.
  WEBServer(std::string state, std::string port, const std::string& timeout);
  // Stops the listener (within about a second), joins it and closes the socket.
  ~WEBServer();
  WEBServer(const WEBServer&) = delete;
  WEBServer& operator=(const WEBServer&) = delete;

  // std::system_error when no thread can be started.
  void LaunchServer();
  bool IsListening() const { return listening.load(); }
  // The listener thread has ended: a post, the time-out, a stop, or a socket that could not be
  // prepared (then IsListening stays false).
  bool HasEnded() const { return ended.load(); }
  // The port actually bound; 0 until the socket listens.
  uint32_t GetListenPort() const { return listenPort.load(); }
  void Join();

  // After Join: true when no connection reached the listener.
  bool IsTimeout() const;
  // After Join: the posted code when the posted state equals the expected one, else empty.
  std::string GetCode() const;
  // After Join: the posted SAMLResponse as posted (still url-encoded), else empty.
  std::string GetSamlResponse() const;

 private:
  void ListenerThread();
  bool WEBServerInit();
  void Listen();
  void HandleConnection();
  void KeepResultsOf(const Parser& parser);

  const std::string state;
  const std::string port;
  const int32_t timeout;
  std::string code;
  std::string samlResponse;
  std::thread listener;
  Selector selector;
  Socket listenSocket;
  std::atomic<uint32_t> listenPort{0};
  int32_t connections = 0;
  bool finished = false;
  std::atomic<bool> listening{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
};
