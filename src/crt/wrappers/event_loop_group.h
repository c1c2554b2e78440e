#pragma once
// One runtime event-loop group behind a class. A failed creation is recorded, never thrown: the
// handle is then null and the error says why.

#include <cstdint>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;
struct zyl_event_loop_group;

namespace Zyl {
namespace Crt {
namespace Io {

class EventLoopGroup {
 public:
  // 0 threads: one loop per processor.
  explicit EventLoopGroup(uint16_t threadCount = 0, zyl_allocator* allocator = ApiAllocator()) noexcept;
  ~EventLoopGroup();
  EventLoopGroup(const EventLoopGroup&) = delete;
  EventLoopGroup& operator=(const EventLoopGroup&) = delete;

  explicit operator bool() const noexcept { return group_ != nullptr; }
  int LastError() const noexcept { return lastError_; }
  // Null when the creation failed.
  zyl_event_loop_group* Handle() const noexcept { return group_; }

 private:
  zyl_event_loop_group* group_;
  int lastError_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
