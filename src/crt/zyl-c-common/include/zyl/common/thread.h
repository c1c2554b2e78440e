#pragma once
// Runtime threads over pthreads: a record the owner joins, or hands to the library (managed: the
// library joins it after it ends, and library clean-up waits for all of them). Options carry a
// stack size, a processor to pin to and a name (cut to what Linux allows: 15 bytes).

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/thread_id.h>

struct zyl_allocator;

enum zyl_thread_detach_state {
  ZYL_THREAD_NOT_CREATED = 1,
  ZYL_THREAD_JOINABLE,
  ZYL_THREAD_JOIN_COMPLETED,
  ZYL_THREAD_MANAGED,
};

enum zyl_thread_join_strategy {
  ZYL_TJS_MANUAL = 0,
  ZYL_TJS_MANAGED,
};

struct zyl_thread_options {
  size_t stack_size;  // 0 for the system default
  int32_t cpu_id;     // counted across processor groups; negative for no affinity
  enum zyl_thread_join_strategy join_strategy;
  struct zyl_byte_cursor name;
};

struct zyl_thread {
  struct zyl_allocator* allocator;
  enum zyl_thread_detach_state detach_state;
  pthread_t thread_handle;  // 0 when none is held (managed threads, after clean-up)
  zyl_thread_id_t thread_id;
};

typedef void(zyl_thread_atexit_fn)(void* user_data);

// A once flag: ZYL_THREAD_ONCE_STATIC_INIT or zeroed.
typedef struct {
  int state;
} zyl_thread_once;
#define ZYL_THREAD_ONCE_STATIC_INIT \
  { 0 }

ZYL_EXTERN_C_BEGIN

const struct zyl_thread_options* zyl_default_thread_options(void);

int zyl_thread_init(struct zyl_thread* thread, struct zyl_allocator* allocator);
// ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE when the thread cannot be created. Affinity or naming
// failures are logged and never fail the launch.
int zyl_thread_launch(struct zyl_thread* thread, void (*func)(void* arg), void* arg,
                      const struct zyl_thread_options* options);
// Waits for a joinable thread; does nothing otherwise (never launched, managed, joined already).
int zyl_thread_join(struct zyl_thread* thread);
// Releases the handle; a joinable thread that was never joined is detached.
void zyl_thread_clean_up(struct zyl_thread* thread);

zyl_thread_id_t zyl_thread_current_thread_id(void);
bool zyl_thread_thread_id_equal(zyl_thread_id_t t1, zyl_thread_id_t t2);

// Runs when the calling runtime thread ends, most recently registered first.
// ZYL_ERROR_THREAD_NOT_JOINABLE on a thread the runtime did not start.
int zyl_thread_current_at_exit(zyl_thread_atexit_fn* callback, void* user_data);

// The function runs exactly once per flag; other callers wait until it has.
void zyl_thread_call_once(zyl_thread_once* flag, void (*call_once)(void*), void* user_data);

// Processor groups as the pinning sees them: processors per group. Linux has one group of the
// online processors; tests may describe another machine (null puts the real one back).
void zyl_thread_set_processor_groups(const uint32_t* processors_per_group, size_t group_count);
// Maps a processor number counted across groups to (group, number in group); an id beyond the
// groups gives (0, 0).
void zyl_thread_map_cpu_id(int32_t cpu_id, uint16_t* group, uint32_t* number);

// Managed threads.
void zyl_managed_threads_init(void);
void zyl_managed_threads_add(void);
void zyl_managed_threads_remove(void);
// Managed threads launched and not yet joined.
size_t zyl_managed_threads_count(void);
// 0 waits without limit (the default).
void zyl_thread_set_managed_join_timeout_ns(uint64_t timeout_in_ns);
// 0, or -1 (no error raised) when the join timeout passed first.
int zyl_thread_join_all_managed(void);

ZYL_EXTERN_C_END
