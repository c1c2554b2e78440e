#pragma once
// An atomic reference count that destroys its owner when the last reference goes.

#include <stddef.h>

#include <zyl/common/c_linkage.h>

typedef void(zyl_simple_completion_callback)(void* owner);

struct zyl_ref_count {
  size_t ref_count;  // changed only atomically
  void* object;
  zyl_simple_completion_callback* on_zero_fn;
};

ZYL_EXTERN_C_BEGIN

// The count starts at 1.
void zyl_ref_count_init(struct zyl_ref_count* ref_count, void* object,
                        zyl_simple_completion_callback* on_zero_fn);
void* zyl_ref_count_acquire(struct zyl_ref_count* ref_count);
// Returns the new count; the destroy callback runs on the thread that released the last one.
size_t zyl_ref_count_release(struct zyl_ref_count* ref_count);

ZYL_EXTERN_C_END
