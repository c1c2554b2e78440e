/*
 * Wraps a pthread condition variable behind a C interface whose timed waits run on the monotonic
 * clock. Initialisation selects that clock for the handle, and the timed waits turn a relative
 * time into an absolute deadline on the same clock, so the two must stay matched. The caller holds
 * the mutex when it waits, and pthreads releases it during the wait and takes it again before
 * returning. The predicate variants loop over the plain waits to absorb wake-ups that come without
 * the condition being true.
 */
#include <zyl/common/condition_variable.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/mutex.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000;
constexpr uint64_t kNanosPerMilli = 1000000;

uint64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

// Tests against the room left above b, because the sum itself would already have wrapped: with a =
// UINT64_MAX - 1 and b = 3 the result is UINT64_MAX, not 1.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// 0, ETIMEDOUT or another pthread error.
int WaitUntil(zyl_condition_variable* condition_variable, zyl_mutex* mutex, uint64_t deadline) {
  timespec until{};
  // Beyond what time_t holds the wait is unlimited in practice.
  const uint64_t seconds = deadline / kNanosPerSecond;
  until.tv_sec =
      seconds > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<time_t>(seconds);
  // The remainder stays below one second, as pthread_cond_timedwait rejects a larger tv_nsec.
  until.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
  return pthread_cond_timedwait(&condition_variable->condition_handle, &mutex->mutex_handle,
                                &until);
}

uint64_t NonNegative(int64_t nanos) { return nanos < 0 ? 0 : static_cast<uint64_t>(nanos); }

}  // namespace

extern "C" {

int zyl_condition_variable_init(zyl_condition_variable* condition_variable) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) {
    return zyl_raise_error(ZYL_ERROR_COND_VARIABLE_INIT_FAILED);
  }
  // The default would be the realtime clock, against which the monotonic deadlines passed by
  // WaitUntil would be meaningless.
  int result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (result == 0) result = pthread_cond_init(&condition_variable->condition_handle, &attributes);
  pthread_condattr_destroy(&attributes);
  if (result != 0) return zyl_raise_error(ZYL_ERROR_COND_VARIABLE_INIT_FAILED);
  // Set only after full success, because clean-up uses it to decide whether there is a handle to
  // destroy.
  condition_variable->initialized = true;
  return 0;
}

void zyl_condition_variable_clean_up(zyl_condition_variable* condition_variable) {
  if (condition_variable->initialized) pthread_cond_destroy(&condition_variable->condition_handle);
  // Zeroing also drops the initialized flag, so a second clean-up skips the destroy.
  std::memset(static_cast<void*>(condition_variable), 0, sizeof(*condition_variable));
}

int zyl_condition_variable_notify_one(zyl_condition_variable* condition_variable) {
  ZYL_FATAL_ASSERT(condition_variable->initialized);
  pthread_cond_signal(&condition_variable->condition_handle);
  return 0;
}

int zyl_condition_variable_notify_all(zyl_condition_variable* condition_variable) {
  ZYL_FATAL_ASSERT(condition_variable->initialized);
  pthread_cond_broadcast(&condition_variable->condition_handle);
  return 0;
}

// A return of 0 means only that the thread woke, possibly spuriously, so the caller must test its
// condition again.
int zyl_condition_variable_wait(zyl_condition_variable* condition_variable, zyl_mutex* mutex) {
  ZYL_FATAL_ASSERT(condition_variable->initialized);
  if (pthread_cond_wait(&condition_variable->condition_handle, &mutex->mutex_handle) != 0) {
    return zyl_raise_error(ZYL_ERROR_COND_VARIABLE_ERROR_UNKNOWN);
  }
  return 0;
}

int zyl_condition_variable_wait_for(zyl_condition_variable* condition_variable, zyl_mutex* mutex,
                                    int64_t time_to_wait_ns) {
  ZYL_FATAL_ASSERT(condition_variable->initialized);
  const uint64_t nanos = NonNegative(time_to_wait_ns);
  // Cuts the wait to whole milliseconds: 1,500,999,999 ns gives 1000 + 500 = 1500 ms, and anything
  // below 1 ms gives 0. Seconds and remainder are scaled apart because nanos * 1000 could
  // overflow.
  const uint64_t whole_millis =
      (nanos / kNanosPerSecond) * 1000 + (nanos % kNanosPerSecond) * 1000 / kNanosPerSecond;
  const uint64_t deadline = SaturatingAdd(MonotonicNow(), whole_millis * kNanosPerMilli);
  if (WaitUntil(condition_variable, mutex, deadline) != 0) {
    return zyl_raise_error(ZYL_ERROR_COND_VARIABLE_TIMED_OUT);
  }
  return 0;
}

int zyl_condition_variable_wait_pred(zyl_condition_variable* condition_variable, zyl_mutex* mutex,
                                     zyl_condition_predicate_fn* pred, void* pred_ctx) {
  // The predicate runs with the mutex held and before the first wait, so a condition that is
  // already true returns without blocking.
  while (!pred(pred_ctx)) {
    if (zyl_condition_variable_wait(condition_variable, mutex) != 0) return -1;
  }
  return 0;
}

int zyl_condition_variable_wait_for_pred(zyl_condition_variable* condition_variable,
                                         zyl_mutex* mutex, int64_t time_to_wait_ns,
                                         zyl_condition_predicate_fn* pred, void* pred_ctx) {
  ZYL_FATAL_ASSERT(condition_variable->initialized);
  // One deadline for the whole wait: spurious or unrelated wake-ups must not restart the clock.
  const uint64_t deadline = SaturatingAdd(MonotonicNow(), NonNegative(time_to_wait_ns));
  while (!pred(pred_ctx)) {
    if (WaitUntil(condition_variable, mutex, deadline) != 0) {
      return zyl_raise_error(ZYL_ERROR_COND_VARIABLE_TIMED_OUT);
    }
  }
  return 0;
}

}  // extern "C"
