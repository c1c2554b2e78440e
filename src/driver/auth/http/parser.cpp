/*
 * Takes a request line by line through a state machine: request line, headers up to the empty
 * line, then one form body. A step that refuses its line throws std::runtime_error, which Parse
 * turns into a result code. The state, header count, headers and fields stay in the object and are
 * not reset between calls, so a second request needs a new Parser.
 */
#include "driver/auth/http/parser.h"

#include <strings.h>

#include <cctype>
#include <stdexcept>
#include <vector>

#include "driver/zyl_logger.h"

namespace {

constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

bool IsRequestWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A browser sends 127.0.0.1 the cookies of every local web application: their values stay out
// of the log, as do credentials.
bool IsSecretRequestHeader(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string name(line.substr(0, colon));
  return strcasecmp(name.c_str(), "Cookie") == 0 ||
         strcasecmp(name.c_str(), "Authorization") == 0 ||
         strcasecmp(name.c_str(), "Proxy-Authorization") == 0;
}

}  // namespace

int Parser::Parse(std::istream& stream) {
  char buffer[4096];
  quarlo::platform::WipedString request = quarlo::platform::WipedTextWithRoom(sizeof buffer);
  // A short last block makes read fail but still counts in gcount: of 5000 bytes, 4096 come first,
  // then 904 with a failed read, and the next pass gets 0 and ends the loop.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    request.append(buffer, static_cast<size_t>(stream.gcount()));
  }
  quarlo::platform::WipeMemory(buffer, sizeof buffer);
  const int result = Parse(std::string_view(request));
  quarlo::platform::WipeText(request);
  return result;
}

int Parser::Parse(std::string_view request) {
  bool anyLine = false;
  try {
    // Lines as std::getline gives them: split at each line feed, a last line without one too.
    size_t start = 0;
    // A line feed at the very end starts no further line, so a head without a body stops in
    // PARSE_BODY and gives 1, even with a Content-Length of 0.
    while (start < request.size()) {
      const size_t end = request.find('\n', start);
      const std::string_view line = request.substr(
          start, end == std::string_view::npos ? std::string_view::npos : end - start);
      anyLine = true;
      ParsePostRequest(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } catch (const std::runtime_error& error) {
    LOG_MSG("Got exception", error.what());
    return IsFinished() ? 0 : 1;
  }
  if (IsFinished()) return 0;
  return anyLine ? 1 : 2;
}

void Parser::ParsePostRequest(std::string_view line) {
  switch (state) {
    case STATE::PARSE_REQUEST:
      LOG_MSG("Parse request line", line);
      LOG_MSG("STATE::PARSE_REQUEST");
      ParseRequestLine(line);
      break;
    case STATE::PARSE_HEADER:
      if (IsSecretRequestHeader(line)) {
        LOG_MSG("Parse request line", line.substr(0, line.find(':') + 1), "<redacted>");
      } else {
        LOG_MSG("Parse request line", line);
      }
      LOG_MSG("STATE::PARSE_HEADER");
      ParseHeaderLine(line);
      break;
    case STATE::PARSE_BODY: {
      LOG_MSG("Parse request line", "<redacted>");
      LOG_MSG("STATE::PARSE_BODY");
      const auto type = headers.find("Content-Type");
      const auto length = headers.find("Content-Length");
      // The body must be this one line, and its size as text must equal the announced length: 15
      // for code=ab&state=x, while 015 is refused. A body with a line feed inside fails too, as
      // its first line is shorter than the length.
      if (type == headers.end() || type->second != kFormContentType || length == headers.end() ||
          length->second != std::to_string(line.size())) {
        throw std::runtime_error(
            "Can't start parsing body as header contains invalid information.");
      }
      ParseBodyLine(line);
      break;
    }
    case STATE::FINISHED:
      LOG_MSG("Parse request line", "<redacted>");
      break;
  }
}

void Parser::ParseRequestLine(std::string_view line) {
  LOG_MSG("Log enter.");
  std::vector<std::string> words;
  size_t position = 0;
  // The carriage return counts as white space, so it does not stick to the version and break the
  // comparison below.
  while (position < line.size()) {
    while (position < line.size() && IsRequestWhiteSpace(line[position])) ++position;
    const size_t start = position;
    while (position < line.size() && !IsRequestWhiteSpace(line[position])) ++position;
    if (position > start) words.emplace_back(line.substr(start, position - start));
  }
  if (words.size() == 3 && words[0] == expectedMethod && words[1] == expectedPath &&
      words[2] == expectedVersion) {
    state = STATE::PARSE_HEADER;
    return;
  }
  LOG_MSG("Wrong request line:", line);
  throw std::runtime_error("Request line contains wrong information.");
}

void Parser::ParseHeaderLine(std::string_view line) {
  LOG_MSG("Log enter.");
  // Only a lone carriage return ends the head; a wholly empty line has no colon and is refused
  // below.
  if (line == "\r") {
    state = STATE::PARSE_BODY;
    return;
  }
  // Summed over the header lines, carriage returns included but not line feeds; a total of exactly
  // 8192 still passes.
  headerBytes += static_cast<int64_t>(line.size());
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || headerBytes > kMaxHeaderBytes) {
    throw std::runtime_error("Received invalid header line.");
  }
  std::string value;
  // White space is dropped inside the value as well as at its ends, so the carriage return is gone
  // before ParsePostRequest compares type and length exactly.
  for (size_t i = colon + 1; i < line.size(); ++i) {
    if (!IsRequestWhiteSpace(line[i])) value += line[i];
  }
  headers.emplace(std::string(line.substr(0, colon)), std::move(value));
}

// Splits at each & and at the first = of a pair, without url-decoding: SAMLResponse=ab== gives
// ab==, and %2B stays as it is. A pair without =, such as the empty one after a trailing &,
// refuses the body; the state then never reaches FINISHED, though earlier pairs stay stored.
void Parser::ParseBodyLine(std::string_view line) {
  LOG_MSG("Log enter.");
  size_t start = 0;
  for (;;) {
    const size_t end = line.find('&', start);
    const std::string_view pair =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      LOG_MSG("Invalid line:", "<redacted>");
      throw std::runtime_error("Received invalid body line.");
    }
    const std::string_view value = pair.substr(equals + 1);
    // emplace keeps the first value when a field is posted twice.
    bodyParameters.emplace(std::string(pair.substr(0, equals)),
                           quarlo::platform::WipedString(value.data(), value.size()));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  state = STATE::FINISHED;
}

// A missing field, another state and an empty code all give an empty result, so TakeAnswer
// compares the state itself before calling this.
quarlo::platform::WipedString Parser::RetrieveAuthCode(std::string_view expectedState) const {
  LOG_MSG("Log enter.");
  const auto code = bodyParameters.find("code");
  const auto posted = bodyParameters.find("state");
  if (code == bodyParameters.end() || posted == bodyParameters.end()) return {};
  return std::string_view(posted->second) == expectedState ? code->second
                                                           : quarlo::platform::WipedString();
}

quarlo::platform::WipedString Parser::RetrieveSamlResponse() const {
  LOG_MSG("Log enter.");
  const auto response = bodyParameters.find("SAMLResponse");
  return response == bodyParameters.end() ? quarlo::platform::WipedString() : response->second;
}
