/*
 * Builds the texts and keys of a Signature Version 4 signature. Headers are normalised and
 * filtered into CanonicalHeaders, which BuildCanonicalRequest joins with the method, path, query
 * and payload line; the caller supplies the hash of that text to BuildStringToSign.
 * DeriveSigningKey makes the key for SignText, and AuthorizationValue formats the outcome, with
 * the same scope text as the string to sign. Nothing is kept between calls, but building the
 * canonical request rewrites the request's own query string. Much of the buffer handling exists
 * because header values and keys are secrets, and RedactForLog gives the form of the texts meant
 * for logs.
 */
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"

#include <cstring>

#include "platform/wiped_text.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client::SignatureV4 {
namespace {

using Utils::ByteBuffer;
using Utils::CryptoBuffer;
using Utils::StringUtils;
using Utils::Crypto::HashResult;

ByteBuffer BytesOf(const std::string& text) {
  return ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// In place: a second buffer would go back holding the value, which may be a session token.
void SqueezeBlanks(std::string& value) {
  // kept counts the bytes written and never passes i, so no unread byte is overwritten. In "a",
  // three blanks, "b", the second and third blanks are skipped because the last kept byte is
  // already a blank. Tabs stay as they are.
  size_t kept = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ' && kept > 0 && value[kept - 1] == ' ') continue;
    value[kept++] = value[i];
  }
  value.resize(kept);
}

// The next key of the chain, or empty; the digest's own copy is wiped before it is freed.
CryptoBuffer NextKey(Utils::Crypto::HMAC& hmac, const CryptoBuffer& key, const std::string& data) {
  HashResult result = hmac.Calculate(BytesOf(data), key);
  // A reference, so that the wipe below reaches the result's own storage; next has to be filled
  // before that wipe.
  ByteBuffer& bytes = result.GetResult();
  CryptoBuffer next;
  if (result.IsSuccess() && bytes.GetLength() > 0) next = CryptoBuffer(bytes);
  Utils::WipeBytes(bytes.GetUnderlyingData(), bytes.GetLength());
  return next;
}

bool IsSecretHeader(const std::string& name) {
  const std::string lower = StringUtils::ToLower(name);
  return lower == "x-qor-security-token" || lower == kAuthorizationHeader;
}

bool IsSecretQueryKey(std::string key) {
  // The first pair of a query string may still carry its "?". Decoding before lowering the case
  // lets "X%2DQor-Signature" match as well as "x-qor-signature".
  if (!key.empty() && key.front() == '?') key.erase(0, 1);
  const std::string lower = StringUtils::ToLower(StringUtils::URLDecode(key));
  // The credential names the access key id, which is never logged either.
  return lower == "x-qor-security-token" || lower == "x-qor-signature" ||
         lower == "x-qor-credential";
}

std::string RedactQueryPairs(const std::string& line) {
  std::string out;
  size_t start = 0;
  // Handles one pair per turn and puts the separators back: "a=1&X-Qor-Signature=ab" becomes
  // "a=1&X-Qor-Signature=<redacted>". A pair without "=" has no value to hide and is copied whole.
  while (start <= line.size()) {
    size_t end = line.find('&', start);
    if (end == std::string::npos) end = line.size();
    const std::string pair = line.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && IsSecretQueryKey(pair.substr(0, equals))) {
      out += pair.substr(0, equals + 1);
      out += kRedacted;
    } else {
      out += pair;
    }
    if (end == line.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

std::string RedactLine(const std::string& line) {
  // The text before the first colon is tried as a header name, so "authorization:abc" becomes
  // "authorization:<redacted>". Every other line, whether method, path, query or ordinary header,
  // goes through the pair check.
  const size_t colon = line.find(':');
  if (colon != std::string::npos && IsSecretHeader(line.substr(0, colon))) {
    return line.substr(0, colon + 1) + kRedacted;
  }
  return RedactQueryPairs(line);
}

}  // namespace

CanonicalHeaders::~CanonicalHeaders() { quarlo::platform::WipeText(text); }

std::map<std::string, std::string> NormalizeHeaders(const Http::HeaderValueCollection& headers) {
  // Every copy of a value is wiped before it goes back: a value may be a session token.
  std::map<std::string, std::string> normalized;
  for (const auto& [name, rawValue] : headers) {
    std::string single = StringUtils::Trim(rawValue);
    if (single.find('\n') == std::string::npos) {
      // One line (nearly every value): trimmed, its blanks squeezed in place.
      SqueezeBlanks(single);
      normalized[StringUtils::Trim(name)] = std::move(single);
      continue;
    }
    // The multi-line path starts again from rawValue, so this copy is no longer needed.
    quarlo::platform::WipeText(single);
    const quarlo::platform::WipedText trimmed(StringUtils::Trim(rawValue));
    std::vector<std::string> lines = StringUtils::SplitLines(trimmed.get());
    // The joined lines are never longer than the trimmed text: one blank per line break.
    std::string value;
    // With the full size reserved, the appends below do not reallocate and so free no buffer
    // holding part of the value.
    value.reserve(trimmed.get().size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        value += lines[0];
      } else {
        value += ' ';
        const quarlo::platform::WipedText line(StringUtils::Trim(lines[i]));
        value += line.get();
      }
      quarlo::platform::WipeText(lines[i]);
    }
    // Has to run after the join: the first line keeps its trailing blanks, so "a " and "b" join
    // with two blanks between them and only here become "a b".
    SqueezeBlanks(value);
    normalized[StringUtils::Trim(name)] = std::move(value);
  }
  return normalized;
}

CanonicalHeaders BuildCanonicalHeaders(const Http::HeaderValueCollection& headers,
                                       const std::function<bool(const std::string&)>& isSigned) {
  CanonicalHeaders canonical;
  std::map<std::string, std::string> normalized = NormalizeHeaders(headers);
  // Sized first and written in place, so no grown buffer goes back holding a value.
  size_t textSize = 0;
  size_t namesSize = 0;
  for (const auto& [name, value] : normalized) {
    if (!isSigned(name)) continue;
    // The 2 counts the colon and the newline: "host" with the value "a.b" needs 4 + 3 + 2 = 9
    // bytes. The filter here must match the one in the second loop, or the reserved size would be
    // wrong.
    textSize += name.size() + value.size() + 2;
    namesSize += name.size() + 1;
  }
  canonical.text.reserve(textSize);
  canonical.signedHeaders.reserve(namesSize);
  for (const auto& [name, value] : normalized) {
    if (!isSigned(name)) continue;
    canonical.text.append(name).append(1, ':').append(value).append(1, '\n');
    canonical.signedHeaders.append(name).append(1, ';');
  }
  // Drops the separator after the last name, "date;host;" becoming "date;host". The check matters
  // because pop_back on an empty string is undefined.
  if (!canonical.signedHeaders.empty()) canonical.signedHeaders.pop_back();
  quarlo::platform::WipeValues(normalized);
  return canonical;
}

std::string BuildCanonicalRequestPrefix(Http::HttpRequest& request, bool urlEscapePath) {
  Http::URI& uri = request.GetUri();
  // Must come before the query is read below, so that the signed query is the canonical form the
  // request now holds.
  uri.CanonicalizeQueryString();

  std::string prefix = Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
  prefix += '\n';

  if (urlEscapePath) {
    // The wire form of the path, encoded once more: the trailing-slash flag survives SetPath.
    Http::URI copy = uri;
    // Works on a copy so that the request keeps its own path. The second encoding turns the "%" of
    // the first into "%25".
    copy.SetPath(copy.GetRfc3986EncodedPath());
    prefix += copy.GetURLEncodedPath();
  } else {
    // Exactly the path sent, each byte encoded once, so a key holding ":" or "=" signs as it
    // travels.
    prefix += uri.GetRfc3986EncodedPath();
  }
  prefix += '\n';

  const std::string& query = uri.GetQueryString();
  // substr(1) drops the leading "?", so "?a=1" gives "a=1". A lone key is given an empty value,
  // "?acl" becoming "acl=", and an empty query or a bare "?" leaves an empty line.
  if (query.find('=') != std::string::npos) {
    prefix += query.substr(1);
  } else if (query.size() > 1) {
    prefix += query.substr(1) + "=";
  }
  prefix += '\n';
  return prefix;
}

CanonicalHeaders BuildCanonicalHeaders(const Http::HttpRequest& request,
                                       const std::function<bool(const std::string&)>& isSigned) {
  Http::HeaderValueCollection sent = request.GetHeaders();
  CanonicalHeaders canonical = BuildCanonicalHeaders(sent, isSigned);
  quarlo::platform::WipeValues(sent);
  return canonical;
}

std::string BuildCanonicalRequest(Http::HttpRequest& request, bool urlEscapePath,
                                  const CanonicalHeaders& headers, const std::string& payloadLine) {
  std::string text = BuildCanonicalRequestPrefix(request, urlEscapePath);
  text.reserve(text.size() + headers.text.size() + headers.signedHeaders.size() +
               payloadLine.size() + 2);
  // Each header line already ends in a newline, so the one added here makes the empty line between
  // the headers and the list of their names. The payload line ends the text with no newline after
  // it.
  text.append(headers.text).append(1, '\n').append(headers.signedHeaders).append(1, '\n');
  text.append(payloadLine);
  return text;
}

std::string CredentialScope(const std::string& scopeDate, const std::string& region,
                            const std::string& serviceName) {
  return scopeDate + "/" + region + "/" + serviceName + "/" + kScopeTerminator;
}

// The day inside scope and dateValue must come from the same signing time; nothing here compares
// them.
std::string BuildStringToSign(const std::string& dateValue, const std::string& scope,
                              const std::string& canonicalRequestHash) {
  return std::string(kAlgorithm) + "\n" + dateValue + "\n" + scope + "\n" + canonicalRequestHash;
}

// signedHeaders must be the list that went into the canonical request, since the receiver rebuilds
// that text from the names given here.
std::string AuthorizationValue(const std::string& accessKeyId, const std::string& scope,
                               const std::string& signedHeaders, const std::string& signature) {
  return std::string(kAlgorithm) + " Credential=" + accessKeyId + "/" + scope +
         ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
}

CryptoBuffer DeriveSigningKey(Utils::Crypto::HMAC& hmac, const std::string& secretKey,
                              const std::string& scopeDate, const std::string& region,
                              const std::string& serviceName, const char* logTag) {
  const size_t prefixLength = std::strlen(kKeyPrefix);
  CryptoBuffer secret(prefixLength + secretKey.size());
  // A buffer shorter than asked for ends the derivation here, before the copies below could write
  // past its end.
  if (secret.GetLength() != prefixLength + secretKey.size()) return CryptoBuffer();
  std::memcpy(secret.GetUnderlyingData(), kKeyPrefix, prefixLength);
  if (!secretKey.empty()) {
    std::memcpy(secret.GetUnderlyingData() + prefixLength, secretKey.data(), secretKey.size());
  }

  // Each result is the key of the next step, so the order date, region, service, terminator is
  // part of the outcome. The final key depends on nothing but these inputs and the secret, and can
  // be reused while they stay the same. An empty key from any step stops the chain.
  const CryptoBuffer dateKey = NextKey(hmac, secret, scopeDate);
  if (dateKey.GetLength() == 0) {
    ZYL_LOGSTREAM(Error, logTag, "Failed to HMAC (SHA256) date string \"" << scopeDate << "\"");
    return CryptoBuffer();
  }
  const CryptoBuffer regionKey = NextKey(hmac, dateKey, region);
  if (regionKey.GetLength() == 0) {
    ZYL_LOGSTREAM(Error, logTag, "Failed to HMAC (SHA256) region string \"" << region << "\"");
    return CryptoBuffer();
  }
  const CryptoBuffer serviceKey = NextKey(hmac, regionKey, serviceName);
  if (serviceKey.GetLength() == 0) {
    ZYL_LOGSTREAM(Error, logTag,
                  "Failed to HMAC (SHA256) service string \"" << serviceName << "\"");
    return CryptoBuffer();
  }
  CryptoBuffer signingKey = NextKey(hmac, serviceKey, kScopeTerminator);
  if (signingKey.GetLength() == 0) {
    ZYL_LOG(Error, logTag, "Unable to HMAC (SHA256) request string");
    ZYL_LOGSTREAM(Debug, logTag, "The request string is: \"" << kScopeTerminator << "\"");
    return CryptoBuffer();
  }
  return signingKey;
}

HashResult SignText(Utils::Crypto::HMAC& hmac, const std::string& text, const CryptoBuffer& key) {
  HashResult result = hmac.Calculate(BytesOf(text), key);
  // A digest that reports success but holds no bytes is turned into a failure, so callers need to
  // test only IsSuccess.
  if (result.IsSuccess() && result.GetResult().GetLength() == 0) return HashResult(false);
  return result;
}

std::string RedactForLog(const std::string& signingText) {
  std::string out;
  size_t start = 0;
  // Goes line by line because a header is recognised by the start of its line. A final newline is
  // kept: it is appended before start reaches the end and stops the loop.
  while (start < signingText.size()) {
    size_t end = signingText.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = signingText.size();
    quarlo::platform::WipedText line(signingText.substr(start, end - start));
    out += RedactLine(line.get());
    if (lastLine) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace Zyl::Client::SignatureV4
