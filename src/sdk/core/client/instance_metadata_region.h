#pragma once
// What client configurations ask of the process-wide instance metadata client: the instance's
// region, and a changed endpoint. The metadata client installs its getter when it is built; until
// then there is none, and configurations fall back to "us-east-1".

#include <functional>
#include <memory>
#include <string>

namespace Zyl::Client {

class InstanceMetadataRegionSource {
 public:
  virtual ~InstanceMetadataRegionSource() = default;
  // "" when the service gives no region.
  virtual std::string FetchRegion() = 0;
  virtual void ChangeEndpoint(const std::string& endpoint) = 0;
};

using InstanceMetadataRegionSourceGetter =
    std::function<std::shared_ptr<InstanceMetadataRegionSource>()>;

// An empty getter removes it.
void SetInstanceMetadataRegionSource(InstanceMetadataRegionSourceGetter getter);
// None when no getter is installed or the metadata client does not exist.
std::shared_ptr<InstanceMetadataRegionSource> GetInstanceMetadataRegionSource();

}  // namespace Zyl::Client
