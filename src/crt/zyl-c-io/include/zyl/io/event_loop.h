#pragma once
// Event loops: one runtime thread each, waiting on an epoll set for the readiness of the handles
// subscribed to it and running the tasks scheduled on it. Other threads reach a loop only through
// the schedule operations, stop, the load factor and is-on-callers-thread; everything else runs
// on the loop's own thread. An event-loop group owns a fixed set of loops and hands them out.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/array_list.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/clock.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/ref_count.h>
#include <zyl/io/io.h>

struct zyl_allocator;
struct zyl_event_loop;
struct zyl_task;
struct zyl_thread_options;

// What a subscribed handle reports, as a bit set.
enum zyl_io_event_type {
  ZYL_IO_EVENT_TYPE_READABLE = 1,
  ZYL_IO_EVENT_TYPE_WRITABLE = 2,
  ZYL_IO_EVENT_TYPE_REMOTE_HANG_UP = 4,
  ZYL_IO_EVENT_TYPE_CLOSED = 8,
  ZYL_IO_EVENT_TYPE_ERROR = 16,
};

// Called on the loop's thread for each readiness change of a subscribed handle (edge-triggered:
// a reader reads until the handle would block, or keeps its own note that data is left).
typedef void(zyl_event_loop_on_event_fn)(struct zyl_event_loop* event_loop,
                                         struct zyl_io_handle* handle, int events,
                                         void* user_data);

struct zyl_event_loop_vtable {
  void (*destroy)(struct zyl_event_loop* event_loop);
  int (*run)(struct zyl_event_loop* event_loop);
  int (*stop)(struct zyl_event_loop* event_loop);
  int (*wait_for_stop_completion)(struct zyl_event_loop* event_loop);
  void (*schedule_task_now)(struct zyl_event_loop* event_loop, struct zyl_task* task);
  void (*schedule_task_future)(struct zyl_event_loop* event_loop, struct zyl_task* task,
                               uint64_t run_at_nanos);
  void (*cancel_task)(struct zyl_event_loop* event_loop, struct zyl_task* task);
  int (*subscribe_to_io_events)(struct zyl_event_loop* event_loop, struct zyl_io_handle* handle,
                                int events, zyl_event_loop_on_event_fn* on_event, void* user_data);
  int (*unsubscribe_from_io_events)(struct zyl_event_loop* event_loop,
                                    struct zyl_io_handle* handle);
  void (*free_io_event_resources)(void* user_data);
  bool (*is_on_callers_thread)(struct zyl_event_loop* event_loop);
};

struct zyl_event_loop {
  const struct zyl_event_loop_vtable* vtable;
  struct zyl_allocator* alloc;
  zyl_io_clock_fn* clock;
  struct zyl_hash_table local_data;  // key -> zyl_event_loop_local_object*
  size_t current_load_factor;        // atomic: busy ns of the last flushed window
  uint64_t latest_tick_start;
  size_t current_tick_latency_sum;
  size_t next_flush_time;  // atomic: whole seconds of the high-resolution clock
  void* impl_data;
};

struct zyl_event_loop_local_object;
typedef void(zyl_event_loop_on_local_object_removed_fn)(
    struct zyl_event_loop_local_object* object);

struct zyl_event_loop_local_object {
  const void* key;
  void* object;
  zyl_event_loop_on_local_object_removed_fn* on_object_removed;  // may be null
};

struct zyl_event_loop_options {
  zyl_io_clock_fn* clock;
  const struct zyl_thread_options* thread_options;  // null: the default options
};

typedef struct zyl_event_loop*(zyl_new_event_loop_fn)(struct zyl_allocator* alloc,
                                                      const struct zyl_event_loop_options* options,
                                                      void* new_loop_user_data);

typedef void(zyl_shutdown_callback_fn)(void* user_data);

struct zyl_shutdown_callback_options {
  zyl_shutdown_callback_fn* shutdown_callback_fn;
  void* shutdown_callback_user_data;
};

struct zyl_event_loop_group {
  struct zyl_allocator* allocator;
  struct zyl_array_list event_loops;  // of zyl_event_loop*
  struct zyl_ref_count ref_count;
  struct zyl_shutdown_callback_options shutdown_options;
};

ZYL_EXTERN_C_BEGIN

// Groups. 0 threads means the processor count, halved when there are two or more. The last
// release destroys the loops on a managed thread named "EvntLoopCleanup", then frees the group and
// calls the shutdown callback last.
struct zyl_event_loop_group* zyl_event_loop_group_new_default(
    struct zyl_allocator* alloc, uint16_t max_threads,
    const struct zyl_shutdown_callback_options* shutdown_options);
// With pinning, loops go only to processors that are not suspected hyper-threads, so the group
// may hold fewer loops than asked for.
struct zyl_event_loop_group* zyl_event_loop_group_new(
    struct zyl_allocator* alloc, zyl_io_clock_fn* clock, uint16_t el_count, uint16_t cpu_group,
    bool pin_threads, zyl_new_event_loop_fn* new_loop_fn, void* new_loop_user_data,
    const struct zyl_shutdown_callback_options* shutdown_options);
struct zyl_event_loop_group* zyl_event_loop_group_acquire(struct zyl_event_loop_group* el_group);
void zyl_event_loop_group_release(struct zyl_event_loop_group* el_group);
size_t zyl_event_loop_group_get_loop_count(struct zyl_event_loop_group* el_group);
// ZYL_ERROR_INVALID_INDEX past the end.
struct zyl_event_loop* zyl_event_loop_group_get_loop_at(struct zyl_event_loop_group* el_group,
                                                        size_t index);
// The less loaded of two randomly drawn loops (the second on a tie); null for an empty group.
struct zyl_event_loop* zyl_event_loop_group_get_next_loop(struct zyl_event_loop_group* el_group);
// The draw behind the choice, for tests: null puts the kernel's generator back.
void zyl_event_loop_group_set_random_source(int (*random_u32)(uint32_t* output));

// The epoll loop.
struct zyl_event_loop* zyl_event_loop_new_default_with_options(
    struct zyl_allocator* alloc, const struct zyl_event_loop_options* options);

// For other loop implementations: the common fields, and their clean-up (which calls the removal
// callbacks of the local objects).
int zyl_event_loop_init_base(struct zyl_event_loop* event_loop, struct zyl_allocator* alloc,
                             zyl_io_clock_fn* clock);
void zyl_event_loop_clean_up_base(struct zyl_event_loop* event_loop);

// Destroy stops the loop, waits for its thread, then calls every task still queued once with the
// cancelled status.
void zyl_event_loop_destroy(struct zyl_event_loop* event_loop);
int zyl_event_loop_run(struct zyl_event_loop* event_loop);
int zyl_event_loop_stop(struct zyl_event_loop* event_loop);
int zyl_event_loop_wait_for_stop_completion(struct zyl_event_loop* event_loop);

void zyl_event_loop_schedule_task_now(struct zyl_event_loop* event_loop, struct zyl_task* task);
// The time is on the loop's clock.
void zyl_event_loop_schedule_task_future(struct zyl_event_loop* event_loop, struct zyl_task* task,
                                         uint64_t run_at_nanos);
// Loop thread only: the task runs at once with the cancelled status.
void zyl_event_loop_cancel_task(struct zyl_event_loop* event_loop, struct zyl_task* task);

// Loop thread only. `events` is a set of zyl_io_event_type bits wanted; the handle keeps the
// loop's record in its additional data until it is unsubscribed.
int zyl_event_loop_subscribe_to_io_events(struct zyl_event_loop* event_loop,
                                          struct zyl_io_handle* handle, int events,
                                          zyl_event_loop_on_event_fn* on_event, void* user_data);
int zyl_event_loop_unsubscribe_from_io_events(struct zyl_event_loop* event_loop,
                                              struct zyl_io_handle* handle);
void zyl_event_loop_free_io_event_resources(struct zyl_event_loop* event_loop,
                                            struct zyl_io_handle* handle);

bool zyl_event_loop_thread_is_callers_thread(struct zyl_event_loop* event_loop);
int zyl_event_loop_current_clock_time(struct zyl_event_loop* event_loop, uint64_t* time_nanos);

// Loop thread only. Putting a key that is present replaces the entry (the replaced record gets its
// removal callback); fetching copies the stored record, -1 when the key is absent.
int zyl_event_loop_put_local_object(struct zyl_event_loop* event_loop,
                                    struct zyl_event_loop_local_object* obj);
int zyl_event_loop_fetch_local_object(struct zyl_event_loop* event_loop, void* key,
                                      struct zyl_event_loop_local_object* obj);

// Busy time of the last one-second window; 0 for a loop that has not ticked for ten seconds.
size_t zyl_event_loop_get_load_factor(struct zyl_event_loop* event_loop);
void zyl_event_loop_register_tick_start(struct zyl_event_loop* event_loop);
void zyl_event_loop_register_tick_end(struct zyl_event_loop* event_loop);

ZYL_EXTERN_C_END
