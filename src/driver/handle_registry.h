#pragma once
// The registry of live handles: handle value -> the object behind it, with its kind (the position
// of its class in Kinds, one less than the ODBC handle type). It owns nothing.

#include <cstddef>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <variant>

template <class... Kinds>
class HandleRegistry {
 public:
  template <size_t I>
  using KindAt = std::remove_pointer_t<std::tuple_element_t<I, std::tuple<Kinds*...>>>;

  // Keeps an existing entry of the same value.
  template <class T>
  void Register(T* object) {
    const void* key = object->GetHandle();
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace(key, Entry(std::in_place_type<T*>, object));
  }

  void Unregister(const void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(handle);
  }

  // The object registered under the value as a T, else null. The pointer is not protected once
  // the lock is released: an application must not free a handle that another call is using.
  template <class T>
  T* Find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    T* const* object = std::get_if<T*>(&found->second);
    return object != nullptr ? *object : nullptr;
  }

  // Drops every entry and its storage.
  void Clear() {
    Map empty;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.swap(empty);
  }

 private:
  using Entry = std::variant<Kinds*...>;
  using Map = std::unordered_map<const void*, Entry>;

  mutable std::mutex mutex_;
  Map entries_;
};
