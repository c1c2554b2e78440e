#pragma once
// The registry of live handles: handle value -> the object behind it, with its kind (the position
// of its class in Kinds, one less than the ODBC handle type). It owns nothing.
//
// Each thread remembers the last entry it found (in its DispatchThreadState), with the registry's
// generation at that moment; every removal moves the generation on, so a remembered entry is used
// only while nothing has been removed since it was read under the lock. A handle freed before a
// call begins is thus refused as before, and the value is never dereferenced to decide it.
//
// A call enters the object it finds (Kinds derive from HandleUse) inside the registry's finding
// window: whoever removes an entry and then waits for the window to empty (AwaitFinders) knows
// that no call can enter that object any more, whether it found it under the lock or remembered.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "driver/dispatch_thread_state.h"
#include "driver/handle_use.h"

template <class... Kinds>
class HandleRegistry {
 public:
  template <size_t I>
  using KindAt = std::remove_pointer_t<std::tuple_element_t<I, std::tuple<Kinds*...>>>;
  // The position of T among the kinds: what tells the kind of an entry (and of a call's hold).
  template <class T>
  static constexpr size_t KindIndex() {
    return std::variant<Kinds*...>(std::in_place_type<T*>, nullptr).index();
  }

  // Keeps an existing entry of the same value.
  template <class T>
  void Register(T* object) {
    const void* key = object->GetHandle();
    HandleUse* use = object;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace(key, Slot{Entry(std::in_place_type<T*>, object), use});
  }

  // An object entered by Enter, and the count that its caller leaves.
  template <class T>
  struct Entered {
    T* object = nullptr;
    HandleUse* use = nullptr;
    explicit operator bool() const { return object != nullptr; }
  };

  void Unregister(const void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(handle);
    // Ordered against the finding window (seq_cst on both sides): see AwaitFinders.
    generation_.fetch_add(1);
  }

  // The object registered under the value as a T, else null. The pointer is not protected once
  // the lock is released: a call uses Enter.
  template <class T>
  T* Find(const void* handle) const {
    const Found* found = FindSlot(handle, DispatchThreadState::OfThisThread());
    return found != nullptr ? KindOf<T>(*found) : nullptr;
  }

  // The object registered under the value as a T, entered (HandleUse::Enter); null when there is
  // none, it is being retired or the registry is closed. The caller leaves it.
  template <class T>
  Entered<T> Enter(const void* handle) const {
    return Enter<T>(handle, DispatchThreadState::OfThisThread());
  }
  // The same with the calling thread's state at hand.
  template <class T>
  Entered<T> Enter(const void* handle, DispatchThreadState& state) const {
    finding_.fetch_add(1);
    Entered<T> entered;
    const Found* found = closed_.load() ? nullptr : FindSlot(handle, state);
    if (found != nullptr) {
      T* object = KindOf<T>(*found);
      if (object != nullptr && found->use->Enter()) entered = Entered<T>{object, found->use};
    }
    finding_.fetch_sub(1);
    return entered;
  }

  // Returns once every look-up that began before has entered its object or given up.
  void AwaitFinders() const {
    while (finding_.load() != 0) std::this_thread::yield();
  }

  // Refuses every later Enter; returns once the look-ups under way have ended.
  void Close() {
    closed_.store(true);
    AwaitFinders();
  }

  // True while a call is inside one of the registered objects.
  bool AnyEntered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.second.use->Calls() != 0) return true;
    }
    return false;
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
  struct Slot {
    Entry entry;
    HandleUse* use = nullptr;
  };
  using Map = std::unordered_map<const void*, Slot>;

  using Found = DispatchThreadState::Found;

  // The entry of the value, remembered by this thread or looked up under the lock; null for none.
  // The pointer is into this thread's remembered copy.
  const Found* FindSlot(const void* handle, DispatchThreadState& state) const {
    if (handle == nullptr) return nullptr;
    Found& last = state.lastFound;
    if (last.handle == handle && last.registry == this && last.generation == generation_.load()) {
      return &last;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    const Slot& slot = found->second;
    last = Found{this,
                 handle,
                 generation_.load(std::memory_order_relaxed),
                 std::visit([](auto* object) { return static_cast<void*>(object); }, slot.entry),
                 slot.entry.index(),
                 slot.use};
    return &last;
  }

  template <class T>
  static T* KindOf(const Found& found) {
    return found.kind == KindIndex<T>() ? static_cast<T*>(found.object) : nullptr;
  }

  // Shared by every registry of these kinds, so that one at a reused address starts past it.
  static inline std::atomic<uint64_t> generation_{0};

  mutable std::mutex mutex_;
  Map entries_;
  // Look-ups between their start and their Enter.
  mutable std::atomic<int32_t> finding_{0};
  std::atomic<bool> closed_{false};
};
