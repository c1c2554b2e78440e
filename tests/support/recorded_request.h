#pragma once
// One request as a loopback test server received it, and the response a test scripts for it.

#include <string>
#include <utility>
#include <vector>

namespace quarlo::testing {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  // Path and query as sent (absolute form when the request came through as to a proxy).
  std::string target;
  HeaderLines headers;
  // The body: decoded by the HTTP server; as it was on the wire (chunk framing included) for the
  // raw server.
  std::string body;
  // Raw server only: every byte of the request, header block included.
  std::string raw;

  // Name compared without regard to case; the first value of a repeated header.
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
};

struct ScriptedResponse {
  int status = 200;
  // Sent in this order; a name may repeat.
  HeaderLines headers;
  std::string body;
};

}  // namespace quarlo::testing
