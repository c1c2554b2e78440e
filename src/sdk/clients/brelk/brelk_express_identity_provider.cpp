/*
 * Supplies session identities for directory buckets, opening a session only when the cache has
 * none with enough time left. A lookup takes the bucket name from the request's parameters, locks
 * that bucket's mutex, tries the cache and then calls CreateSession through the client. Failures
 * travel back as an empty identity, with the reason stored in the same parameters for the caller
 * to find.
 */
#include "sdk/clients/brelk/brelk_express_identity_provider.h"

#include <chrono>

#include "sdk/clients/brelk/brelk_client.h"
#include "sdk/clients/brelk/model/create_session_request.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Brelk {
namespace {

constexpr char kBrelkIdentityProviderTag[] = "BrelkExpressIdentityProvider";

// The first reason stays, since emplace does not replace an entry. Without parameters the reason
// is dropped.
void NoteBrelkSessionFailure(const std::shared_ptr<Http::ServiceSpecificParameters>& parameters,
                             const std::string& failure) {
  if (parameters) parameters->parameterMap.emplace("signingFailure", failure);
}

}  // namespace

std::shared_ptr<std::mutex> BrelkExpressIdentityProvider::GetBucketMutex(const std::string& bucket) {
  // This lock covers the map only and is released before the caller locks the bucket's mutex, so a
  // slow session for one bucket does not hold up lookups for others.
  std::lock_guard<std::mutex> guard(bucketMutexMapLock_);
  std::shared_ptr<std::mutex>& mutex = bucketMutexes_[bucket];
  if (!mutex) mutex = std::make_shared<std::mutex>();
  return mutex;
}

DefaultBrelkExpressIdentityProvider::DefaultBrelkExpressIdentityProvider(const BrelkClient& client)
    : BrelkExpressIdentityProvider(client),
      identityCache_(std::make_shared<IdentityCache>(kIdentityCacheCapacity)) {}

BrelkExpressIdentity DefaultBrelkExpressIdentityProvider::GetBrelkExpressIdentity(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) {
  std::string bucket;
  if (serviceSpecificParameters) {
    const auto& map = serviceSpecificParameters->parameterMap;
    const auto found = map.find("bucketName");
    if (found != map.end()) bucket = found->second;
  }
  // Missing parameters, a missing entry and an empty name all end here, before any lock is taken.
  if (bucket.empty()) {
    ZYL_LOGSTREAM(Error, kBrelkIdentityProviderTag, "property bucketName Required to make call");
    NoteBrelkSessionFailure(serviceSpecificParameters, "property bucketName Required to make call");
    return {};
  }
  // One session at a time per bucket; other buckets do not wait.
  const std::shared_ptr<std::mutex> bucketMutex = GetBucketMutex(bucket);
  // Held across CreateSession, so callers waiting for the same bucket find the new identity in the
  // cache instead of each opening a session. The mutex is not recursive: nothing called below may
  // ask for this bucket's identity on the same thread.
  std::lock_guard<std::mutex> bucketGuard(*bucketMutex);
  BrelkExpressIdentity identity;
  // An identity that expires at 12:05:00 is reused up to and including 12:04:00; the margin leaves
  // time for the request signed with it.
  if (identityCache_->Get(bucket, identity) &&
      !(identity.expiration - std::chrono::milliseconds(kReuseMarginMs) < Utils::DateTime::Now())) {
    return identity;
  }
  std::string failure;
  identity = CreateSessionIdentity(bucket, failure);
  // The failure text, not the identity, decides, so each failing path in CreateSessionIdentity
  // must set it.
  if (!failure.empty()) {
    NoteBrelkSessionFailure(serviceSpecificParameters, failure);
    return {};
  }
  // The entry ends when the identity does; Put takes the cache's own lock.
  identityCache_->Put(bucket, identity, identity.expiration - Utils::DateTime::Now());
  return identity;
}

BrelkExpressIdentity DefaultBrelkExpressIdentityProvider::CreateSessionIdentity(
    const std::string& bucket, std::string& failure) {
  Model::CreateSessionRequest request;
  request.SetBucket(bucket);
  const Model::CreateSessionOutcome outcome = GetClient().CreateSession(request);
  if (!outcome.IsSuccess()) {
    ZYL_LOGSTREAM(Error, kBrelkIdentityProviderTag, "Failed to make BrelkExpress Connect Call");
    const auto& error = outcome.GetError();
    failure = "CreateSession failed: " + error.GetExceptionName() + ": " + error.GetMessage();
    return {};
  }
  const Model::SessionCredentials& credentials = outcome.GetResult().GetCredentials();
  if (credentials.GetAccessKeyId().empty() || credentials.GetSecretAccessKey().empty()) {
    ZYL_LOGSTREAM(Error, kBrelkIdentityProviderTag, "Failed to make BrelkExpress Connect Call");
    failure = "CreateSession gave no session keys";
    return {};
  }
  // Used when the reply has no expiration or an unreadable one. 300000 ms less the reuse margin of
  // 60000 ms gives about four minutes of reuse.
  Utils::DateTime expiration =
      Utils::DateTime::Now() + std::chrono::milliseconds(kDefaultSessionLifetimeMs);
  if (credentials.ExpirationHasBeenSet()) {
    if (credentials.GetExpiration().WasParseSuccessful()) {
      expiration = credentials.GetExpiration();
    } else if (!unreadableExpirationLogged_.exchange(true)) {
      // Read as the epoch, the session would count as ended and every request would open another.
      ZYL_LOGSTREAM(Warn, kBrelkIdentityProviderTag,
                    "The session's Expiration does not read as a time; sessions are kept for "
                        << kDefaultSessionLifetimeMs << " ms");
    }
  }
  return BrelkExpressIdentity(credentials.GetAccessKeyId(), credentials.GetSecretAccessKey(),
                              credentials.GetSessionToken(), expiration);
}

}  // namespace Zyl::Brelk
