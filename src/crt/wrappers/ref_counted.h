#pragma once
// The bridge between a runtime reference count and a shared object: while the runtime holds at
// least one reference, the object holds a strong reference to itself, so it outlives its last
// outside owner until the runtime lets go too.

#include <cstddef>
#include <memory>
#include <mutex>

namespace Zyl {
namespace Crt {

// T derives from std::enable_shared_from_this<T> and is owned by a shared pointer before the
// runtime first acquires it (otherwise std::bad_weak_ptr is thrown).
template <typename T>
class RefCounted {
 protected:
  RefCounted() = default;
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void AcquireRef() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) strongRef_ = static_cast<T*>(this)->shared_from_this();  // may throw
    ++count_;
  }

  void ReleaseRef() {
    std::shared_ptr<T> last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ == 0 || --count_ != 0) return;
      last = std::move(strongRef_);
    }
    // May destroy the object, so it happens outside the lock.
  }

 private:
  size_t count_ = 0;
  std::shared_ptr<T> strongRef_;
  std::mutex mutex_;
};

}  // namespace Crt
}  // namespace Zyl
