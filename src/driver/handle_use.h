#pragma once
// How many calls are running on a handle object, and whether it is being retired (freed, or
// destroyed with its owner). A call enters before its body runs and leaves when it returns; once
// the object is marked as retiring no call enters any more, and the one retiring it waits until
// the calls still inside have left, so the object is never destroyed under a running call.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class HandleUse {
 public:
  // False, with nothing counted, when the object is being retired. The caller guarantees that
  // the object is alive (the registry's look-up does).
  bool Enter() noexcept {
    if ((uses_.fetch_add(1) & kRetiring) == 0) return true;
    Leave();
    return false;
  }
  // The object may be destroyed as soon as this returns: nothing of it is touched afterwards.
  void Leave() noexcept {
    if ((uses_.fetch_sub(1) & kRetiring) != 0) NotifyRetirers();
  }
  // True for the first caller; later ones find it already marked.
  bool MarkRetiring() noexcept { return (uses_.fetch_or(kRetiring) & kRetiring) == 0; }
  // Lets calls enter again (a count that is waited for now and then rather than retired).
  void ClearRetiring() noexcept { uses_.fetch_and(~kRetiring); }
  // The calls inside now.
  uint32_t Calls() const noexcept { return uses_.load() & ~kRetiring; }
  // Returns once at most `remaining` calls are inside (the retiring call's own, if it entered).
  void WaitUntilAtMost(uint32_t remaining) const;

  HandleUse() = default;
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

 private:
  // Shared by all objects: a call leaving a retiring object cannot touch it after its count.
  static void NotifyRetirers();

  static constexpr uint32_t kRetiring = 1u << 31;
  std::atomic<uint32_t> uses_{0};
};

class CallHolds;

// What the dispatch keeps per thread, in one thread-local object, so that a call finds all of it
// through one look-up of its address: the running call's holds and the last entry a registry found
// on this thread (HandleRegistry).
struct DispatchThreadState {
  struct Found {
    const void* registry = nullptr;
    const void* handle = nullptr;
    uint64_t generation = 0;
    // The object as a pointer to its kind's class, and the kind's position.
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

  // The object this call holds under the handle value with the kind's tag, else null. A call
  // keeps using what it holds, also once a free on another thread has begun to wait for it.
  void* Held(const void* handle, const void* kind) const noexcept {
    for (size_t i = 0; i < count_; ++i) {
      if (held_[i].handle == handle && held_[i].kind == kind) return held_[i].object;
    }
    return nullptr;
  }
  // Takes over one entry of an object: kept until the call ends. False, with the entry left, when
  // the call holds as many objects as it can; no call uses that many.
  bool Keep(const void* handle, const void* kind, void* object, HandleUse& use) noexcept {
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
    const void* kind;
    void* object;
    HandleUse* use;
  };
  DispatchThreadState& state_;
  CallHolds* const outer_;
  std::array<Hold, 8> held_;
  size_t count_ = 0;
};

// Leaves on scope exit: the dispatch's hold on the object of one call.
class HandleUseHold {
 public:
  explicit HandleUseHold(HandleUse& use) noexcept : use_(use) {}
  ~HandleUseHold() { use_.Leave(); }
  HandleUseHold(const HandleUseHold&) = delete;
  HandleUseHold& operator=(const HandleUseHold&) = delete;

 private:
  HandleUse& use_;
};
