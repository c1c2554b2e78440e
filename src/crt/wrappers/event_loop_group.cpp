/*
 * Creates a runtime event-loop group and releases it on destruction.
 */
#include "crt/wrappers/event_loop_group.h"

#include <zyl/io/event_loop.h>

namespace Zyl {
namespace Crt {
namespace Io {

// The error is chosen by testing group_, so group_ must stay declared before lastError_, since
// members are initialised in declaration order.
EventLoopGroup::EventLoopGroup(uint16_t threadCount, zyl_allocator* allocator) noexcept
    : group_(zyl_event_loop_group_new_default(allocator, threadCount, nullptr)),
      lastError_(group_ == nullptr ? LastRuntimeError() : 0) {}

EventLoopGroup::~EventLoopGroup() {
  if (group_ != nullptr) zyl_event_loop_group_release(group_);
  group_ = nullptr;
}

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
