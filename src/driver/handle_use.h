#pragma once
// How many calls are running on a handle object, and whether it is being retired (freed, or
// destroyed with its owner). A call enters before its body runs and leaves when it returns; once
// the object is marked as retiring no call enters any more, and the one retiring it waits until
// the calls still inside have left, so the object is never destroyed under a running call.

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
