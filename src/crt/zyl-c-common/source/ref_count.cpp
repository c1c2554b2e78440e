/*
 * Counts references atomically from an initial 1 and runs the optional callback on the object when
 * the last one is released.
 */
#include <zyl/common/fatal_assert.h>
#include <zyl/common/ref_count.h>

extern "C" {

void zyl_ref_count_init(zyl_ref_count* ref_count, void* object,
                        zyl_simple_completion_callback* on_zero_fn) {
  __atomic_store_n(&ref_count->ref_count, size_t{1}, __ATOMIC_RELEASE);
  ref_count->object = object;
  ref_count->on_zero_fn = on_zero_fn;
}

void* zyl_ref_count_acquire(zyl_ref_count* ref_count) {
  // Relaxed suffices because the caller must already hold a reference.
  const size_t previous = __atomic_fetch_add(&ref_count->ref_count, 1, __ATOMIC_RELAXED);
  ZYL_FATAL_ASSERT(previous > 0 && "acquire of an object already destroyed");
  return ref_count->object;
}

size_t zyl_ref_count_release(zyl_ref_count* ref_count) {
  // Acquire-release makes writes by earlier releasers visible to the thread that runs the
  // callback.
  const size_t previous = __atomic_fetch_sub(&ref_count->ref_count, 1, __ATOMIC_ACQ_REL);
  ZYL_FATAL_ASSERT(previous > 0 && "release without a reference");
  if (previous == 1 && ref_count->on_zero_fn != nullptr) {
    ref_count->on_zero_fn(ref_count->object);
  }
  return previous - 1;
}

}  // extern "C"
