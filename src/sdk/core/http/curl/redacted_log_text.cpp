/*
 * Copies log text without its secret values, keeping the names so a trace still shows which fields
 * were sent. Header text is taken line by line: a line with a secret name is cut after its colon,
 * and the others go through the query parameter pass, since they may hold a URL. Both passes scan
 * forward once into a new string and share no state.
 */
#include "sdk/core/http/curl/redacted_log_text.h"

#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {
namespace {

using Utils::StringUtils;

// `part` must be lower case, as only the text has been lowered.
bool Holds(const std::string& lowerText, const char* part) {
  return lowerText.find(part) != std::string::npos;
}

bool IsSecretParameterName(std::string_view name) {
  const std::string lower = StringUtils::ToLower(name);
  // A presigned URL's credential holds the access key id.
  return Holds(lower, "signature") || Holds(lower, "token") || Holds(lower, "credential");
}

bool EndsName(char c) {
  return c == '=' || c == '&' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '"' || c == '\'';
}

// Unlike a name, a value runs on through "=", so the padding in "token=ab==" goes with it.
bool EndsValue(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'';
}

// Asked of every header of every request sent: read in place, no lower-case copy made.
bool HoldsCaseless(std::string_view text, std::string_view lowerPart) {
  // Adding to `at` instead of subtracting sizes avoids unsigned wrap-around when the text is
  // shorter than the part.
  for (size_t at = 0; at + lowerPart.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < lowerPart.size()) {
      const char c = text[at + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerPart[i]) break;
      ++i;
    }
    if (i == lowerPart.size()) return true;
  }
  return false;
}

}  // namespace

bool IsSecretHeaderName(std::string_view name) {
  return HoldsCaseless(name, "authorization") || HoldsCaseless(name, "token");
}

std::string RedactedQueryParameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    out.push_back(c);
    if (c != '?' && c != '&') continue;
    const size_t nameStart = i;
    while (i < text.size() && !EndsName(text[i])) ++i;
    const std::string_view name = text.substr(nameStart, i - nameStart);
    out.append(name);
    if (i >= text.size() || text[i] != '=') continue;
    out.push_back('=');
    const size_t valueStart = ++i;
    while (i < text.size() && !EndsValue(text[i])) ++i;
    // "?X-Token=a=b&n=1" becomes "?X-Token=&n=1": the "&" stays unread, so the outer loop copies
    // it and starts the next name.
    if (!IsSecretParameterName(name)) out.append(text.substr(valueStart, i - valueStart));
  }
  return out;
}

std::string RedactedHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && IsSecretHeaderName(line.substr(0, colon))) {
      out.append(line.substr(0, colon + 1));
    } else {
      out.append(RedactedQueryParameters(line));
    }
    // The line ends as they came.
    size_t next = lineEnd;
    while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
    // Taking the whole CR/LF run keeps blank lines and moves the loop on even when the line is
    // empty.
    out.append(text.substr(lineEnd, next - lineEnd));
    lineStart = next;
  }
  return out;
}

}  // namespace Zyl::Http
