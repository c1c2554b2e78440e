/*
 * Serves scripted, byte-exact HTTP answers on a loopback port and records what clients send. One
 * thread accepts, and each connection gets its own thread, which buffers bytes, cuts out one
 * complete request at a time, records it and sends the next action of the script. The script
 * position, recorded requests, received bytes and thread list are shared under mutex_. Waiting
 * loops poll briefly and recheck stopping_, which is how destruction ends them without the
 * clients' help.
 */
#include "support/raw_http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace quarlo::testing {
namespace {

// Bounds how long an idle poll can delay noticing stopping_.
constexpr int kPollMs = 20;

bool IsChunked(const RecordedRequest& request) {
  const std::string encoding = request.Header("Transfer-Encoding");
  return strcasestr(encoding.c_str(), "chunked") != nullptr;
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The bytes of one connection, read as far as a request needs them.
class Connection {
 public:
  using Sink = std::function<void(const char*, size_t)>;
  // The descriptor is borrowed, and Serve closes it. The flag is held by reference, so it must
  // outlive this object.
  Connection(int fd, const std::atomic<bool>& stopping, Sink sink)
      : fd_(fd), stopping_(stopping), sink_(std::move(sink)) {}

  // Waits for more bytes; false once the peer closed, the read failed or the server stops.
  bool ReadMore() {
    while (!stopping_) {
      pollfd polled{fd_, POLLIN, 0};
      const int ready = ::poll(&polled, 1, kPollMs);
      if (ready < 0) return false;
      if (ready == 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      // The sink gets the bytes before any parsing, so even a request that never completes shows
      // up in WaitForReceived.
      sink_(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  // The offset just past `marker` found at or after `from`, reading as needed; npos when the
  // connection ends first.
  size_t Through(const std::string& marker, size_t from) {
    for (;;) {
      // Searches again from the same offset after each read, so a marker split between two reads
      // is still found.
      const size_t found = buffer_.find(marker, from);
      if (found != std::string::npos) return found + marker.size();
      if (!ReadMore()) return std::string::npos;
    }
  }

  // The length counts from the start of the buffer, not from what has already been parsed.
  bool Have(size_t length) {
    while (buffer_.size() < length) {
      if (!ReadMore()) return false;
    }
    return true;
  }

  const std::string& buffer() const { return buffer_; }
  // Bytes past the request stay at the front of the buffer, so a following request sent early is
  // not lost.
  void Consume(size_t length) { buffer_.erase(0, length); }

  // Sends nothing and waits until the peer closes or the server stops.
  void WaitForPeerToClose() {
    while (ReadMore()) buffer_.clear();
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  Sink sink_;
  std::string buffer_;
};

void ParseHeaderBlock(const std::string& block, RecordedRequest& request) {
  size_t lineStart = 0;
  bool first = true;
  while (lineStart < block.size()) {
    size_t lineEnd = block.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = block.size();
    const std::string line = block.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (line.empty()) break;
    if (first) {
      first = false;
      const size_t methodEnd = line.find(' ');
      const size_t targetEnd = line.find(' ', methodEnd + 1);
      request.method = line.substr(0, methodEnd);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
      // offset 4.
      request.target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    request.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
  }
}

// The length of a chunked body starting at `start`, trailers included; npos when it never ends.
size_t ChunkedBodyEnd(Connection& connection, size_t start) {
  // Offsets count from the start of the buffer, which must not be consumed meanwhile. With
  // "5\r\nhello\r\n0\r\n\r\n" at 0, the first size line ends at 3, the next chunk starts at 3 + 5
  // + 2 = 10, the zero size line ends at 13 and the empty line at 15, which is returned.
  size_t position = start;
  for (;;) {
    const size_t sizeLineEnd = connection.Through("\r\n", position);
    if (sizeLineEnd == std::string::npos) return std::string::npos;
    const std::string sizeText = connection.buffer().substr(position, sizeLineEnd - 2 - position);
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after ";"
    // is ignored.
    const size_t size = std::strtoul(sizeText.c_str(), nullptr, 16);
    if (size == 0) {
      // Trailer lines, then the empty line.
      size_t trailer = sizeLineEnd;
      for (;;) {
        const size_t trailerEnd = connection.Through("\r\n", trailer);
        if (trailerEnd == std::string::npos) return std::string::npos;
        if (trailerEnd == trailer + 2) return trailerEnd;
        trailer = trailerEnd;
      }
    }
    position = sizeLineEnd + size + 2;
    if (!connection.Have(position)) return std::string::npos;
  }
}

}  // namespace

std::string RawResponse(int status, const HeaderLines& headers, const std::string& body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-Length") == 0 ||
        strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      // A caller's own framing header suppresses the computed length, so a script can announce a
      // length that differs from the body's.
      hasLength = true;
    }
    text += name + ": " + value + "\r\n";
  }
  if (!hasLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

RawHttpTestServer::RawHttpTestServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("RawHttpTestServer: no socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port 0 lets the kernel choose a free port, and getsockname writes the choice back into
  // address.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("RawHttpTestServer: cannot listen on the loopback address");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the listener and port are ready, because the thread uses the listener at
  // once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawHttpTestServer::~RawHttpTestServer() {
  stopping_ = true;
  // After this join nothing adds to connectionThreads_, so the swap below takes every connection
  // thread.
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connectionThreads_);
  }
  // Joined without the mutex: connection threads lock it in Received and NextAction, and would
  // deadlock against a holder waiting for them.
  for (std::thread& thread : threads) thread.join();
  ::close(listener_);
}

std::string RawHttpTestServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void RawHttpTestServer::Enqueue(RawAction action) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(action));
}

std::vector<RecordedRequest> RawHttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool RawHttpTestServer::WaitForReceived(const std::string& bytes,
                                        std::chrono::milliseconds ceiling) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so bytes that came before the call count too.
  return receivedChanged_.wait_for(
      lock, ceiling, [&] { return received_.find(bytes) != std::string::npos; });
}

void RawHttpTestServer::Received(const char* bytes, size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(bytes, length);
  }
  receivedChanged_.notify_all();
}

// Recording and choosing happen under one lock, so concurrent connections take actions in the
// order their requests are recorded. Once the script runs out, the answer is an empty 200 and the
// position stays, so an action added later goes to the next request.
RawAction RawHttpTestServer::NextAction(RecordedRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  if (nextAction_ < script_.size()) return script_[nextAction_++];
  return RawAction::Reply(RawResponse(200, {}, ""));
}

void RawHttpTestServer::AcceptLoop() {
  while (!stopping_) {
    pollfd polled{listener_, POLLIN, 0};
    if (::poll(&polled, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connectionThreads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawHttpTestServer::Serve(int fd) {
  Connection connection(fd, stopping_,
                        [this](const char* bytes, size_t length) { Received(bytes, length); });
  for (;;) {
    const size_t headerEnd = connection.Through("\r\n\r\n", 0);
    if (headerEnd == std::string::npos) break;
    RecordedRequest request;
    ParseHeaderBlock(connection.buffer().substr(0, headerEnd), request);
    // A client that expects this may hold back its body until told to continue, so the interim
    // answer must go out before the body is read.
    if (strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0) {
      SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    size_t requestEnd = headerEnd;
    // Chunked framing wins over Content-Length. With neither header the request ends at its header
    // block and the body is empty.
    if (IsChunked(request)) {
      requestEnd = ChunkedBodyEnd(connection, headerEnd);
    } else if (request.HasHeader("Content-Length")) {
      requestEnd = headerEnd + std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
      if (!connection.Have(requestEnd)) requestEnd = std::string::npos;
    }
    // An incomplete request is neither recorded nor answered, and uses up no action.
    if (requestEnd == std::string::npos) break;
    // A chunked body is kept as sent, with its size lines and trailers.
    request.body = connection.buffer().substr(headerEnd, requestEnd - headerEnd);
    request.raw = connection.buffer().substr(0, requestEnd);
    connection.Consume(requestEnd);

    const RawAction action = NextAction(std::move(request));
    SendAll(fd, action.bytes);
    if (action.then == RawAction::Then::KeepAlive) continue;
    if (action.then == RawAction::Then::Reset) {
      // Lingering on with a time of zero makes close send a reset instead of an orderly end, and
      // drops data not yet sent.
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    } else if (action.then == RawAction::Then::Stall) {
      // Holds the connection open after the scripted bytes. What the peer still sends reaches the
      // sink but is not parsed as a request.
      connection.WaitForPeerToClose();
    }
    break;
  }
  ::close(fd);
}

}  // namespace quarlo::testing
