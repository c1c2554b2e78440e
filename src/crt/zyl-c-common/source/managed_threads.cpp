/*
 * Counts managed threads and joins the finished ones, either as later threads are handed over or
 * in one call that waits for all. A handed-over wrapper waits on the pending list until the next
 * hand-over or join of all takes it off. One mutex guards the registry, while the joins themselves
 * run outside it.
 */
#include <zyl/common/clock.h>
#include <zyl/common/thread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_wrapper.h"

namespace {

struct Registry {
  Registry() { zyl_list_init(&pending); }
  std::mutex mutex;
  std::condition_variable changed;
  // Raised by add and lowered by remove. The two must pair up, as the unsigned count would wrap
  // below zero.
  size_t unjoined = 0;
  zyl_list pending;  // finished managed threads waiting to be joined
  // 0 lets a join of all wait without limit.
  uint64_t join_timeout_ns = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // lives for the process, joined threads or not
  return *registry;
}

// One hour in nanoseconds, the most a single timed wait is given.
constexpr uint64_t kLongestWait = uint64_t{3600} * 1000000000;

uint64_t SystemNow() {
  uint64_t now = 0;
  zyl_sys_clock_get_ticks(&now);
  return now;
}

}  // namespace

// The wrapper passed in is only queued, not joined. Earlier ones are taken off first, so pending
// holds just this one when the lock is released and finished threads do not pile up.
void zyl_managed_threads_hand_over(thread_wrapper* wrapper) {
  Registry& registry = TheRegistry();
  zyl_list earlier;
  zyl_list_init(&earlier);
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    zyl_list_move_all_back(&earlier, &registry.pending);
    zyl_list_push_back(&registry.pending, &wrapper->node);
  }
  // Wakes a join of all managed threads: there is something to join now.
  registry.changed.notify_all();
  zyl_thread_join_and_free_wrapper_list(&earlier);
}

extern "C" {

void zyl_managed_threads_init(void) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Resets the list only; the count and the timeout keep their values.
  zyl_list_init(&registry.pending);
}

void zyl_managed_threads_add(void) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  ++registry.unjoined;
}

void zyl_managed_threads_remove(void) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    --registry.unjoined;
  }
  // A join of all may be waiting for the count to reach zero.
  registry.changed.notify_all();
}

size_t zyl_managed_threads_count(void) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.unjoined;
}

void zyl_thread_set_managed_join_timeout_ns(uint64_t timeout_in_ns) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.join_timeout_ns = timeout_in_ns;
}

int zyl_thread_join_all_managed(void) {
  Registry& registry = TheRegistry();
  // 0 stands for no deadline. It is worked out once, so the timeout covers the waits of the whole
  // call and not each one.
  uint64_t deadline = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.join_timeout_ns != 0) {
      const uint64_t now = SystemNow();
      // A sum that wraps is capped: with now at 100 and a timeout of UINT64_MAX the sum is 99,
      // below now, so the deadline becomes UINT64_MAX.
      deadline = now + registry.join_timeout_ns < now ? UINT64_MAX : now + registry.join_timeout_ns;
    }
  }
  bool timed_out = false;
  for (bool finished = false; !finished;) {
    zyl_list batch;
    zyl_list_init(&batch);
    {
      std::unique_lock<std::mutex> lock(registry.mutex);
      // Sleep until there is a finished thread to join or none is left; never spin while the
      // last thread still runs.
      auto ready = [&] { return registry.unjoined == 0 || !zyl_list_empty(&registry.pending); };
      if (deadline == 0) {
        registry.changed.wait(lock, ready);
      } else {
        const uint64_t now = SystemNow();
        // Capped so the steady clock's arithmetic cannot overflow; the loop comes round again.
        const uint64_t left = std::min<uint64_t>(now < deadline ? deadline - now : 0, kLongestWait);
        registry.changed.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(left)),
                                  ready);
      }
      // Read before the batch is joined, so a non-zero count brings another round that looks at it
      // afresh, unless the deadline has passed.
      const size_t count = registry.unjoined;
      if (deadline != 0 && SystemNow() >= deadline && count != 0) {
        timed_out = true;
        finished = true;
      } else {
        finished = count == 0;
      }
      // Done after a timeout too, so threads already handed over are still joined.
      zyl_list_move_all_back(&batch, &registry.pending);
    }
    // Joining can block, so the mutex is free by now and other threads can still use the registry.
    zyl_thread_join_and_free_wrapper_list(&batch);
  }
  return timed_out ? -1 : 0;
}

}  // extern "C"
