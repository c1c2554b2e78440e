/*
 * Signs HTTP requests with the SHA-256 based V4 scheme, either through an authorization header or
 * through query parameters of a presigned URL. Both forms follow one path: finish the parts of the
 * request that the signature covers, reduce them to a canonical request, hash it, and key that
 * hash with a signing key bound to secret, day, region and service. The signature is attached
 * last, because it cannot cover itself. When the signer is configured as asymmetric, both forms
 * hand over to SignRequestAsymmetric after the credential checks. The derived key is kept between
 * calls and shared by threads under a mutex.
 */
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"

#include <cstring>

#include "platform/wiped_text.h"
#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client {
namespace {

constexpr char kZylAuthV4SignerTag[] = "ZYLAuthV4Signer";

using namespace SignatureV4;
using Utils::DateFormat;
using Utils::DateTime;
using Utils::HashingUtils;

// One missing half is enough: a key id without a secret cannot produce a signature, so it is
// treated like no credentials at all.
bool IsAnonymous(const Auth::ZYLCredentials& credentials) {
  return credentials.GetZYLAccessKeyId().empty() || credentials.GetZYLSecretKey().empty();
}

// The length test comes first, so memcmp never reads past the kept buffer. Empty text skips
// memcmp, since the buffer's pointer may then be null.
bool HoldsSameSecret(const Utils::CryptoBuffer& kept, const std::string& text) {
  return kept.GetLength() == text.size() &&
         (text.empty() || std::memcmp(kept.GetUnderlyingData(), text.data(), text.size()) == 0);
}

// Both the algorithm name and the hash object are needed. SetChecksumHeader stores an empty name
// and a null object when it is done, which makes this false afterwards.
bool HasChecksumRequest(const Http::HttpRequest& request) {
  const Http::ChecksumHash& checksum = request.GetRequestHash();
  return !checksum.first.empty() && checksum.second != nullptr;
}

}  // namespace

// A null service name becomes an empty string, because constructing std::string from null is
// undefined. Entries of unsignedHeaders_ must be lower case, since IsSignedHeader lowers the name
// before its lookup.
ZYLAuthV4Signer::ZYLAuthV4Signer(
    const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
    const char* serviceName, const std::string& region, PayloadSigningMode payloadSigningMode,
    bool urlEscapePath, SigningAlgorithm signingAlgorithm)
    : signingAlgorithm_(signingAlgorithm),
      credentialsProvider_(credentialsProvider),
      serviceName_(serviceName ? serviceName : ""),
      region_(region),
      hash_(std::make_unique<Utils::Crypto::Sha256>()),
      hmac_(std::make_unique<Utils::Crypto::Sha256HMAC>()),
      unsignedHeaders_{"user-agent", "x-qorx-trace-id"},
      payloadSigningMode_(payloadSigningMode),
      urlEscapePath_(urlEscapePath) {
  if (credentialsProvider_) (void)credentialsProvider_->GetZYLCredentials();
}

const char* ZYLAuthV4Signer::GetSignerName() const {
  return signingAlgorithm_ == SigningAlgorithm::AsymmetricV4 ? Auth::kAsymmetricSignatureV4Signer
                                                             : Auth::kSignatureV4Signer;
}

Auth::ZYLCredentials ZYLAuthV4Signer::GetSigningCredentials(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  (void)serviceSpecificParameters;
  // The constructor accepts a null provider, so it has to be handled here as well.
  if (!credentialsProvider_) return Auth::ZYLCredentials();
  return credentialsProvider_->GetZYLCredentials();
}

// The match is exact and case-sensitive. Only the presigned forms consult it, to choose between
// the unsigned marker and the empty-body hash.
bool ZYLAuthV4Signer::ServiceRequiresUnsignedPayload(const std::string& serviceName) const {
  return serviceName == "brelk" || serviceName == "brelk-object-runlet";
}

// "User-Agent" is lowered to "user-agent", found in the set, and therefore left out of the
// signature. A name that is not in the set is signed.
bool ZYLAuthV4Signer::IsSignedHeader(const std::string& name) const {
  return unsignedHeaders_.count(Utils::StringUtils::ToLower(name)) == 0;
}

bool ZYLAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region,
                                  bool signBody) const {
  return SignRequest(request, region, serviceName_.c_str(), signBody);
}

bool ZYLAuthV4Signer::SignRequest(Http::HttpRequest& request, bool signBody) const {
  return SignRequest(request, region_.c_str(), serviceName_.c_str(), signBody);
}

// Asks for a signed body, so in RequestDependent mode the payload is hashed even over HTTPS.
bool ZYLAuthV4Signer::SignRequest(Http::HttpRequest& request) const {
  return SignRequest(request, region_.c_str(), serviceName_.c_str(), true);
}

bool ZYLAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region,
                                  const char* serviceName, bool signBody) const {
  // Only null falls back to the constructor's values. An empty string is a value and is used as
  // given.
  const std::string signingRegion = region ? region : region_;
  const std::string signingName = serviceName ? serviceName : serviceName_;

  const Auth::ZYLCredentials credentials =
      GetSigningCredentials(request.GetServiceSpecificParameters());
  // This return comes before the first change to the request, so an anonymous call sends it
  // exactly as the caller built it.
  if (IsAnonymous(credentials)) return true;

  request.SetSigningAccessKey(credentials.GetZYLAccessKeyId());
  request.SetSigningRegion(signingRegion);

  std::string payloadHash = kUnsignedPayload;
  // The mode overrides the caller's flag, and RequestDependent leaves it alone. With Never, a true
  // signBody becomes false here, yet a plain HTTP request is still hashed by the scheme test
  // below.
  if (payloadSigningMode_ == PayloadSigningMode::Always) signBody = true;
  if (payloadSigningMode_ == PayloadSigningMode::Never) signBody = false;

  // The asymmetric form leaves before the token, payload and date headers are set here. Its
  // headers are copied back from the message the runtime signed.
  if (signingAlgorithm_ == SigningAlgorithm::AsymmetricV4) {
    return SignRequestAsymmetric(request, signingRegion, signingName, signBody, 0,
                                 SignatureType::HttpRequestViaHeaders);
  }

  // Set before BuildCanonicalHeaders reads the request, so that the token can be part of what is
  // signed.
  if (!credentials.GetSessionToken().empty()) {
    request.SetHeaderValue(kSecurityTokenHeader, credentials.GetSessionToken());
  }

  // Without HTTPS nothing else protects the body in transit, so it is hashed whatever signBody
  // says. Only an HTTPS request with signBody false takes the other branch.
  if (signBody || request.GetUri().GetScheme() != Http::Scheme::HTTPS) {
    payloadHash = HashPayload(request);
    // Empty can only mean failure, because a request without a body yields the empty-body
    // constant.
    if (payloadHash.empty()) return false;
    if (HasChecksumRequest(request) && !SetChecksumHeader(request, payloadHash)) return false;
  } else {
    ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag,
                  "Note: Http payloads are not being signed. signPayloads="
                      << "0"
                      << " http scheme="
                      << Http::SchemeMapper::ToString(request.GetUri().GetScheme()));
    if (HasChecksumRequest(request)) {
      // The body goes out in chunks with its checksum in a trailer the sender writes.
      payloadHash = kStreamingUnsignedPayloadTrailer;
      // Announces which checksum the trailer will carry. The request hash stays set, unlike after
      // SetChecksumHeader, because the checksum has not been computed yet.
      request.SetHeaderValue(kTrailerHeader,
                             kChecksumHeaderPrefix + request.GetRequestHash().first);
      request.SetHeaderValue("transfer-encoding", "chunked");
      request.SetHeaderValue("content-encoding", "zyl-chunked");
      // Chunk framing makes the transmitted size differ from the body size, and HTTP does not
      // allow a content-length beside chunked transfer encoding. A content-length of 1024
      // therefore moves to the decoded-length header and the original is removed.
      if (request.HasHeader("content-length")) {
        request.SetHeaderValue(kDecodedContentLengthHeader,
                               request.GetHeaderValue("content-length"));
        request.DeleteHeader("content-length");
      }
    }
  }

  // The header must hold the same value that goes into the canonical request below, or the service
  // would compute a different signature.
  if (includeSha256HashHeader_) request.SetHeaderValue(kContentSha256Header, payloadHash);

  // The clock is read once for both the full date and the scope's day. Two readings around
  // midnight could give a scope that disagrees with the date header.
  const DateTime now = GetSigningTimestamp();
  const std::string dateValue = now.ToGmtString(DateFormat::ISO_8601_BASIC);
  request.SetHeaderValue(kDateHeader, dateValue);

  // Headers that should be signed must be set before this point, as the canonical text and the
  // signed-header list are taken from the request now.
  const CanonicalHeaders headers = BuildCanonicalHeaders(
      request, [this](const std::string& name) { return IsSignedHeader(name); });
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Canonical Header String: " << RedactForLog(headers.text));
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Signed Headers value:" << headers.signedHeaders);

  const quarlo::platform::WipedText canonicalRequest(
      BuildCanonicalRequest(request, urlEscapePath_, headers, payloadHash));
  const std::string canonicalRequestHash = HashCanonicalRequest(canonicalRequest.get());
  if (canonicalRequestHash.empty()) return false;

  const std::string scopeDate = now.ToGmtString(kScopeDateFormat);
  const std::string scope = CredentialScope(scopeDate, signingRegion, signingName);
  const std::string signature =
      ComputeSignature(credentials, BuildStringToSign(dateValue, scope, canonicalRequestHash),
                       scopeDate, signingRegion, signingName);
  // On this failure the request already carries the new date and payload headers, but this call
  // has added no authorization header.
  if (signature.empty()) return false;

  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag,
                "Signing request with: " << AuthorizationValue(kRedacted, scope,
                                                               headers.signedHeaders, kRedacted));
  request.SetHeaderValue(kAuthorizationHeader,
                         AuthorizationValue(credentials.GetZYLAccessKeyId(), scope,
                                            headers.signedHeaders, signature));
  return true;
}

bool ZYLAuthV4Signer::PresignRequest(Http::HttpRequest& request, const char* region,
                                     int64_t expirationInSeconds) const {
  return PresignRequest(request, region, serviceName_.c_str(), expirationInSeconds);
}

bool ZYLAuthV4Signer::PresignRequest(Http::HttpRequest& request,
                                     int64_t expirationInSeconds) const {
  return PresignRequest(request, region_.c_str(), serviceName_.c_str(), expirationInSeconds);
}

bool ZYLAuthV4Signer::PresignRequest(Http::HttpRequest& request, const char* region,
                                     const char* serviceName, int64_t expirationInSeconds) const {
  const std::string signingRegion = region ? region : region_;
  const std::string signingName = serviceName ? serviceName : serviceName_;

  const Auth::ZYLCredentials credentials =
      GetSigningCredentials(request.GetServiceSpecificParameters());
  // Anonymous credentials are tested before the expiration, so an unsigned request succeeds even
  // with an expiration of 0.
  if (IsAnonymous(credentials)) return true;

  if (expirationInSeconds < 1) {
    ZYL_LOG(Error, kZylAuthV4SignerTag, "Refused to presign a request with an expiration of %lld seconds",
            static_cast<long long>(expirationInSeconds));
    return false;
  }

  // A presigned URL never signs the body, hence the fixed false. The expiration has been checked
  // to be at least 1.
  if (signingAlgorithm_ == SigningAlgorithm::AsymmetricV4) {
    return SignRequestAsymmetric(request, signingRegion, signingName, false, expirationInSeconds,
                                 SignatureType::HttpRequestViaQueryParams);
  }

  // This is a reference to the request's own URI, so each parameter is visible to
  // BuildCanonicalRequest later. A failure further down leaves the parameters added so far in
  // place.
  Http::URI& uri = request.GetUri();
  uri.AddQueryStringParameter(kExpiresQueryKey, std::to_string(expirationInSeconds));
  if (!credentials.GetSessionToken().empty()) {
    uri.AddQueryStringParameter(kSecurityTokenHeader, credentials.GetSessionToken());
  }
  const DateTime now = GetSigningTimestamp();
  const std::string dateValue = now.ToGmtString(DateFormat::ISO_8601_BASIC);
  uri.AddQueryStringParameter(kDateHeader, dateValue);

  // The headers are canonicalized before the query is complete because their name list is itself a
  // query parameter.
  const CanonicalHeaders headers = BuildCanonicalHeaders(
      request, [this](const std::string& name) { return IsSignedHeader(name); });
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Canonical Header String: " << RedactForLog(headers.text));
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Signed Headers value: " << headers.signedHeaders);
  uri.AddQueryStringParameter(kSignedHeadersQueryKey, headers.signedHeaders);

  const std::string scopeDate = now.ToGmtString(kScopeDateFormat);
  const std::string scope = CredentialScope(scopeDate, signingRegion, signingName);
  uri.AddQueryStringParameter(kAlgorithmQueryKey, kAlgorithm);
  uri.AddQueryStringParameter(kCredentialQueryKey, credentials.GetZYLAccessKeyId() + "/" + scope);

  request.SetSigningAccessKey(credentials.GetZYLAccessKeyId());
  request.SetSigningRegion(signingRegion);

  // The body is not read when presigning, so a fixed payload line stands in for its hash. The name
  // tested is the one passed for this call, which may differ from serviceName_.
  const std::string payloadLine =
      ServiceRequiresUnsignedPayload(signingName) ? kUnsignedPayload : kEmptyPayloadHash;
  // By now the query must hold everything except the signature. A parameter added after this line
  // would not be covered.
  const quarlo::platform::WipedText canonicalRequest(
      BuildCanonicalRequest(request, urlEscapePath_, headers, payloadLine));
  const std::string canonicalRequestHash = HashCanonicalRequest(canonicalRequest.get());
  if (canonicalRequestHash.empty()) return false;

  const std::string signature =
      ComputeSignature(credentials, BuildStringToSign(dateValue, scope, canonicalRequestHash),
                       scopeDate, signingRegion, signingName);
  if (signature.empty()) return false;
  // Added after the canonical request was built, since the signature cannot be part of its own
  // input.
  uri.AddQueryStringParameter(kSignatureQueryKey, signature);
  return true;
}

// The canonical text can contain the session token, so it reaches the log only through
// RedactForLog. Callers treat an empty result as failure and stop before computing a signature.
std::string ZYLAuthV4Signer::HashCanonicalRequest(const std::string& canonicalRequest) const {
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Canonical Request String: " << RedactForLog(canonicalRequest));
  const Utils::Crypto::HashResult hash = hash_->Calculate(canonicalRequest);
  if (!hash.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthV4SignerTag, "Failed to hash (sha256) request string");
    ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag,
                  "The request string is: \"" << RedactForLog(canonicalRequest) << "\"");
    return std::string();
  }
  return HashingUtils::HexEncode(hash.GetResult());
}

std::string ZYLAuthV4Signer::HashPayload(Http::HttpRequest& request) const {
  const std::shared_ptr<std::iostream>& body = request.GetContentBody();
  if (!body) {
    ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag,
                  "Using cached empty string sha256 " << kEmptyPayloadHash
                                                      << " because payload is empty.");
    return kEmptyPayloadHash;
  }
  const Utils::Crypto::HashResult hash = hash_->Calculate(*body);
  // Hashing reads the stream to its end. The error flags are cleared first because seekg does
  // nothing on a stream whose fail bit is set. Both steps precede the success test, so a failed
  // hash also leaves the body rewound.
  body->clear();
  body->seekg(0);
  if (!hash.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthV4SignerTag, "Unable to hash (sha256) request body");
    return std::string();
  }
  std::string hex = HashingUtils::HexEncode(hash.GetResult());
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Calculated sha256 " << hex << " for payload.");
  return hex;
}

bool ZYLAuthV4Signer::SetChecksumHeader(Http::HttpRequest& request,
                                        const std::string& payloadHash) const {
  const Http::ChecksumHash checksum = request.GetRequestHash();
  std::string value;
  // The payload hash already is the SHA-256 of the body, so only its encoding changes: 64
  // hexadecimal digits become 32 bytes, then 44 Base64 characters. The body is not read again.
  if (checksum.first == "sha256") {
    value = HashingUtils::Base64Encode(HashingUtils::HexDecode(payloadHash));
  } else {
    const std::shared_ptr<std::iostream>& body = request.GetContentBody();
    // A request without a body gets the checksum of the empty string, so the header is still
    // present.
    const Utils::Crypto::HashResult result =
        body ? checksum.second->Calculate(*body) : checksum.second->Calculate(std::string());
    if (!result.IsSuccess()) {
      // A header with a wrong checksum would only be refused by the service.
      ZYL_LOGSTREAM(Error, kZylAuthV4SignerTag,
                    "Unable to compute the " << checksum.first << " checksum of the request body");
      return false;
    }
    value = HashingUtils::Base64Encode(result.GetResult());
  }
  request.SetHeaderValue(kChecksumHeaderPrefix + checksum.first, value);
  // Marks the checksum as delivered, so HasChecksumRequest no longer reports it and no trailer is
  // announced for it.
  request.SetRequestHash(Http::ChecksumHash("", nullptr));
  return true;
}

std::string ZYLAuthV4Signer::ComputeSignature(const Auth::ZYLCredentials& credentials,
                                              const std::string& stringToSign,
                                              const std::string& scopeDate,
                                              const std::string& region,
                                              const std::string& serviceName) const {
  const std::string& secret = credentials.GetZYLSecretKey();
  // Held until the signature is computed, because signingKey_ and hmac_ are shared and another
  // thread might otherwise replace the key between the check and its use.
  std::lock_guard<std::mutex> guard(signingKeyLock_);
  // One difference is enough to derive a new key. A second request on the same day with equal
  // secret, region and service reuses it, while the first request of the next day does not. The
  // length test covers the first call and a failed derivation.
  if (!HoldsSameSecret(keySecret_, secret) || keyScopeDate_ != scopeDate || keyRegion_ != region ||
      keyServiceName_ != serviceName || signingKey_.GetLength() == 0) {
    signingKey_ =
        DeriveSigningKey(*hmac_, secret, scopeDate, region, serviceName, kZylAuthV4SignerTag);
    // A key that could not be made is tried again by the next signing.
    if (signingKey_.GetLength() == 0) return std::string();
    // The inputs are recorded only once a key exists. After a failure the old inputs stay beside
    // an empty key, and the length test keeps them from counting as a match.
    keySecret_ =
        Utils::CryptoBuffer(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    keyScopeDate_ = scopeDate;
    keyRegion_ = region;
    keyServiceName_ = serviceName;
  }

  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Final String to sign: " << stringToSign);
  const Utils::Crypto::HashResult signature = SignText(*hmac_, stringToSign, signingKey_);
  if (!signature.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthV4SignerTag, "Unable to hmac (sha256) final string");
    ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "The final string is: \"" << stringToSign << "\"");
    return std::string();
  }
  std::string hex = HashingUtils::HexEncode(signature.GetResult());
  ZYL_LOGSTREAM(Debug, kZylAuthV4SignerTag, "Final computed signing hash: " << kRedacted);
  return hex;
}

}  // namespace Zyl::Client
