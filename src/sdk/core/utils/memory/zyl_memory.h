#pragma once
// The SDK's allocation functions: every SDK object, array and the runtime bridge's allocator take
// and return memory through these, so a single place decides where SDK memory comes from.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Zyl {

// A block from the C runtime heap, or null when the heap has no room. The tag names the caller
// for diagnostics and is not otherwise used.
void* Malloc(const char* allocationTag, size_t allocationSize);

// Returns a block obtained from Malloc; null is ignored.
void Free(void* memoryPtr);

// Malloc of the object's size and construction in place; null (nothing constructed) when the heap
// has no room.
template <typename T, typename... Args>
T* New(const char* allocationTag, Args&&... args) {
  void* memory = Malloc(allocationTag, sizeof(T));
  if (memory == nullptr) return nullptr;
  return new (memory) T(std::forward<Args>(args)...);
}

// Destroys an object made with New and returns its memory. For a polymorphic object the block
// starts at the most-derived object, which may differ from the pointer given.
template <typename T>
void Delete(T* pointerToT) {
  if (pointerToT == nullptr) return;
  void* mostDerived;
  if constexpr (std::is_polymorphic_v<T>) {
    mostDerived = dynamic_cast<void*>(const_cast<std::remove_cv_t<T>*>(pointerToT));
  } else {
    mostDerived = const_cast<std::remove_cv_t<T>*>(pointerToT);
  }
  pointerToT->~T();
  Free(mostDerived);
}

// The deleter of the SDK's single-owner pointers.
template <typename T>
struct Deleter {
  Deleter() = default;
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Deleter(const Deleter<U>&) {}  // NOLINT: converts like std::default_delete
  void operator()(T* pointerToT) const { Delete(pointerToT); }
};

template <typename T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

template <typename T, typename... Args>
UniquePtr<T> MakeUnique(const char* allocationTag, Args&&... args) {
  return UniquePtr<T>(New<T>(allocationTag, std::forward<Args>(args)...));
}

// An uninitialised block of `count` elements for trivially constructible types, or null when count
// is 0 or the heap has no room. Returned with Free.
template <typename T>
T* NewArray(size_t count, const char* allocationTag) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "NewArray holds plain elements only");
  if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
  return static_cast<T*>(Malloc(allocationTag, count * sizeof(T)));
}

}  // namespace Zyl
