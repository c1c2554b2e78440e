/*
 * Opens sessions for directory buckets and checks later requests against them. CreateSession
 * stores fresh keys and an end time under a random token and returns them as XML;
 * VerifyDirectoryBucketRequest takes the token from a request, gets the keys through SessionKeys
 * and verifies the signature with those. A session therefore has to be created before any other
 * request to the bucket can pass. One mutex guards the sessions, the counters and the lifetime
 * settings.
 */
#include "directory_buckets.h"

#include <cctype>

#include "crypto.h"
#include "minted_credentials.h"

namespace quarlo_local {
namespace {

// Only the incoming name is lowered, so the constant must stay lower case. The size test comes
// first because the loop indexes both strings.
bool IsSessionTokenHeaderName(std::string_view name) {
  if (name.size() != kSessionTokenHeader.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kSessionTokenHeader[i]) return false;
  }
  return true;
}

}  // namespace

// The strict comparison requires something before the suffix: "a--x-brelk" qualifies, the bare
// suffix does not.
bool IsDirectoryBucket(std::string_view bucket) {
  return bucket.size() > kDirectoryBucketSuffix.size() &&
         bucket.substr(bucket.size() - kDirectoryBucketSuffix.size()) == kDirectoryBucketSuffix;
}

// Both settings change under one lock, so CreateSession cannot combine a new lifetime with an old
// reply mode. Sessions already open keep the end time stored with them.
void DirectoryBuckets::SetSessionLifetime(std::chrono::seconds lifetime, ExpirationReply reply) {
  std::lock_guard<std::mutex> guard(mutex_);
  lifetime_ = lifetime;
  expiration_reply_ = reply;
}

ServiceResponse DirectoryBuckets::CreateSession(const std::string& bucket) {
  Session session;
  session.bucket = bucket;
  session.keys.access_key_id = "QEXPRESS" + RandomHex(8);
  session.keys.secret_key = RandomHex(20);
  const std::string token = RandomHex(24);
  ExpirationReply reply = ExpirationReply::kCarried;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    session.expiration = std::chrono::system_clock::now() + lifetime_;
    reply = expiration_reply_;
    // The session is stored before the reply is built, so its token works as soon as the client
    // reads it.
    sessions_[token] = session;
    ++created_[bucket];
  }
  ServiceResponse response;
  response.content_type = "application/xml";
  std::string& body = response.body;
  body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateSessionResult><Credentials><AccessKeyId>";
  AppendXmlEscaped(body, session.keys.access_key_id);
  body += "</AccessKeyId><SecretAccessKey>";
  AppendXmlEscaped(body, session.keys.secret_key);
  body += "</SecretAccessKey><SessionToken>";
  AppendXmlEscaped(body, token);
  body += "</SessionToken>";
  // kAbsent matches neither branch and leaves the element out; the stored end time is the same in
  // all three modes.
  if (reply == ExpirationReply::kCarried) {
    body += "<Expiration>" + Iso8601(session.expiration) + "</Expiration>";
  } else if (reply == ExpirationReply::kUnreadable) {
    body += "<Expiration>in five minutes</Expiration>";
  }
  body += "</Credentials></CreateSessionResult>";
  return response;
}

std::optional<SigningCredentials> DirectoryBuckets::SessionKeys(const std::string& bucket,
                                                                const std::string& token) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = sessions_.find(token);
  // A token counts only for the bucket it was issued for, and a session is over at the very
  // instant of its expiration. The keys are returned as a copy, so they stay valid after the lock
  // is released.
  if (found == sessions_.end() || found->second.bucket != bucket ||
      found->second.expiration <= std::chrono::system_clock::now()) {
    return std::nullopt;
  }
  return found->second.keys;
}

// Counts sessions ever opened, expired ones included; a lookup with find leaves the map untouched
// for an unknown bucket.
int64_t DirectoryBuckets::SessionsCreated(const std::string& bucket) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = created_.find(bucket);
  return found == created_.end() ? 0 : found->second;
}

SignatureVerdict VerifyDirectoryBucketRequest(const DirectoryBuckets& buckets,
                                              const SignatureVerifier& own_keys,
                                              const SigningCredentials& own_credentials,
                                              std::chrono::seconds allowed_skew,
                                              const std::string& bucket, bool session_request,
                                              const SignedRequest& request, SignatureScope scope,
                                              std::chrono::system_clock::time_point now) {
  scope.service = std::string(kExpressSigningName);
  // A request that opens a session has no token yet, so it is checked with the service's own keys
  // and leaves here.
  if (session_request) return own_keys.Verify(request, scope, now);
  std::string token;
  // If the header occurs more than once, the last value is used.
  for (const auto& [name, value] : request.headers) {
    if (IsSessionTokenHeaderName(name)) token = value;
  }
  // A presigned URL carries the token among its query parameters, all of which it signs.
  const bool presigned = token.empty() && IsPresignedQuery(request.raw_query);
  if (presigned) token = QueryParameterValue(request.raw_query, kSessionTokenQueryParameter);
  const std::optional<SigningCredentials> keys = buckets.SessionKeys(bucket, token);
  if (!keys) {
    return {SignatureFailure::kBadToken,
            token.empty() ? "The request carries no session token of the directory bucket."
                          : "The session token is not one of this directory bucket's live sessions."};
  }
  // Signed with the session's keys, and never with the service's own (nor a security token).
  if (keys->access_key_id == own_credentials.access_key_id) {
    return {SignatureFailure::kUnknownKey, "Session keys are required."};
  }
  // The token header must be covered by the signature, or it could be changed without the
  // signature failing.
  if (!presigned) scope.required_signed_headers.emplace_back(kSessionTokenHeader);
  // Each session has its own keys, so a verifier is built for this one request.
  return SignatureVerifier(*keys, allowed_skew).Verify(request, scope, now);
}

}  // namespace quarlo_local
