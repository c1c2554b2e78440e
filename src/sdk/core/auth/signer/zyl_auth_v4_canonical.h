#pragma once
// The pieces of a Signature Version 4 signature that the header, query and event-stream signers
// share: header normalisation, the canonical request, the scope, the signing key, and the log form
// of the signing texts.

#include <functional>
#include <map>
#include <string>

#include "sdk/core/http/http_request.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/crypto_buffer.h"

namespace Zyl::Client::SignatureV4 {

inline constexpr char kAlgorithm[] = "ZYL4-HMAC-SHA256";
inline constexpr char kKeyPrefix[] = "ZYL4";
inline constexpr char kScopeTerminator[] = "zyl4_request";
inline constexpr char kScopeDateFormat[] = "%Y%m%d";
inline constexpr char kContentSha256Header[] = "x-qor-content-sha256";
inline constexpr char kDateHeader[] = "X-Qor-Date";
inline constexpr char kSecurityTokenHeader[] = "X-Qor-Security-Token";
inline constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
inline constexpr char kStreamingUnsignedPayloadTrailer[] = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
inline constexpr char kEmptyPayloadHash[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr char kChecksumHeaderPrefix[] = "x-qor-checksum-";
inline constexpr char kTrailerHeader[] = "x-qor-trailer";
inline constexpr char kDecodedContentLengthHeader[] = "x-qor-decoded-content-length";
inline constexpr char kAuthorizationHeader[] = "authorization";
inline constexpr char kExpiresQueryKey[] = "X-Qor-Expires";
inline constexpr char kSignedHeadersQueryKey[] = "X-Qor-SignedHeaders";
inline constexpr char kAlgorithmQueryKey[] = "X-Qor-Algorithm";
inline constexpr char kCredentialQueryKey[] = "X-Qor-Credential";
inline constexpr char kSignatureQueryKey[] = "X-Qor-Signature";
// What stands in the log for a signature, a token or an authorization value.
inline constexpr char kRedacted[] = "<redacted>";

// Keys in byte order. Names and values trimmed; a value's lines (empty ones dropped) joined by
// one blank, every further line trimmed; runs of blanks (0x20 only) squeezed into one. A later
// pair whose trimmed name repeats an earlier one wins.
std::map<std::string, std::string> NormalizeHeaders(const Http::HeaderValueCollection& headers);

// The text holds the header values, a session token among them: wiped on destruction.
struct CanonicalHeaders {
  CanonicalHeaders() = default;
  CanonicalHeaders(const CanonicalHeaders&) = default;
  CanonicalHeaders(CanonicalHeaders&&) = default;
  CanonicalHeaders& operator=(const CanonicalHeaders&) = delete;
  CanonicalHeaders& operator=(CanonicalHeaders&&) = delete;
  ~CanonicalHeaders();

  std::string text;           // "name:value\n" for every signed header, in name order
  std::string signedHeaders;  // the names joined by ";"
};
CanonicalHeaders BuildCanonicalHeaders(const Http::HeaderValueCollection& headers,
                                       const std::function<bool(const std::string&)>& isSigned);
// The same over the request's headers; the copy taken of them is wiped.
CanonicalHeaders BuildCanonicalHeaders(const Http::HttpRequest& request,
                                       const std::function<bool(const std::string&)>& isSigned);

// Method, path and query lines, each followed by "\n". Canonicalises the request's own query
// string in place. With urlEscapePath the path is encoded twice (a blank becomes "%2520").
std::string BuildCanonicalRequestPrefix(Http::HttpRequest& request, bool urlEscapePath);

// The prefix, the canonical headers, the signed-header list and the payload line, written into
// one buffer sized up front (the text holds the header values; the caller wipes it).
std::string BuildCanonicalRequest(Http::HttpRequest& request, bool urlEscapePath,
                                  const CanonicalHeaders& headers, const std::string& payloadLine);

// scopeDate/region/serviceName/zyl4_request
std::string CredentialScope(const std::string& scopeDate, const std::string& region,
                            const std::string& serviceName);
std::string BuildStringToSign(const std::string& dateValue, const std::string& scope,
                              const std::string& canonicalRequestHash);
std::string AuthorizationValue(const std::string& accessKeyId, const std::string& scope,
                               const std::string& signedHeaders, const std::string& signature);

// The key chain from "ZYL4" + secret over the scope date, region, service name and terminator.
// Every intermediate key lives in a wiped buffer. Empty when a step fails (logged under logTag).
Utils::CryptoBuffer DeriveSigningKey(Utils::Crypto::HMAC& hmac, const std::string& secretKey,
                                     const std::string& scopeDate, const std::string& region,
                                     const std::string& serviceName, const char* logTag);
// HMAC of the text under the key; failed when the digest fails.
Utils::Crypto::HashResult SignText(Utils::Crypto::HMAC& hmac, const std::string& text,
                                   const Utils::CryptoBuffer& key);

// A canonical request, canonical-header text or query string as it may be logged: the values of
// the session-token and authorization headers and of the token and signature query parameters
// are replaced by kRedacted.
std::string RedactForLog(const std::string& signingText);

}  // namespace Zyl::Client::SignatureV4
