#pragma once
// Host resolution through the runtime's default resolver, behind a class. Each request carries
// the wrapper's resolution configuration: the system's look-up and the time-to-live given at
// construction.

#include <zyl/io/host_resolver.h>

#include <cstddef>
#include <functional>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Io {

class EventLoopGroup;
class HostResolver;

// The addresses live only during the call. Runs on the runtime resolver's thread (or on the
// caller's for a host already cached).
using OnHostResolved = std::function<void(HostResolver& resolver,
                                          const Vector<zyl_host_address>& addresses, int errorCode)>;

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // False when the request could not be started; the callback then never runs.
  virtual bool Resolve(const String& host, const OnHostResolved& onResolved) noexcept = 0;
  virtual zyl_host_resolver* Handle() const noexcept = 0;
  virtual zyl_host_resolution_config* Config() noexcept = 0;
};

class DefaultHostResolver : public HostResolver {
 public:
  DefaultHostResolver(EventLoopGroup& group, size_t maxHosts, size_t maxTtlSeconds,
                      zyl_allocator* allocator = ApiAllocator()) noexcept;
  ~DefaultHostResolver() override;
  DefaultHostResolver(const DefaultHostResolver&) = delete;
  DefaultHostResolver& operator=(const DefaultHostResolver&) = delete;

  explicit operator bool() const noexcept { return initialized_; }
  bool Resolve(const String& host, const OnHostResolved& onResolved) noexcept override;
  zyl_host_resolver* Handle() const noexcept override { return resolver_; }
  zyl_host_resolution_config* Config() noexcept override { return &config_; }

 private:
  static void OnResolved(zyl_host_resolver* resolver, const zyl_string* hostName, int errorCode,
                         const zyl_array_list* addresses, void* userData);

  zyl_host_resolver* resolver_;
  zyl_host_resolution_config config_;
  zyl_allocator* allocator_;
  bool initialized_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
