#include "sdk/clients/brelk/brelk_express_identity_provider.h"

#include <chrono>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Brelk {
namespace {

constexpr char kBrelkIdentityProviderTag[] = "BrelkExpressIdentityProvider";

}  // namespace

std::shared_ptr<std::mutex> BrelkExpressIdentityProvider::GetBucketMutex(const std::string& bucket) {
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
  if (bucket.empty()) {
    ZYL_LOGSTREAM(Error, kBrelkIdentityProviderTag, "property bucketName Required to make call");
    return {};
  }
  std::lock_guard<std::mutex> bucketGuard(*GetBucketMutex(bucket));
  BrelkExpressIdentity identity;
  // Reused until a minute before it runs out.
  if (identityCache_->Get(bucket, identity) &&
      !(identity.expiration - std::chrono::milliseconds(60000) < Utils::DateTime::Now())) {
    return identity;
  }
  ZYL_LOGSTREAM(Error, kBrelkIdentityProviderTag,
                "No session identity for the directory bucket: sessions are not available yet");
  return {};
}

}  // namespace Zyl::Brelk
