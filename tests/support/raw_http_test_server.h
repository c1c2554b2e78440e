#pragma once
// A socket-level HTTP test server on 127.0.0.1 for what a well-behaved server never does: it
// reads each request whole (answering "Expect: 100-continue"), records its exact bytes, then
// sends the scripted bytes and keeps the connection for the next request, closes it early,
// resets it, or stalls. It stops, and joins its threads, when destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recorded_request.h"

namespace quarlo::testing {

struct RawAction {
  enum class Then {
    KeepAlive,  // read the next request on the same connection
    Close,      // orderly close: whatever the response promised and did not send is missing
    Reset,      // abortive close (TCP reset)
    Stall,      // send nothing more until the client gives up
  };
  std::string bytes;
  Then then = Then::KeepAlive;

  static RawAction Reply(std::string bytes) { return {std::move(bytes), Then::KeepAlive}; }
  static RawAction CloseAfter(std::string bytes) { return {std::move(bytes), Then::Close}; }
  static RawAction ResetAfter(std::string bytes) { return {std::move(bytes), Then::Reset}; }
  static RawAction StallAfter(std::string bytes) { return {std::move(bytes), Then::Stall}; }
};

// "HTTP/1.1 <status> X", the headers, a "Content-Length" of the body unless given, and the body.
std::string RawResponse(int status, const HeaderLines& headers, const std::string& body);

class RawHttpTestServer {
 public:
  RawHttpTestServer();
  ~RawHttpTestServer();
  RawHttpTestServer(const RawHttpTestServer&) = delete;
  RawHttpTestServer& operator=(const RawHttpTestServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& pathAndQuery = "/") const;

  // Actions for the requests in arrival order; without one, a request gets an empty 200.
  void Enqueue(RawAction action);
  std::vector<RecordedRequest> Requests() const;
  // Waits until the bytes received so far, on every connection in arrival order, hold `bytes`:
  // the handshake of a test that must not act before the server has seen something. False when
  // the ceiling passes first.
  bool WaitForReceived(const std::string& bytes, std::chrono::milliseconds ceiling) const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Received(const char* bytes, size_t length);
  RawAction NextAction(RecordedRequest request);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connectionThreads_;
  std::vector<RawAction> script_;
  size_t nextAction_ = 0;
  std::vector<RecordedRequest> requests_;
  std::string received_;
  mutable std::condition_variable receivedChanged_;
};

}  // namespace quarlo::testing
