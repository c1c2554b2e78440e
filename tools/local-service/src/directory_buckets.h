#pragma once
// Directory buckets of object storage (names ending in "--x-brelk"): "GET ?session", signed with
// the service's own keys under the signing name "brelkexpress", opens a session with fresh keys
// and a token; every other request to the bucket must carry that token as the signed header
// "x-qor-brelksession-token" and be signed with the session's keys under "brelkexpress".

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service_response.h"
#include "signature.h"

namespace quarlo_local {

inline constexpr std::string_view kDirectoryBucketSuffix = "--x-brelk";
inline constexpr std::string_view kExpressSigningName = "brelkexpress";
inline constexpr std::string_view kSessionTokenHeader = "x-qor-brelksession-token";
inline constexpr std::string_view kSessionTokenQueryParameter = "X-Qor-Brelksession-Token";

bool IsDirectoryBucket(std::string_view bucket);

class DirectoryBuckets {
 public:
  // What a session reply says of the session's end: its time, nothing, or a text that reads as
  // no time. Without a readable time the client's own default applies (the session still ends
  // after its lifetime).
  enum class ExpirationReply { kCarried, kAbsent, kUnreadable };

  // How long the sessions opened from now on last, and what their replies say of it.
  void SetSessionLifetime(std::chrono::seconds lifetime,
                          ExpirationReply reply = ExpirationReply::kCarried);

  ServiceResponse CreateSession(const std::string& bucket);
  // The keys of the bucket's live session that the token belongs to.
  std::optional<SigningCredentials> SessionKeys(const std::string& bucket,
                                                const std::string& token) const;
  int64_t SessionsCreated(const std::string& bucket) const;

 private:
  struct Session {
    std::string bucket;
    SigningCredentials keys;
    std::chrono::system_clock::time_point expiration;
  };

  mutable std::mutex mutex_;
  std::chrono::seconds lifetime_{300};
  ExpirationReply expiration_reply_ = ExpirationReply::kCarried;
  std::map<std::string, Session> sessions_;  // by token
  std::map<std::string, int64_t> created_;   // by bucket
};

// The verdict on a request to a directory bucket: a session request is checked against the
// service's own keys, any other against the session its token names.
SignatureVerdict VerifyDirectoryBucketRequest(const DirectoryBuckets& buckets,
                                              const SignatureVerifier& own_keys,
                                              const SigningCredentials& own_credentials,
                                              std::chrono::seconds allowed_skew,
                                              const std::string& bucket, bool session_request,
                                              const SignedRequest& request, SignatureScope scope,
                                              std::chrono::system_clock::time_point now);

}  // namespace quarlo_local
