#pragma once
// The wrappers' own containers and objects take their memory from a runtime allocator: the
// standard containers with an allocator adaptor (the wrapper allocator captured when the container
// is made, unless one is given), and objects made and destroyed in runtime memory.

#include <zyl/common/allocator.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "crt/wrappers/api_allocator.h"

namespace Zyl {
namespace Crt {

template <typename T>
class StlAllocator {
 public:
  using value_type = T;

  StlAllocator() noexcept : allocator_(ApiAllocator()) {}
  explicit StlAllocator(zyl_allocator* allocator) noexcept : allocator_(allocator) {}
  template <typename U>
  StlAllocator(const StlAllocator<U>& other) noexcept  // NOLINT: rebinding converts implicitly
      : allocator_(other.Allocator()) {}

  // Out of memory ends the process inside the runtime allocator, so this never returns null.
  T* allocate(size_t count) {
    return static_cast<T*>(zyl_mem_acquire(allocator_, count * sizeof(T)));
  }
  void deallocate(T* block, size_t) noexcept { zyl_mem_release(allocator_, block); }

  zyl_allocator* Allocator() const noexcept { return allocator_; }

  template <typename U>
  bool operator==(const StlAllocator<U>& other) const noexcept {
    return allocator_ == other.Allocator();
  }
  template <typename U>
  bool operator!=(const StlAllocator<U>& other) const noexcept {
    return allocator_ != other.Allocator();
  }

 private:
  zyl_allocator* allocator_;
};

using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;
template <typename T>
using Vector = std::vector<T, StlAllocator<T>>;

// An object in runtime memory, returned with Delete and the same allocator.
template <typename T, typename... Args>
T* New(zyl_allocator* allocator, Args&&... args) {
  void* block = zyl_mem_acquire(allocator, sizeof(T));
  return new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* object, zyl_allocator* allocator) {
  if (object == nullptr) return;
  object->~T();
  zyl_mem_release(allocator, object);
}

// A shared object whose block and control block both come from the allocator.
template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(zyl_allocator* allocator, Args&&... args) {
  T* object = New<T>(allocator, std::forward<Args>(args)...);
  return std::shared_ptr<T>(
      object, [allocator](T* pointer) { Delete(pointer, allocator); }, StlAllocator<T>(allocator));
}

}  // namespace Crt
}  // namespace Zyl
