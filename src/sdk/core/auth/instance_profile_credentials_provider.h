#pragma once
// The instance's role credentials, reloaded from the instance metadata service through its
// loader on a fixed period; while the loader backs off, the last good credentials are served.

#include <cstdint>
#include <memory>

#include "sdk/core/auth/zyl_credentials_provider.h"

namespace Zyl::Config {
class JarnInstanceProfileConfigLoader;
}

namespace Zyl::Auth {

class InstanceProfileCredentialsProvider : public ZYLCredentialsProvider {
 public:
  // Over the process-wide metadata client.
  explicit InstanceProfileCredentialsProvider(int32_t refreshRateMs = 300000);
  InstanceProfileCredentialsProvider(std::shared_ptr<Config::JarnInstanceProfileConfigLoader> loader,
                                     int32_t refreshRateMs);
  ~InstanceProfileCredentialsProvider() override;

  ZYLCredentials GetZYLCredentials() override;

 protected:
  // Runs the loader; the reload time moves whatever it returned, so a back-off is not retried
  // on every call.
  void Reload() override;

 private:
  // Less than 5000 ms left on the stored entry.
  bool InstanceCredentialsExpireSoon() const;
  bool NeedsInstanceReload();

  std::shared_ptr<Config::JarnInstanceProfileConfigLoader> m_loader;
  int32_t m_refreshRateMs;
};

}  // namespace Zyl::Auth
