#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests that speak HTTP: it answers every method on every
// path with the responses a test scripted, in order, and keeps a log of what it received. With
// a certificate it speaks HTTPS. It stops, and joins its threads, when destroyed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recorded_request.h"

namespace httplib {
class Server;
}

namespace quarlo::testing {

class HttpTestServer {
 public:
  // How long a connection may wait for its next request (its first one too) before the server
  // closes it. Stopping the server waits this long for a client that is still connected, so the
  // default is short; a test whose client pauses between requests on one connection, and closes
  // it before the server stops, takes kPatientIdleSeconds so that no pause of a loaded machine
  // ends its connection.
  static constexpr int kShortIdleSeconds = 1;
  static constexpr int kPatientIdleSeconds = 120;

  // Plain HTTP on a free port.
  explicit HttpTestServer(int idleSeconds = kShortIdleSeconds);
  // HTTPS with a PEM certificate (chain) and its PEM private key.
  HttpTestServer(const std::string& certificatePem, const std::string& privateKeyPem,
                 int idleSeconds = kShortIdleSeconds);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS server) followed by the path and query.
  std::string Url(const std::string& pathAndQuery = "/") const;

  // Answers the next request; once the queue is empty, every request gets the default response
  // (200 with an empty body unless set).
  void Enqueue(ScriptedResponse response);
  void SetDefaultResponse(ScriptedResponse response);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;

 private:
  void Start(int idleSeconds);
  ScriptedResponse Answer(RecordedRequest request);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ScriptedResponse> script_;
  size_t nextScripted_ = 0;
  ScriptedResponse defaultResponse_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port with nothing listening on it: connecting is refused.
int UnusedLoopbackPort();

}  // namespace quarlo::testing
