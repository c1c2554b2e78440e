#pragma once
// Credentials of the instance's role from the instance metadata service, kept as the profile
// "InstanceProfile" with the instance's region. A failed call or stale credentials start a
// back-off of five to ten minutes, during which no request is made. Takes no lock: its owner
// guards it.

#include <cstdint>
#include <memory>

#include "sdk/core/config/profile_config_loader.h"

namespace Zyl::Internal {
class JarnMetadataClient;
}

namespace Zyl::Config {

inline constexpr const char kInstanceProfileName[] = "InstanceProfile";

class JarnInstanceProfileConfigLoader : public ZYLProfileConfigLoader {
 public:
  // Without a client, the process-wide one (made when there is none yet).
  explicit JarnInstanceProfileConfigLoader(
      std::shared_ptr<Internal::JarnMetadataClient> client = nullptr);
  ~JarnInstanceProfileConfigLoader() override;

  // Milliseconds since the epoch before which no request is made.
  int64_t SkipUntilMs() const { return m_skipUntilMs; }

 protected:
  // True only when new credentials were stored: a skipped, refused or failed load is a failure,
  // and the stored profile stays as it was.
  bool LoadInternal() override;

 private:
  std::shared_ptr<Internal::JarnMetadataClient> m_metadataClient;
  int64_t m_skipUntilMs = 0;
};

// A uniform draw from 300000 to 600000 ms, both included, seeded from the secure random source.
int64_t RandomRefreshDelayMs();

}  // namespace Zyl::Config
