#pragma once
// The dispatch's per-thread state: one thread-local object, found through one look-up of its
// address per call.

#include <cstddef>
#include <cstdint>

class CallHolds;
class HandleUse;

// What the dispatch keeps per thread, in one thread-local object, so that a call finds all of it
// through one look-up of its address: the running call's holds and the last entry a registry found
// on this thread (HandleRegistry).
struct DispatchThreadState {
  struct Found {
    const void* registry = nullptr;
    const void* handle = nullptr;
    uint64_t generation = 0;
    // The object as a pointer to its kind's class, and the kind's position in the registry.
    void* object = nullptr;
    size_t kind = 0;
    HandleUse* use = nullptr;
  };

  static DispatchThreadState& OfThisThread() noexcept;

  CallHolds* holds = nullptr;
  Found lastFound;
};

namespace dispatch_detail {
inline thread_local DispatchThreadState t_dispatch_state{};
}  // namespace dispatch_detail

inline DispatchThreadState& DispatchThreadState::OfThisThread() noexcept {
  return dispatch_detail::t_dispatch_state;
}
