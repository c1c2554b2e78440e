#pragma once
// Condition variables over pthreads, timed against the monotonic clock.

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

struct zyl_mutex;

struct zyl_condition_variable {
  pthread_cond_t condition_handle;
  bool initialized;
};

typedef bool(zyl_condition_predicate_fn)(void* context);

ZYL_EXTERN_C_BEGIN

int zyl_condition_variable_init(struct zyl_condition_variable* condition_variable);
void zyl_condition_variable_clean_up(struct zyl_condition_variable* condition_variable);
int zyl_condition_variable_notify_one(struct zyl_condition_variable* condition_variable);
int zyl_condition_variable_notify_all(struct zyl_condition_variable* condition_variable);

// A failed wait raises ZYL_ERROR_COND_VARIABLE_ERROR_UNKNOWN.
int zyl_condition_variable_wait(struct zyl_condition_variable* condition_variable,
                                struct zyl_mutex* mutex);
// The timeout is floored to whole milliseconds (below 1 ms the wait ends at once); a timeout,
// like any failure, raises ZYL_ERROR_COND_VARIABLE_TIMED_OUT.
int zyl_condition_variable_wait_for(struct zyl_condition_variable* condition_variable,
                                    struct zyl_mutex* mutex, int64_t time_to_wait_ns);
int zyl_condition_variable_wait_pred(struct zyl_condition_variable* condition_variable,
                                     struct zyl_mutex* mutex, zyl_condition_predicate_fn* pred,
                                     void* pred_ctx);
// The timeout bounds the whole wait, however often the variable wakes.
int zyl_condition_variable_wait_for_pred(struct zyl_condition_variable* condition_variable,
                                         struct zyl_mutex* mutex, int64_t time_to_wait_ns,
                                         zyl_condition_predicate_fn* pred, void* pred_ctx);

ZYL_EXTERN_C_END
