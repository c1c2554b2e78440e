#include "sdk/core/http/sent_request_secrets.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "platform/wiped_text.h"
#include "sdk/core/http/curl/redacted_log_text.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/sent_secrets.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Http {
namespace {

using quarlo::platform::WipedString;

// Bodies larger than this are no form or token document.
constexpr std::streamoff kLargestScannedBody = 64 * 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value, its surrounding quotes or braces left out, as sent and percent-decoded.
void RememberValue(std::string_view value, Utils::SentSecretKind kind) {
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\'') ||
                            (value.front() == '{' && value.back() == '}'))) {
    value = value.substr(1, value.size() - 2);
  }
  Utils::RememberSentSecret(value, kind);
  if (std::none_of(value.begin(), value.end(), [](char c) { return c == '%' || c == '+'; })) return;
  WipedString decoded = quarlo::platform::WipedTextWithRoom(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      decoded.push_back(' ');
    } else if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
               HexDigit(value[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2])));
      i += 2;
    } else {
      decoded.push_back(value[i]);
    }
  }
  Utils::RememberSentSecret(std::string_view(decoded.data(), decoded.size()), kind);
  quarlo::platform::WipeText(decoded);
}

bool StartsCaseless(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A credential scope names the access key id before its first "/" ("%2F" in a URL). Searched in
// place: the text around it is a secret too.
void RememberKeyIds(std::string_view text) {
  constexpr std::string_view kCredential = "credential=";
  // Found by its "=", a byte few texts hold; a scope starts after the end of the one before.
  size_t from = 0;
  for (size_t equals = text.find('=', kCredential.size() - 1); equals != std::string_view::npos;
       equals = text.find('=', equals + 1)) {
    const size_t at = equals + 1 - kCredential.size();
    if (at < from || !StartsCaseless(text, at, kCredential)) continue;
    const size_t start = at + kCredential.size();
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '%' && text[end] != ',' &&
           text[end] != '&' && text[end] != ' ') {
      ++end;
    }
    Utils::RememberSentSecret(text.substr(start, end - start));
    from = end + 1;
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A signature is made for one request, and a value holding one (a credential scope or an
// authorization) is as short-lived; so are a page's token and a request's own token, new for every
// page or query, which would otherwise push the keys out.
Utils::SentSecretKind KindOf(std::string_view name) {
  static constexpr std::string_view kOneRequestParts[] = {
      "signature",    "authorization",     "credential", "nexttoken",
      "requesttoken", "continuationtoken", "pagetoken"};
  for (size_t at = 0; at < name.size(); ++at) {
    for (const std::string_view part : kOneRequestParts) {
      if (StartsCaseless(name, at, part)) return Utils::SentSecretKind::kOneRequest;
    }
  }
  return Utils::SentSecretKind::kLasting;
}

void RememberNamedValues(std::string_view text) {
  Utils::ForEachSecretValue(text, [text](std::string_view name, size_t begin, size_t end) {
    RememberValue(text.substr(begin, end - begin), KindOf(name));
  });
  RememberKeyIds(text);
}

void RememberBody(const HttpRequest& request) {
  const std::shared_ptr<std::iostream>& body = request.GetContentBody();
  if (!body || !request.HasHeader("content-type")) return;
  const std::string type = Utils::StringUtils::ToLower(request.GetHeaderValue("content-type"));
  if (type.find("json") == std::string::npos &&
      type.find("x-www-form-urlencoded") == std::string::npos) {
    return;
  }
  const std::streampos start = body->tellg();
  if (start == std::streampos(-1)) return;
  body->seekg(0, std::ios::end);
  const std::streamoff size = body->tellg() - std::streampos(0);
  if (size > 0 && size <= kLargestScannedBody) {
    WipedString text = quarlo::platform::WipedTextWithRoom(static_cast<size_t>(size));
    text.resize(static_cast<size_t>(size));
    body->seekg(0, std::ios::beg);
    body->read(text.data(), size);
    text.resize(static_cast<size_t>(body->gcount()));
    RememberNamedValues(std::string_view(text.data(), text.size()));
    quarlo::platform::WipeText(text);
  }
  body->clear();
  body->seekg(start);
}

}  // namespace

void RememberSecretsOf(const HttpRequest& request, const std::string& url,
                       const std::vector<std::string>& headerLines) {
  for (const std::string& line : headerLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view value = std::string_view(line).substr(colon + 1);
    if (Utils::NamesSecret(std::string_view(line).substr(0, colon)) ||
        IsSecretHeaderName(std::string_view(line).substr(0, colon))) {
      RememberValue(Trimmed(value), KindOf(std::string_view(line).substr(0, colon)));
    }
    RememberNamedValues(value);
  }
  RememberNamedValues(url);
  RememberBody(request);
}

}  // namespace Zyl::Http
