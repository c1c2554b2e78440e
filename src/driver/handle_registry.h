#pragma once
// The registry of live handles: handle value -> the object behind it, with its kind (the position
// of its class in Kinds, one less than the ODBC handle type). It owns nothing.
//
// Each thread remembers the last entry it found, with the registry's generation at that moment;
// every removal moves the generation on, so a remembered entry is used only while nothing has
// been removed since it was read under the lock. A handle freed before a call begins is thus
// refused as before, and the value is never dereferenced to decide it.

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    generation_.fetch_add(1, std::memory_order_release);
  }

  // The object registered under the value as a T, else null. The pointer is not protected once
  // the lock is released: an application must not free a handle that another call is using.
  template <class T>
  T* Find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    LastFound& last = last_found_;
    if (last.handle == handle && last.registry == this &&
        last.generation == generation_.load(std::memory_order_acquire)) {
      return KindOf<T>(last.entry);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    last = LastFound{this, handle, generation_.load(std::memory_order_relaxed), found->second};
    return KindOf<T>(found->second);
  }

  // Drops every entry and its storage.
  void Clear() {
    Map empty;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.swap(empty);
    generation_.fetch_add(1, std::memory_order_release);
  }

  HandleRegistry() = default;
  // Another registry built at this address must not meet this one's remembered entries.
  ~HandleRegistry() { generation_.fetch_add(1, std::memory_order_release); }
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

 private:
  using Entry = std::variant<Kinds*...>;
  using Map = std::unordered_map<const void*, Entry>;

  struct LastFound {
    const HandleRegistry* registry = nullptr;
    const void* handle = nullptr;
    uint64_t generation = 0;
    Entry entry;
  };

  template <class T>
  static T* KindOf(const Entry& entry) {
    T* const* object = std::get_if<T*>(&entry);
    return object != nullptr ? *object : nullptr;
  }

  // Shared by every registry of these kinds, so that one at a reused address starts past it.
  static inline std::atomic<uint64_t> generation_{0};
  static inline thread_local LastFound last_found_{};

  mutable std::mutex mutex_;
  Map entries_;
};
