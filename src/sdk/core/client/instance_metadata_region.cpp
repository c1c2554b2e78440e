/*
 * Keeps one process-wide getter behind a mutex and calls it anew for each lookup, so the source
 * itself is not stored here.
 */
#include "sdk/core/client/instance_metadata_region.h"

#include <mutex>

namespace Zyl::Client {

namespace {
std::mutex getterLock;
InstanceMetadataRegionSourceGetter installedGetter;
}  // namespace

void SetInstanceMetadataRegionSource(InstanceMetadataRegionSourceGetter getter) {
  std::lock_guard<std::mutex> lock(getterLock);
  installedGetter = std::move(getter);
}

std::shared_ptr<InstanceMetadataRegionSource> GetInstanceMetadataRegionSource() {
  InstanceMetadataRegionSourceGetter getter;
  {
    // Only the copy is made under the lock. The getter runs after its release, so it may call back
    // into these functions without deadlock.
    std::lock_guard<std::mutex> lock(getterLock);
    getter = installedGetter;
  }
  return getter ? getter() : nullptr;
}

}  // namespace Zyl::Client
