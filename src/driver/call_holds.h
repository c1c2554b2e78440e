#pragma once
// What one dispatched call holds of the handle objects other than its own.

#include <array>
#include <cstddef>

#include "driver/dispatch_thread_state.h"
#include "driver/handle_use.h"

// The objects one call uses besides its own handle (a statement's application descriptors, the
// source of a copy), entered while the call runs and left when it returns, so a free of any of them
// waits for the call as a free of its handle does. The dispatch opens one per call on the calling
// thread; Current() is that call's, null outside a call.
class CallHolds {
 public:
  explicit CallHolds(DispatchThreadState& state) noexcept : state_(state), outer_(state.holds) {
    state_.holds = this;
  }
  ~CallHolds() {
    for (size_t i = count_; i > 0; --i) held_[i - 1].use->Leave();
    state_.holds = outer_;
  }
  CallHolds(const CallHolds&) = delete;
  CallHolds& operator=(const CallHolds&) = delete;

  static CallHolds* Current() noexcept { return DispatchThreadState::OfThisThread().holds; }

  // The object this call holds under the handle value as that kind (its position in the
  // registry), else null. A call keeps using what it holds, also once a free on another thread
  // has begun to wait for it.
  void* Held(const void* handle, size_t kind) const noexcept {
    for (size_t i = 0; i < count_; ++i) {
      if (held_[i].handle == handle && held_[i].kind == kind) return held_[i].object;
    }
    return nullptr;
  }
  // Takes over one entry of an object: kept until the call ends. False, with the entry left, when
  // the call holds as many objects as it can; no call uses that many.
  bool Keep(const void* handle, size_t kind, void* object, HandleUse& use) noexcept {
    if (count_ == held_.size()) {
      use.Leave();
      return false;
    }
    held_[count_++] = Hold{handle, kind, object, &use};
    return true;
  }

 private:
  // Only the first count_ entries are ever read: the array is left unset, since every call
  // opens one of these.
  struct Hold {
    const void* handle;
    size_t kind;
    void* object;
    HandleUse* use;
  };
  DispatchThreadState& state_;
  CallHolds* const outer_;
  std::array<Hold, 8> held_;
  size_t count_ = 0;
};
