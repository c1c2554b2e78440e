#pragma once
// Channels: a pipeline of handlers in slots, bound to one event loop. The first slot faces the
// network: read messages travel from left to right, write messages from right to left. With read
// back-pressure each slot has a window of bytes it may still be sent; handlers open it again
// through increment_read_window. Shut-down runs the read direction left to right, then the write
// direction right to left. Everything but shutdown, the task scheduling and the holds runs on the
// channel's loop thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/mutex.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/event_loop.h>

struct zyl_allocator;
struct zyl_channel;
struct zyl_channel_slot;
struct zyl_channel_handler;
struct zyl_statistics_handler;
struct zyl_io_message;

// Sizes pooled application-data messages and the largest write message.
extern size_t g_zyl_channel_max_fragment_size;

enum zyl_channel_direction {
  ZYL_CHANNEL_DIR_READ = 0,
  ZYL_CHANNEL_DIR_WRITE = 1,
};

enum zyl_channel_state {
  ZYL_CHANNEL_SETTING_UP = 0,
  ZYL_CHANNEL_ACTIVE = 1,
  ZYL_CHANNEL_SHUTTING_DOWN = 2,
  ZYL_CHANNEL_SHUT_DOWN = 3,
};

typedef void(zyl_channel_on_message_write_completed_fn)(struct zyl_channel* channel,
                                                       struct zyl_io_message* message,
                                                       int err_code, void* user_data);

struct zyl_io_message {
  struct zyl_allocator* allocator;  // the pool's: releasing through it returns the segment
  struct zyl_byte_buf message_data;
  enum zyl_io_message_type message_type;
  int message_tag;
  size_t copy_mark;
  struct zyl_channel* owning_channel;
  zyl_channel_on_message_write_completed_fn* on_completion;
  void* user_data;
  struct zyl_list_node queueing_handle;
};

enum zyl_channel_task_status {
  ZYL_CHANNEL_TASK_RUN_READY = 0,
  ZYL_CHANNEL_TASK_CANCELED = 1,
};

struct zyl_channel_task;
typedef void(zyl_channel_task_fn)(struct zyl_channel_task* channel_task, void* arg,
                                  enum zyl_task_status status);

struct zyl_channel_task {
  struct zyl_task wrapper_task;
  zyl_channel_task_fn* task_fn;
  void* arg;
  const char* type_tag;
  struct zyl_list_node node;
};

typedef void(zyl_channel_on_setup_completed_fn)(struct zyl_channel* channel, int error_code,
                                                void* user_data);
typedef void(zyl_channel_on_shutdown_completed_fn)(struct zyl_channel* channel, int error_code,
                                                   void* user_data);
// Called once the last hold is gone and every handler is destroyed, just before the channel's
// memory goes: what the handlers used (a socket, say) may be freed here and not earlier.
typedef void(zyl_channel_on_destroyed_fn)(struct zyl_channel* channel, void* user_data);

struct zyl_channel_options {
  struct zyl_event_loop* event_loop;
  zyl_channel_on_setup_completed_fn* on_setup_completed;
  zyl_channel_on_shutdown_completed_fn* on_shutdown_completed;
  void* setup_user_data;
  void* shutdown_user_data;
  bool enable_read_back_pressure;
  zyl_channel_on_destroyed_fn* on_destroyed;  // optional
  void* destroyed_user_data;
};

struct zyl_channel_slot {
  struct zyl_allocator* alloc;
  struct zyl_channel* channel;
  struct zyl_channel_slot* adj_left;
  struct zyl_channel_slot* adj_right;
  struct zyl_channel_handler* handler;
  size_t window_size;
  size_t upstream_message_overhead;
  size_t current_window_update_batch_size;
};

struct zyl_channel_handler_vtable {
  int (*process_read_message)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                              struct zyl_io_message* message);
  int (*process_write_message)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                               struct zyl_io_message* message);
  int (*increment_read_window)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                               size_t size);
  int (*shutdown)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                  enum zyl_channel_direction dir, int error_code, bool free_scarce_resources_immediately);
  size_t (*initial_window_size)(struct zyl_channel_handler* handler);
  size_t (*message_overhead)(struct zyl_channel_handler* handler);
  void (*destroy)(struct zyl_channel_handler* handler);
  void (*reset_statistics)(struct zyl_channel_handler* handler);                                // optional
  void (*gather_statistics)(struct zyl_channel_handler* handler, struct zyl_array_list* stats);  // optional
  void (*trigger_read)(struct zyl_channel_handler* handler);                                    // optional
};

struct zyl_channel_handler {
  const struct zyl_channel_handler_vtable* vtable;
  struct zyl_allocator* alloc;
  struct zyl_channel_slot* slot;
  void* impl;
};

// Statistics records handlers append when a channel gathers them.
enum zyl_crt_io_statistics_category {
  ZYL_CRT_STAT_CAT_SOCKET = 256,
  ZYL_CRT_STAT_CAT_TLS = 257,
};

struct zyl_crt_statistics_socket {
  uint32_t category;  // ZYL_CRT_STAT_CAT_SOCKET
  uint64_t bytes_read;
  uint64_t bytes_written;
};

ZYL_EXTERN_C_BEGIN

// The channel exists at once; the setup callback (error 0, or -1 when setup failed or the loop
// went away first) tells when it is usable.
struct zyl_channel* zyl_channel_new(struct zyl_allocator* alloc,
                                    const struct zyl_channel_options* creation_args);
// Gives up the creator's hold; the channel is freed, on its loop, when no hold is left.
void zyl_channel_destroy(struct zyl_channel* channel);
void zyl_channel_acquire_hold(struct zyl_channel* channel);
void zyl_channel_release_hold(struct zyl_channel* channel);
// Any thread; only the first call's error code is reported.
int zyl_channel_shutdown(struct zyl_channel* channel, int error_code);
enum zyl_channel_state zyl_channel_get_state(struct zyl_channel* channel);

void zyl_channel_task_init(struct zyl_channel_task* channel_task, zyl_channel_task_fn* task_fn,
                           void* arg, const char* type_tag);
// Any thread; after shut-down the task runs at once, cancelled, on the calling thread.
void zyl_channel_schedule_task_now(struct zyl_channel* channel, struct zyl_channel_task* task);
void zyl_channel_schedule_task_future(struct zyl_channel* channel, struct zyl_channel_task* task,
                                      uint64_t run_at_nanos);
bool zyl_channel_thread_is_callers_thread(struct zyl_channel* channel);
int zyl_channel_current_clock_time(struct zyl_channel* channel, uint64_t* time_nanos);
struct zyl_event_loop* zyl_channel_get_event_loop(struct zyl_channel* channel);
struct zyl_channel_slot* zyl_channel_get_first_slot(struct zyl_channel* channel);

// Messages above 128 bytes come from the application-data pool (at most the maximum fragment
// size), smaller ones from the small blocks; release through message->allocator.
struct zyl_io_message* zyl_channel_acquire_message_from_pool(struct zyl_channel* channel,
                                                             enum zyl_io_message_type message_type,
                                                             size_t size_hint);

int zyl_channel_set_statistics_handler(struct zyl_channel* channel,
                                       struct zyl_statistics_handler* handler);

void zyl_channel_handler_destroy(struct zyl_channel_handler* handler);

// Slots.
struct zyl_channel_slot* zyl_channel_slot_new(struct zyl_channel* channel);
int zyl_channel_slot_insert_right(struct zyl_channel_slot* slot, struct zyl_channel_slot* to_add);
int zyl_channel_slot_insert_end(struct zyl_channel* channel, struct zyl_channel_slot* to_add);
// Both destroy the handler of the slot that goes.
int zyl_channel_slot_remove(struct zyl_channel_slot* slot);
int zyl_channel_slot_replace(struct zyl_channel_slot* remove, struct zyl_channel_slot* new_slot);
int zyl_channel_slot_set_handler(struct zyl_channel_slot* slot, struct zyl_channel_handler* handler);
// The receiving handler owns the message once this returns 0. A read larger than the receiver's
// window fails with ZYL_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW and changes nothing.
int zyl_channel_slot_send_message(struct zyl_channel_slot* slot, struct zyl_io_message* message,
                                  enum zyl_channel_direction dir);
int zyl_channel_slot_increment_read_window(struct zyl_channel_slot* slot, size_t window);
size_t zyl_channel_slot_downstream_read_window(struct zyl_channel_slot* slot);
size_t zyl_channel_slot_upstream_message_overhead(struct zyl_channel_slot* slot);
struct zyl_io_message* zyl_channel_slot_acquire_max_message_for_write(struct zyl_channel_slot* slot);
int zyl_channel_slot_on_handler_shutdown_complete(struct zyl_channel_slot* slot,
                                                  enum zyl_channel_direction dir, int err_code,
                                                  bool free_scarce_resources_immediately);

ZYL_EXTERN_C_END
