/*
 * Collects one HTTP request from a socket until it is whole, the size limit is reached or the peer
 * stops sending. After each piece received, the bytes so far are measured again from the start,
 * and anything behind the request's end is cut off. An ended read therefore does not promise a
 * complete request.
 */
#include "driver/auth/http/listener_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kLengthHeader[] = "Content-Length";

// The announced body length, read as the parser reads the header: the first line of that exact
// name, every blank of its value dropped.
std::optional<std::size_t> AnnouncedBodyLength(std::string_view bytes, std::size_t headEnd) {
  std::size_t line = bytes.find("\r\n");
  while (line != std::string_view::npos && line < headEnd) {
    const std::size_t start = line + 2;
    line = bytes.find("\r\n", start);
    const std::size_t colon = bytes.find(':', start);
    if (colon == std::string_view::npos || colon >= line ||
        bytes.compare(start, colon - start, kLengthHeader) != 0) {
      // line already stands at the end of this header, so the loop goes on with the next one.
      continue;
    }
    std::string value;
    for (std::size_t i = colon + 1; i < line; ++i) {
      if (std::isspace(static_cast<unsigned char>(bytes[i])) == 0) value += bytes[i];
    }
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // An unusable or too large number counts as no announced length, and the request then ends
    // with its head.
    if (error != std::errc() || end != value.data() + value.size() || value.empty() ||
        length > ListenerConnection::kMaxRequestBytes) {
      return std::nullopt;
    }
    return length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> WholeRequestLength(std::string_view bytes) {
  const std::size_t headEnd = bytes.find(kHeadEnd);
  if (headEnd == std::string_view::npos) return std::nullopt;
  const std::size_t bodyStart = headEnd + sizeof(kHeadEnd) - 1;
  const std::optional<std::size_t> body = AnnouncedBodyLength(bytes, headEnd);
  if (!body) return bodyStart;
  // With the body starting at 60 and a length of 5, 64 bytes are not enough, and 70 give 65.
  if (bytes.size() - bodyStart < *body) return std::nullopt;
  return bodyStart + *body;
}

ListenerConnection::Progress ListenerConnection::Read() {
  char buffer[4096];
  for (;;) {
    // Stays above zero, because a full buffer has already returned below; a recv of zero bytes
    // would look like a closed connection.
    const std::size_t room = kMaxRequestBytes - received.size();
    const ssize_t got = recv(socket.Handle(), buffer, std::min(sizeof(buffer), room), 0);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      if (const std::optional<std::size_t> whole = WholeRequestLength(received)) {
        received.resize(*whole);
        return Progress::kEnded;
      }
      if (received.size() >= kMaxRequestBytes) return Progress::kEnded;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kWaiting;
    return Progress::kEnded;  // closed by the peer, or failed
  }
}
