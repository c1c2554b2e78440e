/*
 * Runs an httplib server on a thread of its own and answers from a script. Both constructors
 * prepare server_ and finish in Start, which registers one handler for the methods, binds the port
 * and starts the thread. The handler passes each request to Answer, which logs it and picks the
 * reply. The log, the script and the default reply are shared with the test's thread, so they are
 * touched under mutex_.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quarlo::testing {
namespace {

constexpr char kHost[] = "127.0.0.1";

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Returns a certificate the caller must free, or null when the text cannot be parsed. The BIO
// reads the string in place, so it may not outlive pem.
X509* ReadCertificate(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

EVP_PKEY* ReadPrivateKey(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

}  // namespace

HttpTestServer::HttpTestServer(int idleSeconds) : server_(std::make_unique<httplib::Server>()) {
  Start(idleSeconds);
}

HttpTestServer::HttpTestServer(const std::string& certificatePem, const std::string& privateKeyPem,
                               int idleSeconds)
    : tls_(true) {
  X509* certificate = ReadCertificate(certificatePem);
  EVP_PKEY* key = ReadPrivateKey(privateKeyPem);
  // Either one may have been read while the other failed; both free functions accept null.
  if (certificate == nullptr || key == nullptr) {
    X509_free(certificate);
    EVP_PKEY_free(key);
    throw std::runtime_error("HttpTestServer: unreadable certificate or key");
  }
  auto server = std::make_unique<httplib::SSLServer>(certificate, key);
  // The server context holds its own references.
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("HttpTestServer: TLS context refused");
  server_ = std::move(server);
  Start(idleSeconds);
}

HttpTestServer::~HttpTestServer() {
  // stop() makes listen_after_bind return; joining first would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpTestServer::Start(int idleSeconds) {
  server_->set_keep_alive_timeout(idleSeconds);
  server_->set_read_timeout(5);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    for (const auto& header : request.headers) recorded.headers.emplace_back(header);
    recorded.body = request.body;
    // Logging and choosing the reply happen under one lock, so concurrent requests take scripted
    // replies in the order they are logged.
    const ScriptedResponse answer = Answer(std::move(recorded));
    response.status = answer.status;
    for (const auto& header : answer.headers) response.headers.emplace(header);
    response.body = answer.body;
  };
  const std::string any = ".*";
  // httplib routes HEAD to the GET handlers too, so it needs no line here.
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
  // Bound before the thread starts, so port() and Url() are valid as soon as the constructor
  // returns.
  port_ = server_->bind_to_any_port(kHost);
  if (port_ <= 0) throw std::runtime_error("HttpTestServer: cannot bind to the loopback address");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() acts on a running server, so a server destroyed right away needs this wait
  // for the join to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string HttpTestServer::Url(const std::string& pathAndQuery) const {
  return std::string(tls_ ? "https://" : "http://") + kHost + ":" + std::to_string(port_) +
         pathAndQuery;
}

void HttpTestServer::Enqueue(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(response));
}

void HttpTestServer::SetDefaultResponse(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultResponse_ = std::move(response);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

ScriptedResponse HttpTestServer::Answer(RecordedRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  // Entries stay in script_ and only the index moves. With two queued, the third request gets the
  // default; a reply queued after that goes to the fourth.
  if (nextScripted_ < script_.size()) return script_[nextScripted_++];
  return defaultResponse_;
}

int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The function
  // returns 0 when a step fails.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Bound but never listening, then closed: connections to it are refused.
  ::close(fd);
  return port;
}

}  // namespace quarlo::testing
