// Channels: slots and handlers, read windows, channel tasks, ordered shut-down, statistics and
// the per-loop message pool.
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/statistics.h>
#include <zyl/io/channel.h>

#include <atomic>
#include <cstring>
#include <new>

#include "message_pool.h"

// Runs a chain of slots, each able to carry a handler, on one event loop: read messages pass
// rightwards, write messages leftwards. Setup happens in a loop task that attaches the loop's
// shared message pool and activates the channel. Work from other threads goes through a locked
// list that a loop task drains. Shutdown visits handlers left to right in the read direction, then
// right to left in the write direction, before pending tasks are cancelled. Memory goes when the
// last hold is released, on the loop's thread.
size_t g_zyl_channel_max_fragment_size = 16384;

namespace {

// Used for both the full-size messages and the small blocks of a pool. The log text in SetupTask
// spells out this number and the block size by hand, so it has to change with them.
constexpr uint8_t kPooledMessageCount = 4;
constexpr size_t kSmallBlockSize = 128;
constexpr size_t kStatisticsListCapacity = 5;

// The key of the message pool in every loop's local objects.
int message_pool_key;

// Shared by two steps that follow each other: first the turn from the read to the write direction,
// then the completion notice. Each initialises the task anew, so the two must not be queued at the
// same time.
struct shutdown_notify_record {
  zyl_task task;
  int error_code;
  zyl_channel_slot* slot;
  bool shutdown_immediately;
};

// Embedded in the channel, so asking for a shutdown needs no allocation. The task argument points
// at this record itself, which leads back to the channel.
struct channel_shutdown_task {
  zyl_channel_task task;
  zyl_channel* channel;
  int error_code;
  bool shutdown_immediately;
};

// Carries the setup callback from zyl_channel_new to SetupTask, which frees it. It keeps its own
// allocator pointer because the channel may already be gone by then.
struct channel_setup_args {
  zyl_allocator* alloc;
  zyl_channel* channel;
  zyl_channel_on_setup_completed_fn* on_setup_completed;
  void* user_data;
  zyl_task task;
};

}  // namespace

struct zyl_channel {
  zyl_allocator* alloc;
  zyl_event_loop* loop;
  zyl_channel_slot* first;
  zyl_message_pool* msg_pool;
  // Atomic because it can be read from any thread through zyl_channel_get_state. The tests with >=
  // rely on the shutting-down value lying above the setup and active values and below the
  // shut-down one.
  std::atomic<int> channel_state;
  shutdown_notify_record shutdown_notify_task;
  zyl_channel_on_shutdown_completed_fn* on_shutdown_completed;
  void* shutdown_user_data;
  zyl_channel_on_destroyed_fn* on_destroyed;
  void* destroyed_user_data;
  // Counts holds; the release that takes it from 1 to 0 starts the final deletion.
  std::atomic<size_t> refcount;
  zyl_task deletion_task;
  zyl_task statistics_task;
  zyl_statistics_handler* statistics_handler;
  uint64_t statistics_interval_start_time_ms;
  zyl_array_list statistic_list;
  // Channel tasks handed to the loop and not yet run. It has no lock, so it is touched on the
  // loop's thread only.
  zyl_list channel_thread_tasks;
  // Everything in this group is shared with other threads. The lock guards the list and the two
  // flags; the scheduling task is queued by whoever makes the list non-empty.
  struct {
    zyl_mutex lock;
    zyl_list list;
    zyl_task scheduling_task;
    channel_shutdown_task shutdown_task;
    // Set by the first shutdown request and not cleared again, which keeps the single embedded
    // shutdown task from being queued twice.
    bool shutdown_pending;
    // Repeats the shut-down state under the lock, so that a thread adding a task either gets it
    // into the list before the flag is set or sees the flag and cancels the task.
    bool is_channel_shut_down;
  } cross_thread_tasks;
  // A slot whose window is above this many bytes only collects increments; at or below it, an
  // increment schedules an update.
  size_t window_update_batch_emit_threshold;
  zyl_channel_task window_update_task;
  bool read_back_pressure_enabled;
  bool window_update_scheduled;
  bool deleting;  // the owners gave the channel up: no shutdown callback any more
};

namespace {

int StateOf(const zyl_channel* channel) { return channel->channel_state.load(); }

zyl_channel_task* ChannelTaskOf(zyl_list_node* node) {
  return ZYL_CONTAINER_OF(node, zyl_channel_task, node);
}

// An unsigned sum that wraps comes out smaller than its operands. For example SIZE_MAX - 1 plus 5
// wraps to 3, which is below SIZE_MAX - 1, so the result is held at SIZE_MAX.
size_t SaturatingAdd(size_t a, size_t b) { return a + b < a ? SIZE_MAX : a + b; }

// Sets the atomic state for readers without the lock and the flag for cross-thread scheduling.
// After the flag is set no task can enter the cross-thread list, so one later drain is enough to
// empty it.
void MarkShutDown(zyl_channel* channel) {
  channel->channel_state = ZYL_CHANNEL_SHUT_DOWN;
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  channel->cross_thread_tasks.is_channel_shut_down = true;
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
}

void RunChannelTaskOn(zyl_task* wrapper, void* arg, zyl_task_status status);

// Common path for immediate and timed tasks, where a run_at of 0 means now. The task memory
// belongs to the caller and must stay valid until task_fn has been called. On a channel already
// shut down, task_fn runs as cancelled inside this very call, so callers must be ready for that
// re-entry.
void ScheduleChannelTask(zyl_channel* channel, zyl_channel_task* channel_task, uint64_t run_at) {
  zyl_task_init(&channel_task->wrapper_task, RunChannelTaskOn, channel, channel_task->type_tag);
  channel_task->wrapper_task.timestamp = run_at;
  // Leaves the node marked as unlinked, which RunChannelTaskOn depends on when it decides whether
  // there is anything to remove.
  zyl_list_node_reset(&channel_task->node);

  if (zyl_channel_thread_is_callers_thread(channel)) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: scheduling task with wrapper task id %p.",
                   static_cast<void*>(channel), static_cast<void*>(&channel_task->wrapper_task));
    if (StateOf(channel) == ZYL_CHANNEL_SHUT_DOWN) {
      ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL,
                     "id=%p: Running %s channel task immediately as canceled due to shut down channel",
                     static_cast<void*>(channel), channel_task->type_tag);
      channel_task->task_fn(channel_task, channel_task->arg, ZYL_TASK_STATUS_CANCELED);
      return;
    }
    // Linked before it goes to the loop, so that CancelPendingTasks can find it for as long as it
    // waits.
    zyl_list_push_back(&channel->channel_thread_tasks, &channel_task->node);
    if (run_at == 0) {
      zyl_event_loop_schedule_task_now(channel->loop, &channel_task->wrapper_task);
    } else {
      zyl_event_loop_schedule_task_future(channel->loop, &channel_task->wrapper_task, run_at);
    }
    return;
  }

  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                 "id=%p: scheduling task with wrapper task id %p from outside the event-loop thread.",
                 static_cast<void*>(channel), static_cast<void*>(&channel_task->wrapper_task));
  bool cancel = false;
  bool schedule_runner = false;
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  if (channel->cross_thread_tasks.is_channel_shut_down) {
    cancel = true;
  } else {
    // Only the task that finds the list empty queues the runner, since one run takes the whole
    // list. If three tasks arrive before the runner starts, the first queues it and the other two
    // just join the list.
    schedule_runner = zyl_list_empty(&channel->cross_thread_tasks.list);
    zyl_list_push_back(&channel->cross_thread_tasks.list, &channel_task->node);
  }
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
  if (schedule_runner) {
    zyl_event_loop_schedule_task_now(channel->loop, &channel->cross_thread_tasks.scheduling_task);
  }
  // Called after the lock is released, because the callback may schedule another task and would
  // need the same lock. Here it runs on the calling thread, not on the loop's.
  if (cancel) channel_task->task_fn(channel_task, channel_task->arg, ZYL_TASK_STATUS_CANCELED);
}

void RunChannelTaskOn(zyl_task* wrapper, void* arg, zyl_task_status status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  zyl_channel_task* channel_task = ZYL_CONTAINER_OF(wrapper, zyl_channel_task, wrapper_task);
  // Unlinked before the callback, which may free the task or schedule it again.
  if (zyl_list_node_is_linked(&channel_task->node)) zyl_list_remove(&channel_task->node);
  // A task the loop found ready still counts as cancelled if the channel shut down while it
  // waited.
  if (StateOf(channel) == ZYL_CHANNEL_SHUT_DOWN) status = ZYL_TASK_STATUS_CANCELED;
  channel_task->task_fn(channel_task, channel_task->arg, status);
}

// Moves the whole list out under the lock and works on the private copy, so callbacks run without
// the lock and may schedule more. Tasks due now run directly from here, in the order they were
// added, while timed ones join the loop-side list and wait for their own wake-up.
void ScheduleCrossThreadTasks(zyl_task*, void* arg, zyl_task_status status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  zyl_list taken;
  zyl_list_init(&taken);
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  zyl_list_move_all_back(&taken, &channel->cross_thread_tasks.list);
  // Read in the same locked section as the move, so a shutdown marked earlier turns the whole
  // batch into cancellations, timed tasks included.
  if (channel->cross_thread_tasks.is_channel_shut_down) status = ZYL_TASK_STATUS_CANCELED;
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
  while (zyl_list_node* node = zyl_list_front(&taken)) {
    zyl_list_remove(node);
    zyl_channel_task* task = ChannelTaskOf(node);
    const uint64_t run_at = task->wrapper_task.timestamp;
    if (run_at == 0 || status == ZYL_TASK_STATUS_CANCELED) {
      task->task_fn(task, task->arg, status);
    } else {
      zyl_list_push_back(&channel->channel_thread_tasks, &task->node);
      zyl_event_loop_schedule_task_future(channel->loop, &task->wrapper_task, run_at);
    }
  }
}

// Cancels every channel task still waiting, through the loop so that each runs once.
void CancelPendingTasks(zyl_channel* channel) {
  while (zyl_list_node* node = zyl_list_front(&channel->channel_thread_tasks)) {
    zyl_channel_task* task = ChannelTaskOf(node);
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: during shutdown, canceling task %p",
                   static_cast<void*>(channel), static_cast<void*>(task));
    zyl_event_loop_cancel_task(channel->loop, &task->wrapper_task);
    // The runner unlinked it; a task that was never handed to the loop is unlinked here.
    if (zyl_list_node_is_linked(node)) zyl_list_remove(node);
  }
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  // The answer is copied out so that the lock is free before the cancel below, which runs
  // ScheduleCrossThreadTasks, and that takes the same lock.
  const bool cross_thread_pending = !zyl_list_empty(&channel->cross_thread_tasks.list);
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
  if (cross_thread_pending) {
    zyl_event_loop_cancel_task(channel->loop, &channel->cross_thread_tasks.scheduling_task);
  }
}

// Pending tasks are cancelled before the owner is told, so the owner's callback comes after those
// tasks have had theirs. The deleting flag silences the callback when FinalDeletion cancels this
// task.
void ShutdownCompletionTask(zyl_task*, void* arg, zyl_task_status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  CancelPendingTasks(channel);
  if (channel->on_shutdown_completed != nullptr && !channel->deleting) {
    channel->on_shutdown_completed(channel, channel->shutdown_notify_task.error_code,
                                   channel->shutdown_user_data);
  }
}

// The notice goes through the loop instead of a direct call, so the owner is not called from
// inside a handler's shutdown code.
void ScheduleShutdownCompletion(zyl_channel* channel, int error_code) {
  if (channel->on_shutdown_completed == nullptr) return;
  zyl_task_init(&channel->shutdown_notify_task.task, ShutdownCompletionTask, channel,
                "on_shutdown_completion_task");
  channel->shutdown_notify_task.error_code = error_code;
  zyl_event_loop_schedule_task_now(channel->loop, &channel->shutdown_notify_task.task);
}

void ShutdownWriteDirectionTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  // Cancelled only while the channel or its loop is being torn down: nobody waits any more.
  if (status == ZYL_TASK_STATUS_CANCELED) return;
  zyl_channel_slot* slot = channel->shutdown_notify_task.slot;
  slot->handler->vtable->shutdown(slot->handler, slot, ZYL_CHANNEL_DIR_WRITE,
                                  channel->shutdown_notify_task.error_code,
                                  channel->shutdown_notify_task.shutdown_immediately);
}

// The status can be ignored: when FinalDeletion cancels this task it has already set the shut-down
// state, so the check below returns at once.
void ShutdownTask(zyl_channel_task*, void* arg, zyl_task_status) {
  auto* shutdown = static_cast<channel_shutdown_task*>(arg);
  zyl_channel* channel = shutdown->channel;
  if (StateOf(channel) >= ZYL_CHANNEL_SHUTTING_DOWN) return;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: beginning shutdown process", static_cast<void*>(channel));
  // Set before the first handler is called, so window updates and statistics triggered by that
  // handler already see the shutdown and stop.
  channel->channel_state = ZYL_CHANNEL_SHUTTING_DOWN;
  zyl_channel_slot* first = channel->first;
  if (first != nullptr && first->handler != nullptr) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: shutting down slot %p (the first one) in the read direction",
                   static_cast<void*>(channel), static_cast<void*>(first));
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                   "id=%p: shutting down slot %p, with handler %p in %s direction with error code %d",
                   static_cast<void*>(channel), static_cast<void*>(first), static_cast<void*>(first->handler),
                   "read", shutdown->error_code);
    // Only the first handler is started here. The rest follow as each one reports to
    // zyl_channel_slot_on_handler_shutdown_complete.
    first->handler->vtable->shutdown(first->handler, first, ZYL_CHANNEL_DIR_READ, shutdown->error_code,
                                     shutdown->shutdown_immediately);
    return;
  }
  // With no slot, or no handler in the first one, there is nobody to wait for, and the channel
  // goes straight to shut down.
  MarkShutDown(channel);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: shutdown completed", static_cast<void*>(channel));
  ScheduleShutdownCompletion(channel, shutdown->error_code);
}

// Gives each slot the sum of the overheads of the handlers to its left. With handlers adding 5 and
// 29 bytes in the first two slots, the slots get 0, 5 and 34. It has to run after every change to
// the chain or its handlers, or write messages would be sized wrongly.
void UpdateChannelSlotOverheads(zyl_channel* channel) {
  size_t overhead = 0;
  for (zyl_channel_slot* slot = channel->first; slot != nullptr; slot = slot->adj_right) {
    slot->upstream_message_overhead = overhead;
    if (slot->handler != nullptr) overhead += slot->handler->vtable->message_overhead(slot->handler);
  }
}

// Goes from the last slot to the left, telling each left neighbour how much more its right side
// can take. If that neighbour raises its own slot's window in reply, the amount lands in the batch
// that the next step of the same pass reads.
void WindowUpdateTask(zyl_channel_task*, void* arg, zyl_task_status status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  // Cleared before the pass, so an increment made during it, for a slot already behind the walk,
  // can schedule another update.
  channel->window_update_scheduled = false;
  if (status == ZYL_TASK_STATUS_CANCELED || StateOf(channel) >= ZYL_CHANNEL_SHUTTING_DOWN) return;
  zyl_channel_slot* slot = channel->first;
  while (slot != nullptr && slot->adj_right != nullptr) slot = slot->adj_right;
  for (; slot != nullptr && slot->adj_left != nullptr; slot = slot->adj_left) {
    zyl_channel_slot* left = slot->adj_left;
    // Without a handler on the left nobody can act on the increment, so the batch is kept for a
    // later pass.
    if (left->handler == nullptr) continue;
    // The window grows before the neighbour hears of it, so a message sent from within that call
    // is checked against the new size.
    slot->window_size = SaturatingAdd(slot->window_size, slot->current_window_update_batch_size);
    const size_t increment = slot->current_window_update_batch_size;
    slot->current_window_update_batch_size = 0;
    if (left->handler->vtable->increment_read_window(left->handler, left, increment) != 0) {
      const int error = zyl_last_error();
      ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL, "channel %p: channel update task failed with status %d",
                     static_cast<void*>(channel), error);
      zyl_channel_shutdown(channel, error);
      return;
    }
  }
}

// The loop calls this when it drops the stored object. The pool outlives the channel that created
// it, so it is freed with the allocator kept in the pool; that pointer is copied first because the
// pool's memory goes before the object's.
void OnMessagePoolRemoved(zyl_event_loop_local_object* object) {
  auto* pool = static_cast<zyl_message_pool*>(object->object);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                 "static: message pool %p has been purged from the event-loop: likely because of "
                 "shutdown",
                 static_cast<void*>(pool));
  zyl_allocator* alloc = pool->alloc;
  zyl_message_pool_clean_up(pool);
  zyl_mem_release(alloc, pool);
  zyl_mem_release(alloc, object);
}

// Runs on the loop's thread, where the local storage can be used. The first channel on a loop
// creates the pool and later ones share it.
void SetupTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* setup = static_cast<channel_setup_args*>(arg);
  zyl_channel* channel = setup->channel;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: setup complete, notifying caller.", static_cast<void*>(channel));
  // Stays at -1 when the loop cancels the task or a step fails, so the callback still runs and
  // reports the failure.
  int error = -1;
  if (status == ZYL_TASK_STATUS_RUN_READY) {
    zyl_event_loop_local_object stored{};
    if (zyl_event_loop_fetch_local_object(channel->loop, &message_pool_key, &stored) == 0) {
      ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: message pool %p found in event-loop local storage: using it.",
                     static_cast<void*>(channel), stored.object);
      channel->msg_pool = static_cast<zyl_message_pool*>(stored.object);
      error = 0;
    } else {
      auto* object = static_cast<zyl_event_loop_local_object*>(
          zyl_mem_calloc(channel->alloc, 1, sizeof(zyl_event_loop_local_object)));
      auto* pool = static_cast<zyl_message_pool*>(zyl_mem_calloc(channel->alloc, 1, sizeof(zyl_message_pool)));
      ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL,
                     "id=%p: no message pool is currently stored in the event-loop local storage, "
                     "adding %p with max message size %zu, message count 4, with 4 small blocks of "
                     "128 bytes.",
                     static_cast<void*>(channel), static_cast<void*>(pool), g_zyl_channel_max_fragment_size);
      // The message size is read once, when the loop's pool is made. A later change of the global
      // does not resize a pool that already exists.
      const zyl_message_pool_creation_args args = {g_zyl_channel_max_fragment_size, kPooledMessageCount,
                                                   kSmallBlockSize, kPooledMessageCount};
      if (zyl_message_pool_init(pool, channel->alloc, &args) == 0) {
        object->key = &message_pool_key;
        object->object = pool;
        object->on_object_removed = OnMessagePoolRemoved;
        // Once this succeeds the pool and its record belong to the loop and are freed in
        // OnMessagePoolRemoved; on failure they are still freed here.
        if (zyl_event_loop_put_local_object(channel->loop, object) == 0) {
          channel->msg_pool = pool;
          error = 0;
        } else {
          zyl_message_pool_clean_up(pool);
        }
      }
      if (error != 0) {
        zyl_mem_release(channel->alloc, pool);
        zyl_mem_release(channel->alloc, object);
      }
    }
  }
  // Set before the callback, so the owner sees an active channel there. After a failure the state
  // stays at setting up.
  if (error == 0) channel->channel_state = ZYL_CHANNEL_ACTIVE;
  setup->on_setup_completed(channel, error, setup->user_data);
  // Gives back the setup task's hold after the callback, so the channel exists throughout it. If
  // the creator has already let go, the channel is deleted inside this call, and the next line
  // must not touch it.
  zyl_channel_release_hold(channel);
  zyl_mem_release(setup->alloc, setup);
}

void FinalDeletion(zyl_task*, void* arg, zyl_task_status) {
  // Runs whatever the status: when the loop goes away first, the channel still has to go.
  auto* channel = static_cast<zyl_channel*>(arg);
  zyl_list cross_thread;
  zyl_list_init(&cross_thread);
  // Both shut-down marks come first, so a callback that tries to schedule something during the
  // teardown has it cancelled on the spot instead of queued on a dying channel.
  channel->channel_state = ZYL_CHANNEL_SHUT_DOWN;
  channel->deleting = true;
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  channel->cross_thread_tasks.is_channel_shut_down = true;
  const bool scheduling_pending = !zyl_list_empty(&channel->cross_thread_tasks.list);
  // Tasks are taken out here and called below, so the cancelled runner finds an empty list and
  // cannot call them a second time.
  zyl_list_move_all_back(&cross_thread, &channel->cross_thread_tasks.list);
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);

  // Work still queued is called once, cancelled, before the memory it points at goes.
  if (channel->shutdown_notify_task.task.scheduled) {
    zyl_event_loop_cancel_task(channel->loop, &channel->shutdown_notify_task.task);
  }
  if (channel->window_update_scheduled) {
    zyl_event_loop_cancel_task(channel->loop, &channel->window_update_task.wrapper_task);
  }
  CancelPendingTasks(channel);
  // The runner was queued when the list became non-empty, so it may still sit in the loop with a
  // pointer to this channel.
  if (scheduling_pending) zyl_event_loop_cancel_task(channel->loop, &channel->cross_thread_tasks.scheduling_task);
  while (zyl_list_node* node = zyl_list_front(&cross_thread)) {
    zyl_list_remove(node);
    zyl_channel_task* task = ChannelTaskOf(node);
    task->task_fn(task, task->arg, ZYL_TASK_STATUS_CANCELED);
  }

  zyl_channel_slot* slot = channel->first;
  while (slot != nullptr) {
    // Read before the slot is released. Slots not linked to the chain are not reached by this
    // walk.
    zyl_channel_slot* next = slot->adj_right;
    if (slot->handler != nullptr) zyl_channel_handler_destroy(slot->handler);
    zyl_mem_release(slot->alloc, slot);
    slot = next;
  }
  channel->first = nullptr;
  // Drops the statistics handler and its timed task while the loop pointer can still be used; the
  // assertion there holds because deletion runs on the loop's thread.
  zyl_channel_set_statistics_handler(channel, nullptr);
  // The handlers are gone at this point, but the channel's own memory is still there for the
  // callback to use as an identity.
  if (channel->on_destroyed != nullptr) channel->on_destroyed(channel, channel->destroyed_user_data);
  zyl_array_list_clean_up(&channel->statistic_list);
  zyl_mutex_clean_up(&channel->cross_thread_tasks.lock);
  zyl_allocator* alloc = channel->alloc;
  // Matches the placement new in zyl_channel_new; the allocator only takes back raw memory.
  channel->~zyl_channel();
  zyl_mem_release(alloc, channel);
}

void ResetStatistics(zyl_channel* channel) {
  for (zyl_channel_slot* slot = channel->first; slot != nullptr; slot = slot->adj_right) {
    if (slot->handler != nullptr && slot->handler->vtable->reset_statistics != nullptr) {
      slot->handler->vtable->reset_statistics(slot->handler);
    }
  }
}

uint64_t NowMs(uint64_t now_ns) {
  return zyl_timestamp_convert(now_ns, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_MILLIS, nullptr);
}

// Takes one sample per run and queues itself again, so sampling ends when a run returns early.
// Cancelling leads to such a return, and the status is tested first because
// zyl_channel_set_statistics_handler cancels after it has destroyed the handler.
void StatisticsTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* channel = static_cast<zyl_channel*>(arg);
  if (status != ZYL_TASK_STATUS_RUN_READY || channel->statistics_handler == nullptr ||
      StateOf(channel) >= ZYL_CHANNEL_SHUTTING_DOWN) {
    return;
  }
  uint64_t now = 0;
  if (zyl_channel_current_clock_time(channel, &now) != 0) return;
  while (zyl_array_list_length(&channel->statistic_list) > 0) zyl_array_list_pop_back(&channel->statistic_list);
  for (zyl_channel_slot* slot = channel->first; slot != nullptr; slot = slot->adj_right) {
    if (slot->handler != nullptr && slot->handler->vtable->gather_statistics != nullptr) {
      slot->handler->vtable->gather_statistics(slot->handler, &channel->statistic_list);
    }
  }
  zyl_statistics_sample_interval interval = {channel->statistics_interval_start_time_ms, NowMs(now)};
  zyl_statistics_handler_process_statistics(channel->statistics_handler, &interval, &channel->statistic_list,
                                            channel);
  // Counters restart once the sample has been processed, so each report covers its own interval
  // and not a running total.
  ResetStatistics(channel);
  // The handler gives milliseconds and the loop wants nanoseconds: an interval of 1000 becomes
  // 1,000,000,000, added to the time read at the start of this run.
  const uint64_t report_ns =
      zyl_timestamp_convert(zyl_statistics_handler_get_report_interval_ms(channel->statistics_handler),
                            ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
  zyl_event_loop_schedule_task_future(channel->loop, &channel->statistics_task, now + report_ns);
  channel->statistics_interval_start_time_ms = NowMs(now);
}

}  // namespace

extern "C" {

zyl_channel* zyl_channel_new(zyl_allocator* alloc, const zyl_channel_options* creation_args) {
  auto* channel = static_cast<zyl_channel*>(zyl_mem_calloc(alloc, 1, sizeof(zyl_channel)));
  // Starts the lifetime of the atomics in the raw memory. The value-initialising parentheses leave
  // the other members zero, so pointers begin as null and flags as false.
  new (channel) zyl_channel();
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: Beginning creation and setup of new channel.",
                 static_cast<void*>(channel));
  channel->alloc = alloc;
  channel->loop = creation_args->event_loop;
  channel->on_shutdown_completed = creation_args->on_shutdown_completed;
  channel->shutdown_user_data = creation_args->shutdown_user_data;
  channel->on_destroyed = creation_args->on_destroyed;
  channel->destroyed_user_data = creation_args->destroyed_user_data;
  // The creator's hold ends with zyl_channel_destroy, the other at the end of SetupTask. A creator
  // may therefore destroy the channel before setup has run.
  channel->refcount = 2;  // the creator's and the setup task's
  channel->channel_state = ZYL_CHANNEL_SETTING_UP;
  if (zyl_array_list_init_dynamic(&channel->statistic_list, alloc, kStatisticsListCapacity, sizeof(void*)) != 0 ||
      zyl_mutex_init(&channel->cross_thread_tasks.lock) != 0) {
    zyl_array_list_clean_up(&channel->statistic_list);
    channel->~zyl_channel();
    zyl_mem_release(alloc, channel);
    // No setup task has been queued at this point, so after a null return none of the creator's
    // callbacks is called.
    return nullptr;
  }
  zyl_list_init(&channel->channel_thread_tasks);
  zyl_list_init(&channel->cross_thread_tasks.list);
  if (creation_args->enable_read_back_pressure) {
    channel->read_back_pressure_enabled = true;
    // With the default fragment size this is 2 * 16384 = 32768 bytes, so updates start while up to
    // two full messages still fit.
    channel->window_update_batch_emit_threshold = 2 * g_zyl_channel_max_fragment_size;
  }
  zyl_task_init(&channel->cross_thread_tasks.scheduling_task, ScheduleCrossThreadTasks, channel,
                "schedule_cross_thread_tasks");
  auto* setup = static_cast<channel_setup_args*>(zyl_mem_calloc(alloc, 1, sizeof(channel_setup_args)));
  setup->alloc = alloc;
  setup->channel = channel;
  setup->on_setup_completed = creation_args->on_setup_completed;
  setup->user_data = creation_args->setup_user_data;
  zyl_task_init(&setup->task, SetupTask, setup, "on_channel_setup_complete");
  // Has to be the last step. When the caller is on another thread, setup and its callback may run
  // before this function returns the pointer.
  zyl_event_loop_schedule_task_now(channel->loop, &setup->task);
  return channel;
}

void zyl_channel_destroy(zyl_channel* channel) {
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: destroying channel.", static_cast<void*>(channel));
  zyl_channel_release_hold(channel);
}

void zyl_channel_acquire_hold(zyl_channel* channel) { channel->refcount.fetch_add(1); }

// fetch_sub returns the count before the subtraction, so 1 means this was the last hold. On the
// loop's thread the channel is deleted before this call returns; from elsewhere a loop task does
// it. In both cases the caller must not use the channel afterwards.
void zyl_channel_release_hold(zyl_channel* channel) {
  if (channel->refcount.fetch_sub(1) != 1) return;
  if (zyl_channel_thread_is_callers_thread(channel)) {
    FinalDeletion(nullptr, channel, ZYL_TASK_STATUS_RUN_READY);
    return;
  }
  zyl_task_init(&channel->deletion_task, FinalDeletion, channel, "final_channel_deletion");
  zyl_event_loop_schedule_task_now(channel->loop, &channel->deletion_task);
}

// May be called from any thread that holds the channel. The first request wins: after a call with
// code 0, a second one with code 5 returns 0 and its code is dropped.
int zyl_channel_shutdown(zyl_channel* channel, int error_code) {
  zyl_mutex_lock(&channel->cross_thread_tasks.lock);
  if (channel->cross_thread_tasks.shutdown_pending) {
    zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
    ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: Channel shutdown is already pending, not scheduling another.",
                   static_cast<void*>(channel));
    return 0;
  }
  channel->cross_thread_tasks.shutdown_pending = true;
  channel_shutdown_task* task = &channel->cross_thread_tasks.shutdown_task;
  zyl_channel_task_init(&task->task, ShutdownTask, task, "channel_shutdown");
  task->channel = channel;
  task->error_code = error_code;
  task->shutdown_immediately = false;
  // Released before scheduling, because off the loop's thread ScheduleChannelTask takes the same
  // lock.
  zyl_mutex_unlock(&channel->cross_thread_tasks.lock);
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: channel shutdown task is scheduled", static_cast<void*>(channel));
  zyl_channel_schedule_task_now(channel, &task->task);
  return 0;
}

zyl_channel_state zyl_channel_get_state(zyl_channel* channel) {
  return static_cast<zyl_channel_state>(StateOf(channel));
}

// Wipes the whole task, list links included, so it must not be used on one that is still queued.
void zyl_channel_task_init(zyl_channel_task* channel_task, zyl_channel_task_fn* task_fn, void* arg,
                           const char* type_tag) {
  std::memset(static_cast<void*>(channel_task), 0, sizeof(*channel_task));
  channel_task->task_fn = task_fn;
  channel_task->arg = arg;
  channel_task->type_tag = type_tag;
}

void zyl_channel_schedule_task_now(zyl_channel* channel, zyl_channel_task* task) {
  ScheduleChannelTask(channel, task, 0);
}

void zyl_channel_schedule_task_future(zyl_channel* channel, zyl_channel_task* task, uint64_t run_at_nanos) {
  ScheduleChannelTask(channel, task, run_at_nanos);
}

bool zyl_channel_thread_is_callers_thread(zyl_channel* channel) {
  return zyl_event_loop_thread_is_callers_thread(channel->loop);
}

int zyl_channel_current_clock_time(zyl_channel* channel, uint64_t* time_nanos) {
  return zyl_event_loop_current_clock_time(channel->loop, time_nanos);
}

zyl_event_loop* zyl_channel_get_event_loop(zyl_channel* channel) { return channel->loop; }
zyl_channel_slot* zyl_channel_get_first_slot(zyl_channel* channel) { return channel->first; }

zyl_io_message* zyl_channel_acquire_message_from_pool(zyl_channel* channel, zyl_io_message_type message_type,
                                                      size_t size_hint) {
  // The pool is attached by SetupTask, so a request before setup, or after a failed one, ends
  // here.
  if (channel->msg_pool == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    return nullptr;
  }
  zyl_io_message* message = zyl_message_pool_acquire(channel->msg_pool, message_type, size_hint);
  if (message == nullptr) return nullptr;
  // Set on each acquire, since the pool is shared by the channels of a loop and a message may have
  // served another one before.
  message->owning_channel = channel;
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                 "id=%p: acquired message %p of capacity %zu from pool %p. Requested size was %zu",
                 static_cast<void*>(channel), static_cast<void*>(message), message->message_data.capacity,
                 static_cast<void*>(channel->msg_pool), size_hint);
  return message;
}

// Must run on the loop's thread, as it changes fields that StatisticsTask reads without a lock. On
// success the channel owns the handler and destroys it when it is replaced or the channel is
// deleted. Passing null just removes the current one.
int zyl_channel_set_statistics_handler(zyl_channel* channel, zyl_statistics_handler* handler) {
  ZYL_FATAL_ASSERT_TEXT(zyl_channel_thread_is_callers_thread(channel),
                        "zyl_channel_thread_is_callers_thread(channel)");
  if (channel->statistics_handler != nullptr) {
    zyl_statistics_handler_destroy(channel->statistics_handler);
    zyl_event_loop_cancel_task(channel->loop, &channel->statistics_task);
    channel->statistics_handler = nullptr;
  }
  if (handler == nullptr) return 0;
  zyl_task_init(&channel->statistics_task, StatisticsTask, channel, "gather_statistics");
  uint64_t now = 0;
  // On this failure the new handler has not been stored and remains the caller's, while the old
  // one is already destroyed.
  if (zyl_channel_current_clock_time(channel, &now) != 0) return -1;
  const uint64_t report_ns = zyl_timestamp_convert(zyl_statistics_handler_get_report_interval_ms(handler),
                                                   ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
  channel->statistics_interval_start_time_ms = NowMs(now);
  // Drops what was counted before the handler was set, so the first report matches the interval
  // that starts now.
  ResetStatistics(channel);
  zyl_event_loop_schedule_task_future(channel->loop, &channel->statistics_task, now + report_ns);
  channel->statistics_handler = handler;
  return 0;
}

void zyl_channel_handler_destroy(zyl_channel_handler* handler) {
  if (handler != nullptr) handler->vtable->destroy(handler);
}

zyl_channel_slot* zyl_channel_slot_new(zyl_channel* channel) {
  auto* slot = static_cast<zyl_channel_slot*>(zyl_mem_calloc(channel->alloc, 1, sizeof(zyl_channel_slot)));
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: creating new slot %p.", static_cast<void*>(channel),
                 static_cast<void*>(slot));
  slot->alloc = channel->alloc;
  slot->channel = channel;
  // The first slot made becomes the head by itself. Later ones have to be inserted by the caller,
  // or they stay outside the chain.
  if (channel->first == nullptr) channel->first = slot;
  return slot;
}

int zyl_channel_slot_insert_right(zyl_channel_slot* slot, zyl_channel_slot* to_add) {
  // The new slot takes over the old right neighbour before the link on the left one is
  // overwritten; the other way round the rest of the chain would be lost.
  to_add->adj_right = slot->adj_right;
  if (slot->adj_right != nullptr) slot->adj_right->adj_left = to_add;
  slot->adj_right = to_add;
  to_add->adj_left = slot;
  UpdateChannelSlotOverheads(slot->channel);
  return 0;
}

int zyl_channel_slot_insert_end(zyl_channel* channel, zyl_channel_slot* to_add) {
  // A head slot is already in place from zyl_channel_slot_new, and appending it would link it to
  // itself.
  if (channel->first == nullptr || channel->first == to_add) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  zyl_channel_slot* last = channel->first;
  while (last->adj_right != nullptr) last = last->adj_right;
  return zyl_channel_slot_insert_right(last, to_add);
}

// The slot is unlinked and the overheads recomputed before its handler is destroyed, so the
// recount does not call into a dead handler. Slot and handler are both gone on return.
int zyl_channel_slot_remove(zyl_channel_slot* slot) {
  zyl_channel* channel = slot->channel;
  if (slot->adj_right != nullptr) slot->adj_right->adj_left = slot->adj_left;
  if (slot->adj_left != nullptr) slot->adj_left->adj_right = slot->adj_right;
  if (slot == channel->first) channel->first = slot->adj_right;
  UpdateChannelSlotOverheads(channel);
  zyl_channel_handler_destroy(slot->handler);
  zyl_mem_release(slot->alloc, slot);
  return 0;
}

// The new slot takes over both neighbours, so it should not be linked elsewhere in the chain. The
// old slot is freed with its handler, and its window size and pending batch are not carried over.
int zyl_channel_slot_replace(zyl_channel_slot* remove, zyl_channel_slot* new_slot) {
  zyl_channel* channel = remove->channel;
  new_slot->adj_left = remove->adj_left;
  new_slot->adj_right = remove->adj_right;
  if (remove->adj_left != nullptr) remove->adj_left->adj_right = new_slot;
  if (remove->adj_right != nullptr) remove->adj_right->adj_left = new_slot;
  if (remove == channel->first) channel->first = new_slot;
  UpdateChannelSlotOverheads(channel);
  zyl_channel_handler_destroy(remove->handler);
  zyl_mem_release(remove->alloc, remove);
  return 0;
}

// The handler is stored first because the overhead count calls it. Its initial window then goes
// through the normal increment path, so the left neighbour learns of it in a window update task
// rather than in this call.
int zyl_channel_slot_set_handler(zyl_channel_slot* slot, zyl_channel_handler* handler) {
  slot->handler = handler;
  handler->slot = slot;
  UpdateChannelSlotOverheads(slot->channel);
  return zyl_channel_slot_increment_read_window(slot, handler->vtable->initial_window_size(handler));
}

// Hands the message to the neighbour's handler in the same call stack. When one of the checks here
// fails, the message has been neither passed on nor released, so it is still the caller's to deal
// with.
int zyl_channel_slot_send_message(zyl_channel_slot* slot, zyl_io_message* message, zyl_channel_direction dir) {
  zyl_channel* channel = slot->channel;
  if (dir == ZYL_CHANNEL_DIR_WRITE) {
    zyl_channel_slot* left = slot->adj_left;
    if (left == nullptr || left->handler == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                   "id=%p: sending write message of size %zu, from slot %p to slot %p with handler %p.",
                   static_cast<void*>(channel), message->message_data.len, static_cast<void*>(slot),
                   static_cast<void*>(left), static_cast<void*>(left->handler));
    return left->handler->vtable->process_write_message(left->handler, left, message);
  }
  zyl_channel_slot* right = slot->adj_right;
  if (right == nullptr || right->handler == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  if (channel->read_back_pressure_enabled && right->window_size < message->message_data.len) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL,
                   "id=%p: sending message of size %zu, from slot %p to slot %p with handler %p, but "
                   "this would exceed the channel's read window, this is always a programming error.",
                   static_cast<void*>(channel), message->message_data.len, static_cast<void*>(slot),
                   static_cast<void*>(right), static_cast<void*>(right->handler));
    return zyl_raise_error(ZYL_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL,
                 "id=%p: sending read message of size %zu, from slot %p to slot %p with handler %p.",
                 static_cast<void*>(channel), message->message_data.len, static_cast<void*>(slot),
                 static_cast<void*>(right), static_cast<void*>(right->handler));
  // Charged before the handler runs, so credit it returns while processing is judged against the
  // reduced window. A window of 20000 less a message of 16384 leaves 3616, which is below the
  // default threshold, so such a return schedules an update.
  if (channel->read_back_pressure_enabled) right->window_size -= message->message_data.len;
  return right->handler->vtable->process_read_message(right->handler, right, message);
}

// Collects credit instead of applying it, so many small increments share one task. With the
// default threshold of 32768, a slot at 40000 only adds to its batch; once messages bring it to
// 32768 or less, the next increment schedules the update. The fields used have no lock.
int zyl_channel_slot_increment_read_window(zyl_channel_slot* slot, size_t window) {
  zyl_channel* channel = slot->channel;
  if (!channel->read_back_pressure_enabled || StateOf(channel) >= ZYL_CHANNEL_SHUTTING_DOWN) return 0;
  slot->current_window_update_batch_size = SaturatingAdd(slot->current_window_update_batch_size, window);
  if (!channel->window_update_scheduled && slot->window_size <= channel->window_update_batch_emit_threshold) {
    channel->window_update_scheduled = true;
    zyl_channel_task_init(&channel->window_update_task, WindowUpdateTask, channel, "window update task");
    zyl_channel_schedule_task_now(channel, &channel->window_update_task);
  }
  return 0;
}

// Without back pressure the answer is unlimited. With it, the last slot gets 0, as there is
// nothing to its right to read into.
size_t zyl_channel_slot_downstream_read_window(zyl_channel_slot* slot) {
  if (!slot->channel->read_back_pressure_enabled) return SIZE_MAX;
  return slot->adj_right != nullptr ? slot->adj_right->window_size : 0;
}

size_t zyl_channel_slot_upstream_message_overhead(zyl_channel_slot* slot) {
  return slot->upstream_message_overhead;
}

zyl_io_message* zyl_channel_slot_acquire_max_message_for_write(zyl_channel_slot* slot) {
  // Keeps the unsigned subtraction below from wrapping, and refuses a message with no room for
  // data.
  if (slot->upstream_message_overhead >= g_zyl_channel_max_fragment_size) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_CHANNEL, "id=%p: Upstream overhead exceeds channel's max message size.",
                   static_cast<void*>(slot->channel));
    zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    return nullptr;
  }
  // Leaves room for what the handlers on the left will add: with 34 bytes of overhead and the
  // default size, 16384 - 34 = 16350 is requested.
  return zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA,
                                               g_zyl_channel_max_fragment_size - slot->upstream_message_overhead);
}

// Each handler calls this when it has finished one direction, and this passes the shutdown on to
// the next. A handler that does not report back stops the sequence at its slot.
int zyl_channel_slot_on_handler_shutdown_complete(zyl_channel_slot* slot, zyl_channel_direction dir,
                                                  int err_code, bool free_scarce_resources_immediately) {
  zyl_channel* channel = slot->channel;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: handler %p shutdown in %s dir completed.",
                 static_cast<void*>(channel), static_cast<void*>(slot->handler),
                 dir == ZYL_CHANNEL_DIR_READ ? "read" : "write");
  // A late report after the end must not start the sequence or the completion notice again.
  if (StateOf(channel) == ZYL_CHANNEL_SHUT_DOWN) return 0;
  if (dir == ZYL_CHANNEL_DIR_READ) {
    if (slot->adj_right != nullptr && slot->adj_right->handler != nullptr) {
      zyl_channel_handler* right = slot->adj_right->handler;
      return right->vtable->shutdown(right, slot->adj_right, ZYL_CHANNEL_DIR_READ, err_code,
                                     free_scarce_resources_immediately);
    }
    // The right end is reached, so the write direction starts at this same slot. It starts from a
    // loop task, after the nested read-direction calls have returned.
    channel->shutdown_notify_task.slot = slot;
    channel->shutdown_notify_task.shutdown_immediately = free_scarce_resources_immediately;
    channel->shutdown_notify_task.error_code = err_code;
    zyl_task_init(&channel->shutdown_notify_task.task, ShutdownWriteDirectionTask, channel,
                  "channel_shutdown_write_direction");
    zyl_event_loop_schedule_task_now(channel->loop, &channel->shutdown_notify_task.task);
    return 0;
  }
  if (slot->adj_left != nullptr && slot->adj_left->handler != nullptr) {
    zyl_channel_handler* left = slot->adj_left->handler;
    return left->vtable->shutdown(left, slot->adj_left, ZYL_CHANNEL_DIR_WRITE, err_code,
                                  free_scarce_resources_immediately);
  }
  // Back at the head, both directions are finished. The error code the first handler reported is
  // the one the owner receives.
  if (slot == channel->first) {
    MarkShutDown(channel);
    ScheduleShutdownCompletion(channel, err_code);
  }
  return 0;
}

}  // extern "C"
