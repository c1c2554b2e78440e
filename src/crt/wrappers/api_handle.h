#pragma once
// The runtime's lifetime handle: constructing it makes its allocator the wrapper allocator and
// starts the messaging, object-storage platform, event-stream and SDK-utilities libraries (and
// through them the common, crypto, I/O, HTTP and signing libraries); destroying it releases the
// process-wide default objects, waits for every managed runtime thread and ends the libraries.
// One exists between SDK start-up and shut-down, constructed and destroyed on that thread.

#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>

#include <cstdint>

namespace Zyl {
namespace Crt {

namespace Io {
class EventLoopGroup;
class HostResolver;
}  // namespace Io

struct Version {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
};

class ApiHandle {
 public:
  explicit ApiHandle(zyl_allocator* allocator = zyl_default_allocator()) noexcept;
  ~ApiHandle();
  ApiHandle(const ApiHandle&) = delete;
  ApiHandle& operator=(const ApiHandle&) = delete;
  ApiHandle(ApiHandle&&) = delete;
  ApiHandle& operator=(ApiHandle&&) = delete;

  // The process-wide defaults, made on first request (concurrent first requests make one). The
  // host resolver works over the default group, for one host with an 8-second time-to-live.
  static Io::EventLoopGroup* SharedEventLoopGroup() noexcept;
  static Io::HostResolver* SharedHostResolver() noexcept;

  Version GetVersion() const noexcept { return version_; }
  // "0.24.11"
  static const char* GetVersionText() noexcept;

 private:
  zyl_logger logger_;
  int32_t shutdownBehavior_;  // 0: destruction waits for the managed threads
  Version version_;
};

}  // namespace Crt
}  // namespace Zyl
