#pragma once
// Signature Version 4 as the platform writes it ("ZYL4-HMAC-SHA256", and the asymmetric
// "ZYL4-ECDSA-P256-SHA256" whose P-256 key is derived from the same access keys): the service's
// own check of every request, and a signer (HMAC) for the service's tests and benchmark. Both are written from the
// protocol, independently of the SDK's signer, so a fault in one is not mirrored by the other.

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo_local {

struct SigningCredentials {
  std::string access_key_id;
  std::string secret_key;
  std::string session_token;  // empty: the credentials carry none
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the check reads of a request, independent of the HTTP library.
struct SignedRequest {
  std::string method;
  std::string raw_path;   // as sent, still percent-encoded, without the query
  std::string raw_query;  // as sent, without "?"
  HeaderList headers;     // names in any case
  std::string_view body;
};

// The query service escapes the path once more before signing; object storage signs it as sent.
enum class PathForm { kEncodedAgain, kAsSent };

struct SignatureScope {
  std::string region;
  std::string service;  // "quarlo" or "brelk"
  PathForm path_form = PathForm::kEncodedAgain;
  bool unsigned_payload_allowed = false;
  // Headers the request must carry among its signed ones (a session token of its own, say).
  std::vector<std::string> required_signed_headers;
};

enum class SignatureFailure {
  kNone,
  kMissing,         // no authorization at all
  kMalformed,       // an authorization that cannot be read, or a missing or inconsistent date
  kUnknownKey,      // an access key id the service was not started with
  kBadToken,        // a session token that does not belong to the credentials
  kStale,           // a date too far from the service's clock
  kWrongScope,      // another region, service or terminator
  kPayloadMismatch, // a payload hash that is not the body's
  kMismatch,        // the signature itself is wrong
};

struct SignatureVerdict {
  SignatureFailure failure = SignatureFailure::kNone;
  std::string message;
  bool ok() const { return failure == SignatureFailure::kNone; }
};

// Temporary credentials the service issued, by access key id, with their expiration.
struct TemporaryCredentials {
  SigningCredentials credentials;
  std::chrono::system_clock::time_point expiration;
};
using TemporaryCredentialsLookup =
    std::function<std::optional<TemporaryCredentials>(const std::string& access_key_id)>;

class SignatureVerifier {
 public:
  // `temporary` may be empty: then only the service's own credentials are accepted.
  SignatureVerifier(SigningCredentials credentials, std::chrono::seconds allowed_skew,
                    TemporaryCredentialsLookup temporary = {});

  // A request without an authorization header whose query carries "X-Qor-Algorithm" is checked
  // in its presigned form: the signature and its scope in the query, valid from its date for
  // "X-Qor-Expires" seconds (at most seven days), every other query parameter signed.
  SignatureVerdict Verify(const SignedRequest& request, const SignatureScope& scope,
                          std::chrono::system_clock::time_point now) const;

 private:
  SignatureVerdict VerifyPresigned(const SignedRequest& request, const SignatureScope& scope,
                                   std::chrono::system_clock::time_point now) const;
  // The credentials of an access key id: the service's own, or temporary ones it issued.
  SignatureVerdict CredentialsFor(const std::string& access_key_id,
                                  std::chrono::system_clock::time_point now,
                                  SigningCredentials& in_use) const;
  // The key of a date, region and service; derived once per day rather than for every request.
  std::string KeyFor(const SigningCredentials& credentials, const std::string& date,
                     const std::string& region, const std::string& service) const;
  // The public point of a key pair's asymmetric key, derived once per access key.
  std::string PublicPoint(const SigningCredentials& credentials) const;

  SigningCredentials credentials_;
  TemporaryCredentialsLookup temporary_;
  std::chrono::seconds allowed_skew_;
  mutable std::mutex keys_mutex_;
  mutable std::map<std::string, std::string> keys_;
  mutable std::map<std::string, std::string> public_points_;
};

// "%XX" escapes decoded; a "%" without two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);

// A query that carries a presigned signature ("X-Qor-Algorithm"), and the decoded value of one of
// its parameters (empty when absent).
bool IsPresignedQuery(std::string_view raw_query);
std::string QueryParameterValue(std::string_view raw_query, std::string_view name);

// The pieces of the canonical request, shared by the check and the signer.
std::string CanonicalQuery(std::string_view raw_query);
std::string CanonicalPath(std::string_view raw_path, PathForm form);
std::string CanonicalHeaderValue(std::string_view value);
std::string SigningKey(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service);
// The asymmetric signature's private scalar (32 bytes, big-endian) of the access keys.
std::string AsymmetricPrivateScalar(std::string_view access_key_id, std::string_view secret_key);
// "YYYYMMDDTHHMMSSZ" of a point in time, in UTC.
std::string SigningTimestamp(std::chrono::system_clock::time_point time);

// Adds "x-qor-date", "x-qor-content-sha256", the session token and "authorization" to `headers`,
// signing every header the list holds (which must include "host").
void SignRequest(const SigningCredentials& credentials, const SignatureScope& scope,
                 std::string_view method, std::string_view raw_path, std::string_view raw_query,
                 std::string_view body, HeaderList& headers,
                 std::chrono::system_clock::time_point time, bool unsigned_payload = false);

}  // namespace quarlo_local
