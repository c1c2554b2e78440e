#pragma once
// Retry strategies: tokens per partition, and for each failed attempt the decision whether and
// when the next one may run. The exponential back-off strategy schedules the retry on an event
// loop; the standard strategy puts a capacity budget per partition in front of it. Callbacks
// arrive on the token's loop.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/io/event_loop.h>

struct zyl_allocator;
struct zyl_retry_strategy;
struct zyl_retry_token;

enum zyl_retry_error_type {
  ZYL_RETRY_ERROR_TYPE_TRANSIENT = 0,
  ZYL_RETRY_ERROR_TYPE_THROTTLING = 1,
  ZYL_RETRY_ERROR_TYPE_SERVER_ERROR = 2,
  ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR = 3,
};

typedef void(zyl_retry_strategy_on_retry_token_acquired_fn)(struct zyl_retry_strategy* retry_strategy,
                                                            int error_code,
                                                            struct zyl_retry_token* token,
                                                            void* user_data);
typedef void(zyl_retry_strategy_on_retry_ready_fn)(struct zyl_retry_token* token, int error_code,
                                                   void* user_data);

struct zyl_retry_strategy_vtable {
  void (*destroy)(struct zyl_retry_strategy* retry_strategy);
  int (*acquire_token)(struct zyl_retry_strategy* retry_strategy,
                       const struct zyl_byte_cursor* partition_id,
                       zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired, void* user_data,
                       uint64_t timeout_ms);
  int (*schedule_retry)(struct zyl_retry_token* token, enum zyl_retry_error_type error_type,
                        zyl_retry_strategy_on_retry_ready_fn* retry_ready, void* user_data);
  int (*record_success)(struct zyl_retry_token* token);
  void (*release_token)(struct zyl_retry_token* token);
};

struct zyl_retry_strategy {
  struct zyl_allocator* allocator;
  const struct zyl_retry_strategy_vtable* vtable;
  size_t ref_count;  // atomic
  void* impl;
};

struct zyl_retry_token {
  struct zyl_allocator* allocator;
  struct zyl_retry_strategy* retry_strategy;
  size_t ref_count;  // atomic
  void* impl;
};

enum zyl_exponential_backoff_jitter_mode {
  ZYL_EXPONENTIAL_BACKOFF_JITTER_DEFAULT = 0,  // full jitter
  ZYL_EXPONENTIAL_BACKOFF_JITTER_NONE = 1,
  ZYL_EXPONENTIAL_BACKOFF_JITTER_FULL = 2,
  ZYL_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED = 3,
};

// Zero fields take the defaults: 5 retries, a 500 ms scale, at most 20 s between attempts, the
// kernel's generator as random source.
struct zyl_exponential_backoff_retry_options {
  struct zyl_event_loop_group* el_group;
  size_t max_retries;
  uint32_t backoff_scale_factor_ms;
  uint32_t max_backoff_secs;
  enum zyl_exponential_backoff_jitter_mode jitter_mode;
  uint64_t (*generate_random)(void);                          // may be null
  uint64_t (*generate_random_impl)(void* user_data);          // takes precedence when set
  void* generate_random_user_data;
  const struct zyl_shutdown_callback_options* shutdown_options;  // may be null
};

// A zero capacity takes the default of 500 units.
struct zyl_standard_retry_options {
  struct zyl_exponential_backoff_retry_options backoff_retry_options;
  size_t initial_bucket_capacity;
};

ZYL_EXTERN_C_BEGIN

struct zyl_retry_strategy* zyl_retry_strategy_new_exponential_backoff(
    struct zyl_allocator* allocator, const struct zyl_exponential_backoff_retry_options* config);
struct zyl_retry_strategy* zyl_retry_strategy_new_standard(
    struct zyl_allocator* allocator, const struct zyl_standard_retry_options* config);

void zyl_retry_strategy_acquire(struct zyl_retry_strategy* retry_strategy);
// Null is ignored; the last reference destroys the strategy.
void zyl_retry_strategy_release(struct zyl_retry_strategy* retry_strategy);

// The token arrives through the callback, which owns its first reference.
int zyl_retry_strategy_acquire_retry_token(struct zyl_retry_strategy* retry_strategy,
                                           const struct zyl_byte_cursor* partition_id,
                                           zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired,
                                           void* user_data, uint64_t timeout_ms);
// ZYL_IO_MAX_RETRIES_EXCEEDED, ZYL_IO_RETRY_PERMISSION_DENIED, or ZYL_ERROR_INVALID_STATE when a
// retry of the token is already pending.
int zyl_retry_strategy_schedule_retry(struct zyl_retry_token* token,
                                      enum zyl_retry_error_type error_type,
                                      zyl_retry_strategy_on_retry_ready_fn* retry_ready,
                                      void* user_data);
int zyl_retry_token_record_success(struct zyl_retry_token* token);
void zyl_retry_token_acquire(struct zyl_retry_token* token);
void zyl_retry_token_release(struct zyl_retry_token* token);

ZYL_EXTERN_C_END
