/*
 * Signs the request that opens an event stream and then the events sent on it, as a chain.
 * SignRequest signs the headers with a fixed marker in place of a body hash, because the body is
 * not known yet. SignEvent signs each event's date and payload together with the signature before
 * it, and hands its own back through `priorSignature`, so events must be signed in the order they
 * are sent. Both paths end in ComputeCachedSignature, which shares one derived signing key between
 * threads under a reader/writer lock.
 */
#include "sdk/core/auth/signer/zyl_auth_event_stream_v4_signer.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "platform/wiped_text.h"
#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/utils/big_endian.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Client {
namespace {

constexpr char kZylAuthEventStreamV4SignerTag[] = "ZYLAuthEventStreamV4Signer";
// Goes both into the content hash header and into the canonical request; the two must agree, or
// the receiver computes another signature.
constexpr char kStreamingPayload[] = "STREAMING-ZYL4-HMAC-SHA256-EVENTS";
constexpr char kEventAlgorithm[] = "ZYL4-HMAC-SHA256-PAYLOAD";
constexpr char kEventScopeEnd[] = "/zyl4_request";
constexpr char kDateEventHeader[] = ":date";
constexpr char kSignatureEventHeader[] = ":chunk-signature";

using namespace SignatureV4;
using Utils::ByteBuffer;
using Utils::CryptoBuffer;
using Utils::DateFormat;
using Utils::DateTime;
using Utils::HashingUtils;
using Utils::Event::EventHeaderValue;

// Lengths are compared first, so memcmp never reads past the shorter buffer, and empty text skips
// memcmp, as the cached buffer may then have no data pointer to give.
bool SameBytes(const CryptoBuffer& cached, const std::string& text) {
  return cached.GetLength() == text.size() &&
         (text.empty() || std::memcmp(cached.GetUnderlyingData(), text.data(), text.size()) == 0);
}

CryptoBuffer SecretBuffer(const std::string& secret) {
  return CryptoBuffer(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
}

}  // namespace

ZYLAuthEventStreamV4Signer::ZYLAuthEventStreamV4Signer(
    const std::shared_ptr<Auth::ZYLCredentialsProvider>& credentialsProvider,
    const char* serviceName, const std::string& region)
    : serviceName_(serviceName ? serviceName : ""),
      region_(region),
      unsignedHeaders_{"x-qorx-trace-id", "user-agent"},
      credentialsProvider_(credentialsProvider) {}

const char* ZYLAuthEventStreamV4Signer::GetSignerName() const {
  return Auth::kEventStreamSignatureV4Signer;
}

bool ZYLAuthEventStreamV4Signer::IsSignedHeader(const std::string& name) const {
  // The skipped names are stored in lower case, so "User-Agent" has to be lowered before it can
  // match "user-agent".
  const std::string lower = Utils::StringUtils::ToLower(name);
  return std::find(unsignedHeaders_.begin(), unsignedHeaders_.end(), lower) ==
         unsignedHeaders_.end();
}

bool ZYLAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, const char* region,
                                             bool signBody) const {
  return SignRequest(request, region, serviceName_.c_str(), signBody);
}

bool ZYLAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, bool signBody) const {
  return SignRequest(request, region_.c_str(), serviceName_.c_str(), signBody);
}

// The shorter overloads fill in the region and service given at construction and end in the
// four-argument form.
bool ZYLAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request) const {
  return SignRequest(request, region_.c_str(), serviceName_.c_str(), true);
}

// The order of steps matters: the token, content hash and date headers are set before the
// canonical headers are built, so that the signature covers them, and the authorization header is
// added last, once the signature exists. `signBody` changes nothing here, since the streaming
// marker is used either way.
bool ZYLAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, const char* region,
                                             const char* serviceName, bool signBody) const {
  (void)signBody;
  const Auth::ZYLCredentials credentials =
      credentialsProvider_ ? credentialsProvider_->GetZYLCredentials() : Auth::ZYLCredentials();
  // Without a key pair the request is left unsigned and the call still succeeds, so true does not
  // prove that an authorization header was added.
  if (credentials.GetZYLAccessKeyId().empty() || credentials.GetZYLSecretKey().empty()) {
    return true;
  }

  if (!credentials.GetSessionToken().empty()) {
    request.SetHeaderValue(kSecurityTokenHeader, credentials.GetSessionToken());
  }
  request.SetHeaderValue(kContentSha256Header, kStreamingPayload);

  // One reading of the clock feeds the date header, the scope and the string to sign; separate
  // readings around midnight could put different days into them.
  const DateTime now = GetSigningTimestamp();
  const std::string dateValue = now.ToGmtString(DateFormat::ISO_8601_BASIC);
  request.SetHeaderValue(kDateHeader, dateValue);

  const CanonicalHeaders headers = BuildCanonicalHeaders(
      request, [this](const std::string& name) { return IsSignedHeader(name); });
  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Canonical Header String: " << RedactForLog(headers.text));
  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Signed Headers value:" << headers.signedHeaders);

  // The canonical text can contain the session token header, so it lives in wiping storage and is
  // redacted before it is logged.
  const quarlo::platform::WipedText canonicalRequestText(
      BuildCanonicalRequest(request, true, headers, kStreamingPayload));
  const std::string& canonicalRequest = canonicalRequestText.get();
  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Canonical Request String: " << RedactForLog(canonicalRequest));
  const Utils::Crypto::HashResult hash = hash_.Calculate(canonicalRequest);
  if (!hash.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthEventStreamV4SignerTag, "Failed to hash (sha256) request string");
    ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag,
                  "The request string is: \"" << RedactForLog(canonicalRequest) << "\"");
    return false;
  }

  // Only a null pointer selects the configured value; an empty string is used as given.
  const std::string signingRegion = region ? region : region_;
  const std::string signingName = serviceName ? serviceName : serviceName_;
  const std::string scopeDate = now.ToGmtString(kScopeDateFormat);
  const std::string scope = CredentialScope(scopeDate, signingRegion, signingName);
  const std::string stringToSign =
      BuildStringToSign(dateValue, scope, HashingUtils::HexEncode(hash.GetResult()));
  // The canonical request enters this string only as a hash, so the same text can serve for
  // signing and for the log. SignEvent has to pass a redacted twin instead.
  const ByteBuffer signature = ComputeCachedSignature(credentials, stringToSign, stringToSign,
                                                      scopeDate, signingRegion, signingName);
  if (signature.GetLength() == 0) return false;

  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag,
                "Signing request with: " << AuthorizationValue(kRedacted, scope,
                                                               headers.signedHeaders, kRedacted));
  request.SetHeaderValue(kAuthorizationHeader,
                         AuthorizationValue(credentials.GetZYLAccessKeyId(), scope,
                                            headers.signedHeaders,
                                            HashingUtils::HexEncode(signature)));
  // The request records the key id and region it was signed with, and only once signing has
  // succeeded.
  request.SetSigningAccessKey(credentials.GetZYLAccessKeyId());
  request.SetSigningRegion(signingRegion);
  return true;
}

// Builds the encoded form of the ":date" header that gets hashed: 1 byte name length (5), 5 bytes
// name, 1 byte value type, 8 bytes big-endian milliseconds, 15 in all. For a time of 258 ms the
// last two bytes are 1 and 2 and the six before them are 0.
ByteBuffer ZYLAuthEventStreamV4Signer::DateHeaderBlock(int64_t millisSinceEpoch) {
  ByteBuffer block(15);
  block[0] = 5;
  std::memcpy(block.GetUnderlyingData() + 1, kDateEventHeader, 5);
  block[6] = static_cast<unsigned char>(EventHeaderValue::EventHeaderType::TIMESTAMP);
  std::string millis;
  Utils::AppendBigEndian64(millis, static_cast<uint64_t>(millisSinceEpoch));
  std::memcpy(block.GetUnderlyingData() + 7, millis.data(), millis.size());
  return block;
}

// The string to sign has these lines: algorithm, time, scope, prior signature, hash of the date
// header and, for an event with a payload, the payload's hash. On failure neither `message` nor
// `priorSignature` has been changed, because both are written only after the signature exists.
bool ZYLAuthEventStreamV4Signer::SignEvent(Utils::Event::EventStreamMessage& message,
                                           std::string& priorSignature) const {
  // The same instant must go into the string to sign, the hashed header block and the ":date"
  // header inserted below, since the receiver can rebuild the first two only from what the event
  // carries.
  const DateTime now = GetSigningTimestamp();
  const std::string scopeDate = now.ToGmtString(kScopeDateFormat);
  const std::string head = std::string(kEventAlgorithm) + "\n" +
                           now.ToGmtString(DateFormat::ISO_8601_BASIC) + "\n" + scopeDate + "/" +
                           region_ + "/" + serviceName_ + kEventScopeEnd + "\n";
  // The prior signature is the previous event's, or the opening request's: never logged.
  std::string stringToSign = head + priorSignature + "\n";
  // Grows in step with `stringToSign` and differs only in the prior signature, so each part
  // appended to one must be appended to the other.
  std::string loggable = head + kRedacted + "\n";

  const ByteBuffer block = DateHeaderBlock(now.Millis());
  const Utils::Crypto::HashResult headersHash = hash_.Calculate(
      std::string(reinterpret_cast<const char*>(block.GetUnderlyingData()), block.GetLength()));
  if (!headersHash.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthEventStreamV4SignerTag, "Failed to hash (sha256) non-signature headers.");
    return false;
  }
  // The line break belongs to the header hash; the payload hash that may follow is the last part
  // and gets none.
  const std::string headersHex = HashingUtils::HexEncode(headersHash.GetResult()) + "\n";
  stringToSign += headersHex;
  loggable += headersHex;

  std::vector<unsigned char>& payload = message.GetEventPayload();
  if (payload.empty()) {
    ZYL_LOG(Warn, kZylAuthEventStreamV4SignerTag,
            "Attempting to sign an empty message (no payload and no headers). It is unlikely "
            "that this is the intended behavior.");
  } else {
    // Hashed where it lies, never copied.
    Utils::Stream::PreallocatedStreamBuf buffer(payload.data(), payload.size());
    std::istream payloadStream(&buffer);
    const Utils::Crypto::HashResult payloadHash = hash_.Calculate(payloadStream);
    if (!payloadHash.IsSuccess()) {
      ZYL_LOG(Error, kZylAuthEventStreamV4SignerTag, "Failed to hash (sha256) non-signature headers.");
      return false;
    }
    const std::string payloadHex = HashingUtils::HexEncode(payloadHash.GetResult());
    ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Payload hash  - " << payloadHex);
    stringToSign += payloadHex;
    loggable += payloadHex;
  }

  // Credentials are fetched for each event, so a long stream picks up refreshed ones; a changed
  // secret makes ComputeCachedSignature derive a new key.
  const Auth::ZYLCredentials credentials =
      credentialsProvider_ ? credentialsProvider_->GetZYLCredentials() : Auth::ZYLCredentials();
  ByteBuffer signature = ComputeCachedSignature(credentials, stringToSign, loggable, scopeDate,
                                                region_, serviceName_);
  // An empty buffer is how ComputeCachedSignature reports failure.
  if (signature.GetLength() == 0) return false;

  // The hex form has to be taken before the raw bytes are moved into the signature header below.
  // It becomes the prior signature of the next event.
  priorSignature = HashingUtils::HexEncode(signature);
  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Final computed signing hash: " << kRedacted);
  message.InsertEventHeader(kDateEventHeader, EventHeaderValue::Timestamp(now.Millis()));
  message.InsertEventHeader(kSignatureEventHeader, EventHeaderValue::ByteBuf(std::move(signature)));
  ZYL_LOGSTREAM(Info, kZylAuthEventStreamV4SignerTag, "Event chunk final signature - " << kRedacted);
  return true;
}

// Signs `stringToSign` with the cached key, deriving that key first when the secret or the scope
// date has changed. `loggableStringToSign` is used for log lines only. An empty buffer means that
// the key or the signature could not be made.
ByteBuffer ZYLAuthEventStreamV4Signer::ComputeCachedSignature(
    const Auth::ZYLCredentials& credentials, const std::string& stringToSign,
    const std::string& loggableStringToSign, const std::string& scopeDate,
    const std::string& region, const std::string& serviceName) const {
  const std::string& secret = credentials.GetZYLSecretKey();
  // The guard is held until the function returns, so no other thread can replace the cached key
  // while it is being used to sign.
  Utils::Threading::ReaderLockGuard guard(keyCacheLock_);
  // Most signings find the key in place and stay on the reader side; the writer side is needed
  // only after a change of secret, a new scope date or a failed derivation.
  if (!SameBytes(cachedSecretKey_, secret) || cachedScopeDate_ != scopeDate) {
    guard.UpgradeToWriter();
    // Another signer may have refreshed the cache between the two sides of the lock.
    if (!SameBytes(cachedSecretKey_, secret) || cachedScopeDate_ != scopeDate) {
      cachedSecretKey_ = SecretBuffer(secret);
      cachedScopeDate_ = scopeDate;
      cachedSigningKey_ = DeriveSigningKey(hmac_, secret, scopeDate, region, serviceName, kZylAuthEventStreamV4SignerTag);
      // A key that could not be made is tried again by the next signing, not kept for the day.
      if (cachedSigningKey_.GetLength() == 0) cachedScopeDate_.clear();
    }
  }

  ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "Final String to sign: " << loggableStringToSign);
  // A missing key becomes a failed result here, because HMAC also accepts an empty key and would
  // return a signature that looks valid.
  const Utils::Crypto::HashResult signature =
      cachedSigningKey_.GetLength() == 0 ? Utils::Crypto::HashResult(false)
                                         : SignText(hmac_, stringToSign, cachedSigningKey_);
  if (!signature.IsSuccess()) {
    ZYL_LOG(Error, kZylAuthEventStreamV4SignerTag, "Unable to hmac (sha256) final string");
    ZYL_LOGSTREAM(Debug, kZylAuthEventStreamV4SignerTag, "The final string is: \"" << loggableStringToSign << "\"");
    return ByteBuffer();
  }
  return signature.GetResult();
}

}  // namespace Zyl::Client
