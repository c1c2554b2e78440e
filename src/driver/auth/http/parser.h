#pragma once
// The one request the loopback listener understands: "POST /quarlo HTTP/1.1", header lines, an
// empty line and one url-encoded form body whose Content-Type and Content-Length say exactly that.
// One parser reads one connection.

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>

class Parser {
 public:
  enum class STATE { PARSE_REQUEST, PARSE_HEADER, PARSE_BODY, FINISHED };
  static constexpr int64_t kMaxHeaderBytes = 8192;

  // 0: a complete request; 1: lines were read but the request is incomplete or was refused;
  // 2: nothing could be read.
  int Parse(std::istream& stream);
  // One line without its line feed (a carriage return before it stays).
  void ParsePostRequest(const std::string& line);
  void ParseRequestLine(const std::string& line);
  void ParseHeaderLine(const std::string& line);
  void ParseBodyLine(const std::string& line);

  bool IsFinished() const { return state == STATE::FINISHED; }
  STATE State() const { return state; }
  // The posted code when the posted state equals `expectedState` exactly; else empty.
  std::string RetrieveAuthCode(const std::string& expectedState) const;
  // The posted SAMLResponse as posted, or empty.
  std::string RetrieveSamlResponse() const;

  const std::unordered_map<std::string, std::string>& Headers() const { return headers; }
  const std::unordered_map<std::string, std::string>& BodyParameters() const {
    return bodyParameters;
  }

 private:
  const std::string expectedMethod = "POST";
  const std::string expectedPath = "/quarlo";
  const std::string expectedVersion = "HTTP/1.1";
  STATE state = STATE::PARSE_REQUEST;
  int64_t headerBytes = 0;
  std::unordered_map<std::string, std::string> headers;
  std::unordered_map<std::string, std::string> bodyParameters;
};
