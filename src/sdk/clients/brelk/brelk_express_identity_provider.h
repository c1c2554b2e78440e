#pragma once
// Where the session signer gets a directory bucket's session identity. The default provider keeps
// one identity per bucket in a bounded cache; a lookup for one bucket waits for another lookup of
// the same bucket, never for other buckets.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/clients/brelk/brelk_express_identity.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/concurrent_cache.h"

namespace Zyl::Brelk {

class BrelkClient;

class BrelkExpressIdentityProvider {
 public:
  explicit BrelkExpressIdentityProvider(const BrelkClient& client) : client_(client) {}
  BrelkExpressIdentityProvider(const BrelkExpressIdentityProvider&) = delete;
  BrelkExpressIdentityProvider& operator=(const BrelkExpressIdentityProvider&) = delete;
  virtual ~BrelkExpressIdentityProvider() = default;

  // The identity for the request's "bucketName".
  virtual BrelkExpressIdentity GetBrelkExpressIdentity(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) = 0;

  // The bucket's own mutex, made on first use and kept while the provider lives.
  std::shared_ptr<std::mutex> GetBucketMutex(const std::string& bucket);

  const BrelkClient& GetClient() const { return client_; }

 private:
  const BrelkClient& client_;
  std::mutex bucketMutexMapLock_;
  std::map<std::string, std::shared_ptr<std::mutex>> bucketMutexes_;
};

class DefaultBrelkExpressIdentityProvider : public BrelkExpressIdentityProvider {
 public:
  using IdentityCache = Utils::ConcurrentCache<std::string, BrelkExpressIdentity>;
  static constexpr size_t kIdentityCacheCapacity = 100;

  explicit DefaultBrelkExpressIdentityProvider(const BrelkClient& client);

  static constexpr int64_t kReuseMarginMs = 60000;
  static constexpr int64_t kDefaultSessionLifetimeMs = 300000;

  // From the cache while the identity has a minute left, else from a new CreateSession, made on
  // this thread under the bucket's mutex. A failure gives an empty identity (not cached) and
  // leaves its reason under "signingFailure" of the parameters.
  BrelkExpressIdentity GetBrelkExpressIdentity(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) override;
  // An empty identity, with `failure` set, when the session cannot be made. A reply whose
  // expiration does not read as a time gives the default lifetime (logged once per provider).
  BrelkExpressIdentity CreateSessionIdentity(const std::string& bucket, std::string& failure);

  const std::shared_ptr<IdentityCache>& GetIdentityCache() const { return identityCache_; }

 private:
  std::shared_ptr<IdentityCache> identityCache_;
  std::atomic<bool> unreadableExpirationLogged_{false};
};

}  // namespace Zyl::Brelk
