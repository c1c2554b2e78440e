#pragma once
// Owned arrays whose storage comes from the SDK allocator. Copies are deep; nothing is shared or
// counted. A block that cannot be allocated leaves an empty array rather than a length without
// storage behind it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils {

inline constexpr char kArrayAllocationTag[] = "Zyl::Array";

template <typename T>
class Array {
 public:
  Array() = default;

  // Bytes and characters stay uninitialised; other elements are default-constructed.
  explicit Array(size_t arraySize) {
    if (Allocate(arraySize) && !std::is_trivially_default_constructible_v<T>) {
      for (size_t i = 0; i < m_length; ++i) new (m_data + i) T();
    }
  }

  // Plain elements only. The source is copied when it is non-null and the count non-zero.
  Array(const T* arrayToCopy, size_t arraySize) {
    static_assert(std::is_trivially_copyable_v<T>, "only arrays of plain elements copy raw memory");
    if (Allocate(arraySize) && arrayToCopy != nullptr) {
      std::memcpy(m_data, arrayToCopy, m_length * sizeof(T));
    }
  }

  Array(const Array& other) { CopyFrom(other); }

  Array(Array&& other) noexcept : m_length(other.m_length), m_data(other.m_data) {
    other.m_length = 0;
    other.m_data = nullptr;
  }

  Array& operator=(const Array& other) {
    if (this != &other) {
      Array copy(other);
      Swap(copy);
    }
    return *this;
  }

  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      Release();
      m_length = other.m_length;
      m_data = other.m_data;
      other.m_length = 0;
      other.m_data = nullptr;
    }
    return *this;
  }

  virtual ~Array() { Release(); }

  size_t GetLength() const { return m_length; }
  T* GetUnderlyingData() const { return m_data; }

  T& operator[](size_t index) { return m_data[index]; }
  const T& operator[](size_t index) const { return m_data[index]; }

 private:
  bool Allocate(size_t count) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return false;
    m_data = static_cast<T*>(Zyl::Malloc(kArrayAllocationTag, count * sizeof(T)));
    if (m_data == nullptr) return false;
    m_length = count;
    return true;
  }

  void CopyFrom(const Array& other) {
    if (!Allocate(other.m_length)) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(m_data, other.m_data, m_length * sizeof(T));
    } else {
      for (size_t i = 0; i < m_length; ++i) new (m_data + i) T(other.m_data[i]);
    }
  }

  void Release() {
    if (m_data == nullptr) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_t i = m_length; i > 0; --i) m_data[i - 1].~T();
    }
    Zyl::Free(m_data);
    m_data = nullptr;
    m_length = 0;
  }

  void Swap(Array& other) noexcept {
    std::swap(m_length, other.m_length);
    std::swap(m_data, other.m_data);
  }

  size_t m_length = 0;
  T* m_data = nullptr;
};

using ByteBuffer = Array<unsigned char>;

}  // namespace Zyl::Utils
