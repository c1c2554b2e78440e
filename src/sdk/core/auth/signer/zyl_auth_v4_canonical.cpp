#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"

#include <cstring>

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

void SqueezeBlanks(std::string& value) {
  std::string squeezed;
  squeezed.reserve(value.size());
  for (char c : value) {
    if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed.push_back(c);
  }
  value.swap(squeezed);
}

// The next key of the chain, or empty; the digest's own copy is wiped before it is freed.
CryptoBuffer NextKey(Utils::Crypto::HMAC& hmac, const CryptoBuffer& key, const std::string& data) {
  HashResult result = hmac.Calculate(BytesOf(data), key);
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
  if (!key.empty() && key.front() == '?') key.erase(0, 1);
  const std::string lower = StringUtils::ToLower(StringUtils::URLDecode(key));
  // The credential names the access key id, which is never logged either.
  return lower == "x-qor-security-token" || lower == "x-qor-signature" ||
         lower == "x-qor-credential";
}

std::string RedactQueryPairs(const std::string& line) {
  std::string out;
  size_t start = 0;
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
  const size_t colon = line.find(':');
  if (colon != std::string::npos && IsSecretHeader(line.substr(0, colon))) {
    return line.substr(0, colon + 1) + kRedacted;
  }
  return RedactQueryPairs(line);
}

}  // namespace

std::map<std::string, std::string> NormalizeHeaders(const Http::HeaderValueCollection& headers) {
  std::map<std::string, std::string> normalized;
  for (const auto& [name, rawValue] : headers) {
    const std::vector<std::string> lines = StringUtils::SplitLines(StringUtils::Trim(rawValue));
    std::string value;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        value = lines[0];
      } else {
        value += ' ';
        value += StringUtils::Trim(lines[i]);
      }
    }
    SqueezeBlanks(value);
    normalized[StringUtils::Trim(name)] = std::move(value);
  }
  return normalized;
}

CanonicalHeaders BuildCanonicalHeaders(const Http::HeaderValueCollection& headers,
                                       const std::function<bool(const std::string&)>& isSigned) {
  CanonicalHeaders canonical;
  for (const auto& [name, value] : NormalizeHeaders(headers)) {
    if (!isSigned(name)) continue;
    canonical.text += name + ":" + value + "\n";
    canonical.signedHeaders += name + ";";
  }
  if (!canonical.signedHeaders.empty()) canonical.signedHeaders.pop_back();
  return canonical;
}

std::string BuildCanonicalRequestPrefix(Http::HttpRequest& request, bool urlEscapePath) {
  Http::URI& uri = request.GetUri();
  uri.CanonicalizeQueryString();

  std::string prefix = Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
  prefix += '\n';

  if (urlEscapePath) {
    // The wire form of the path, encoded once more: the trailing-slash flag survives SetPath.
    Http::URI copy = uri;
    copy.SetPath(copy.GetRfc3986EncodedPath());
    prefix += copy.GetURLEncodedPath();
  } else {
    // Exactly the path sent, each byte encoded once, so a key holding ":" or "=" signs as it
    // travels.
    prefix += uri.GetRfc3986EncodedPath();
  }
  prefix += '\n';

  const std::string& query = uri.GetQueryString();
  if (query.find('=') != std::string::npos) {
    prefix += query.substr(1);
  } else if (query.size() > 1) {
    prefix += query.substr(1) + "=";
  }
  prefix += '\n';
  return prefix;
}

std::string CredentialScope(const std::string& scopeDate, const std::string& region,
                            const std::string& serviceName) {
  return scopeDate + "/" + region + "/" + serviceName + "/" + kScopeTerminator;
}

std::string BuildStringToSign(const std::string& dateValue, const std::string& scope,
                              const std::string& canonicalRequestHash) {
  return std::string(kAlgorithm) + "\n" + dateValue + "\n" + scope + "\n" + canonicalRequestHash;
}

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
  if (secret.GetLength() != prefixLength + secretKey.size()) return CryptoBuffer();
  std::memcpy(secret.GetUnderlyingData(), kKeyPrefix, prefixLength);
  if (!secretKey.empty()) {
    std::memcpy(secret.GetUnderlyingData() + prefixLength, secretKey.data(), secretKey.size());
  }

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
  if (result.IsSuccess() && result.GetResult().GetLength() == 0) return HashResult(false);
  return result;
}

std::string RedactForLog(const std::string& signingText) {
  std::string out;
  size_t start = 0;
  while (start < signingText.size()) {
    size_t end = signingText.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = signingText.size();
    out += RedactLine(signingText.substr(start, end - start));
    if (lastLine) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace Zyl::Client::SignatureV4
