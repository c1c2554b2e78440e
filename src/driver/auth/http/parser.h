#pragma once
// The one request the loopback listener understands: "POST /quarlo HTTP/1.1", header lines, an
// empty line and one url-encoded form body whose Content-Type and Content-Length say exactly that.
// One parser reads one connection.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/wiped_text.h"

// The posted form's fields. They carry the sign-in's answer (an authorisation code or a SAML
// assertion): every block, the nodes that hold short values in place among them, is wiped as it
// goes back.
using PostedFields = std::unordered_map<
    std::string, quarlo::platform::WipedString, std::hash<std::string>, std::equal_to<std::string>,
    quarlo::platform::WipingAllocator<std::pair<const std::string, quarlo::platform::WipedString>>>;

class Parser {
 public:
  enum class STATE { PARSE_REQUEST, PARSE_HEADER, PARSE_BODY, FINISHED };
  static constexpr int64_t kMaxHeaderBytes = 8192;

  // 0: a complete request; 1: lines were read but the request is incomplete or was refused;
  // 2: nothing could be read. Nothing of the request is copied but into wiping blocks.
  int Parse(std::string_view request);
  // As Parse, for the whole of `stream`.
  int Parse(std::istream& stream);
  // One line without its line feed (a carriage return before it stays).
  void ParsePostRequest(std::string_view line);
  void ParseRequestLine(std::string_view line);
  void ParseHeaderLine(std::string_view line);
  void ParseBodyLine(std::string_view line);

  bool IsFinished() const { return state == STATE::FINISHED; }
  STATE State() const { return state; }
  // The posted code when the posted state equals `expectedState` exactly; else empty.
  quarlo::platform::WipedString RetrieveAuthCode(std::string_view expectedState) const;
  // The posted SAMLResponse as posted, or empty.
  quarlo::platform::WipedString RetrieveSamlResponse() const;

  const std::unordered_map<std::string, std::string>& Headers() const { return headers; }
  const PostedFields& BodyParameters() const { return bodyParameters; }

 private:
  const std::string expectedMethod = "POST";
  const std::string expectedPath = "/quarlo";
  const std::string expectedVersion = "HTTP/1.1";
  STATE state = STATE::PARSE_REQUEST;
  int64_t headerBytes = 0;
  std::unordered_map<std::string, std::string> headers;
  PostedFields bodyParameters;
};
