// The event loop over epoll: one epoll set per loop, an eventfd that other threads write to wake
// the loop, and the loop's task scheduler, whose next deadline bounds each wait.
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/common/thread.h>
#include <zyl/io/event_loop.h>

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <climits>
#include <cstring>

namespace {

// Runs a thread that waits in epoll, calls the handlers of ready handles, takes over queued work
// and then runs due tasks. ScheduleTask keeps other threads off the scheduler: their tasks go into
// synced_data under its lock, an eventfd write wakes the loop, and ProcessSyncedData moves them
// over. thread_data belongs to the loop's thread, and after the join to the thread that stops or
// destroys the loop. Run, Stop and WaitForStopCompletion are called in that order; Destroy does
// the last two itself.
constexpr int kMaxEvents = 100;
constexpr int kDefaultTimeoutMs = 100000;

// Kept twice: synced_data.state is what other threads ask for, thread_data.state is what the loop
// acts on. ProcessSyncedData carries kStopping from one to the other.
enum LoopState { kReadyToRun = 0, kRunning = 1, kStopping = 2 };

struct epoll_loop {
  int epoll_fd;
  int wakeup_fd;  // eventfd; its epoll entry carries a null pointer
  zyl_thread thread_created_on;
  bool thread_launched;  // run started a thread that wait_for_stop_completion has not joined
  zyl_thread_id_t loop_thread_id;    // written by the loop thread itself
  zyl_thread_id_t thread_joined_to;  // the destroying thread
  // Points at one of the two ids above, or is null while no thread owns the loop. The id is
  // written before the pointer is stored with release order, so whoever loads the pointer also
  // sees the id.
  std::atomic<const zyl_thread_id_t*> running_thread_id;
  struct {
    zyl_mutex lock;
    // True while a wake-up is pending, so that many queued tasks cost one eventfd write.
    bool thread_signaled;
    zyl_list tasks_to_schedule;
    int state;
  } synced_data;
  struct {
    zyl_task_scheduler scheduler;
    int state;
    bool scheduler_closed;  // destroy cleaned it up: later tasks run cancelled at once
  } thread_data;
  zyl_thread_options thread_options;
  char thread_name[32];
};

// One subscription; freed by a task on the loop so that events of the batch being processed
// never meet freed memory.
struct epoll_event_data {
  zyl_allocator* alloc;
  zyl_io_handle* handle;
  zyl_event_loop_on_event_fn* on_event;
  void* user_data;
  // Embedded, so that unsubscribing needs no allocation that could fail.
  zyl_task cleanup_task;
  bool is_subscribed;
};

epoll_loop* ImplOf(zyl_event_loop* loop) { return static_cast<epoll_loop*>(loop->impl_data); }

zyl_task* TaskOf(zyl_list_node* node) { return ZYL_CONTAINER_OF(node, zyl_task, node); }

void WakeUp(zyl_event_loop* loop) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: notified of cross-thread tasks to schedule",
                 static_cast<void*>(loop));
  const uint64_t one = 1;
  // A full counter (never reached) still leaves the loop readable, which is all a wake-up needs.
  ssize_t written = write(ImplOf(loop)->wakeup_fd, &one, sizeof(one));
  (void)written;
}

// Zero stands for "now". The mark is kept in task->timestamp while a task waits in the
// cross-thread queue, so the same choice can be made later.
void ScheduleOnScheduler(epoll_loop* impl, zyl_task* task, uint64_t run_at) {
  if (run_at != 0) {
    zyl_task_scheduler_schedule_future(&impl->thread_data.scheduler, task, run_at);
  } else {
    zyl_task_scheduler_schedule_now(&impl->thread_data.scheduler, task);
  }
}

// False for every caller before the thread starts and after it ends. During Destroy it is true for
// the destroying thread.
bool IsOnCallersThread(zyl_event_loop* loop) {
  const zyl_thread_id_t* running = ImplOf(loop)->running_thread_id.load(std::memory_order_acquire);
  return running != nullptr &&
         zyl_thread_thread_id_equal(*running, zyl_thread_current_thread_id());
}

// On the loop's thread a task goes straight to the scheduler. From elsewhere it is queued under
// the lock, and the eventfd is written only if no wake-up is pending: three tasks queued before
// the loop wakes cost one write.
void ScheduleTask(zyl_event_loop* loop, zyl_task* task, uint64_t run_at) {
  epoll_loop* impl = ImplOf(loop);
  if (IsOnCallersThread(loop)) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: scheduling task %p in-thread for timestamp %llu",
                   static_cast<void*>(loop), static_cast<void*>(task),
                   static_cast<unsigned long long>(run_at));
    // Once Destroy has cleaned up the scheduler nothing would run the task any more, so it is
    // called as cancelled before this returns.
    if (impl->thread_data.scheduler_closed) {
      task->timestamp = run_at;
      zyl_task_run(task, ZYL_TASK_STATUS_CANCELED);
      return;
    }
    ScheduleOnScheduler(impl, task, run_at);
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: Scheduling task %p cross-thread for timestamp %llu",
                 static_cast<void*>(loop), static_cast<void*>(task),
                 static_cast<unsigned long long>(run_at));
  task->timestamp = run_at;
  bool wake = false;
  zyl_mutex_lock(&impl->synced_data.lock);
  zyl_list_node_reset(&task->node);
  zyl_list_push_back(&impl->synced_data.tasks_to_schedule, &task->node);
  if (!impl->synced_data.thread_signaled) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: Waking up event-loop thread",
                   static_cast<void*>(loop));
    impl->synced_data.thread_signaled = true;
    wake = true;
  }
  zyl_mutex_unlock(&impl->synced_data.lock);
  if (wake) WakeUp(loop);
}

void ScheduleNow(zyl_event_loop* loop, zyl_task* task) { ScheduleTask(loop, task, 0); }

void ScheduleFuture(zyl_event_loop* loop, zyl_task* task, uint64_t run_at) {
  ScheduleTask(loop, task, run_at);
}

// Hands the tasks other threads queued to the scheduler, in the order they came.
void MoveQueuedTasksToScheduler(epoll_loop* impl, zyl_list* taken) {
  while (zyl_list_node* node = zyl_list_front(taken)) {
    zyl_list_remove(node);
    zyl_task* task = TaskOf(node);
    ScheduleOnScheduler(impl, task, task->timestamp);
  }
}

void ProcessSyncedData(zyl_event_loop* loop) {
  epoll_loop* impl = ImplOf(loop);
  zyl_list taken;
  zyl_list_init(&taken);
  zyl_mutex_lock(&impl->synced_data.lock);
  // Cleared under the same lock that takes the queue: a task added earlier is in the list taken
  // here, and one added later sees false and writes a new wake-up.
  impl->synced_data.thread_signaled = false;
  // MainLoop still runs the due tasks of this round before its loop condition sees the change.
  if (impl->synced_data.state == kStopping && impl->thread_data.state == kRunning) {
    impl->thread_data.state = kStopping;
  }
  zyl_list_move_all_back(&taken, &impl->synced_data.tasks_to_schedule);
  zyl_mutex_unlock(&impl->synced_data.lock);
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: notified of cross-thread tasks to schedule",
                 static_cast<void*>(loop));
  MoveQueuedTasksToScheduler(impl, &taken);
}

// The scheduler is used here without a lock, so calls belong on the thread that IsOnCallersThread
// accepts.
void CancelTask(zyl_event_loop* loop, zyl_task* task) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: cancelling task %p", static_cast<void*>(loop),
                 static_cast<void*>(task));
  epoll_loop* impl = ImplOf(loop);
  // The task may still sit in the cross-thread queue, whose links only the lock may touch: take
  // that queue over first, so the scheduler alone holds every task.
  zyl_list taken;
  zyl_list_init(&taken);
  zyl_mutex_lock(&impl->synced_data.lock);
  zyl_list_move_all_back(&taken, &impl->synced_data.tasks_to_schedule);
  zyl_mutex_unlock(&impl->synced_data.lock);
  if (impl->thread_data.scheduler_closed) {
    while (zyl_list_node* node = zyl_list_front(&taken)) {
      zyl_list_remove(node);
      zyl_task_run(TaskOf(node), ZYL_TASK_STATUS_CANCELED);
    }
  } else {
    MoveQueuedTasksToScheduler(impl, &taken);
  }
  zyl_task_scheduler_cancel_task(&impl->thread_data.scheduler, task);
}

// Flags are combined, not ranked: EPOLLIN with EPOLLRDHUP gives readable and remote hang-up in one
// call, so the handler learns of both.
int EventsOf(uint32_t epoll_events) {
  int events = 0;
  if (epoll_events & EPOLLIN) events |= ZYL_IO_EVENT_TYPE_READABLE;
  if (epoll_events & EPOLLOUT) events |= ZYL_IO_EVENT_TYPE_WRITABLE;
  if (epoll_events & EPOLLRDHUP) events |= ZYL_IO_EVENT_TYPE_REMOTE_HANG_UP;
  if (epoll_events & EPOLLHUP) events |= ZYL_IO_EVENT_TYPE_CLOSED;
  if (epoll_events & EPOLLERR) events |= ZYL_IO_EVENT_TYPE_ERROR;
  return events;
}

// With now at 7,000,000 ns and the next task at 12,000,000 ns, the wait is 5,000,000 ns, or 5 ms.
// An overdue task gives 0 instead of wrapping round to a huge unsigned wait. Without a task or a
// clock reading the default applies.
int WaitTimeoutMs(zyl_event_loop* loop) {
  epoll_loop* impl = ImplOf(loop);
  uint64_t now = 0;
  uint64_t next = 0;
  const bool clock_ok = loop->clock(&now) == 0;
  if (clock_ok && zyl_task_scheduler_has_tasks(&impl->thread_data.scheduler, &next)) {
    const uint64_t wait_ns = next > now ? next - now : 0;
    const uint64_t wait_ms =
        zyl_timestamp_convert(wait_ns, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_MILLIS, nullptr);
    // Beyond what epoll can express the loop waits without limit; a new task wakes it anyway.
    const int timeout = wait_ms > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(wait_ms);
    ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP,
                   "id=%p: detected more scheduled tasks with the next occurring at %llu, using "
                   "timeout of %d.",
                   static_cast<void*>(loop), static_cast<unsigned long long>(next), timeout);
    return timeout;
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: no more scheduled tasks using default timeout.",
                 static_cast<void*>(loop));
  return kDefaultTimeoutMs;
}

// Queued tasks are taken over before due tasks run, so a task from another thread can run in the
// same round as its wake-up. Tasks run after the whole batch of events, which is why a
// subscription freed by a task cannot be met later in that batch.
void MainLoop(void* arg) {
  auto* loop = static_cast<zyl_event_loop*>(arg);
  epoll_loop* impl = ImplOf(loop);
  ZYL_LOGF_INFO(ZYL_LS_IO_EVENT_LOOP, "id=%p: main loop started", arg);
  impl->loop_thread_id = zyl_thread_current_thread_id();
  impl->running_thread_id.store(&impl->loop_thread_id, std::memory_order_release);
  impl->thread_data.state = kRunning;
  ZYL_LOGF_INFO(ZYL_LS_IO_EVENT_LOOP, "id=%p: default timeout %d", arg, kDefaultTimeoutMs);
  // The first wait need not look at the scheduler: tasks queued before the start have already made
  // the eventfd readable.
  int timeout = kDefaultTimeoutMs;
  epoll_event events[kMaxEvents];
  while (impl->thread_data.state == kRunning) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: waiting for a maximum of %d ms", arg, timeout);
    // If more than kMaxEvents are ready, the rest come with the next call. A negative count, as
    // when a signal interrupts the wait, skips the handlers but still lets due tasks run.
    const int count = epoll_wait(impl->epoll_fd, events, kMaxEvents, timeout);
    zyl_event_loop_register_tick_start(loop);
    bool signaled = false;
    if (count > 0) {
      ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: wake up with %lu events to process.", arg,
                     static_cast<unsigned long>(count));
      for (int i = 0; i < count; ++i) {
        auto* data = static_cast<epoll_event_data*>(events[i].data.ptr);
        if (data == nullptr) {
          uint64_t counter = 0;
          // Resets the counter, without which the level-triggered entry would end every wait at
          // once. It must come before ProcessSyncedData: the other way round, a wake-up written in
          // between would be swallowed and its task left waiting.
          ssize_t drained = read(impl->wakeup_fd, &counter, sizeof(counter));
          (void)drained;
          signaled = true;
          continue;
        }
        // A handler earlier in the batch may have unsubscribed this one.
        if (!data->is_subscribed) continue;
        ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: invoking handler.", arg);
        data->on_event(loop, data->handle, EventsOf(events[i].events), data->user_data);
      }
    }
    if (signaled) ProcessSyncedData(loop);
    uint64_t now = 0;
    if (loop->clock(&now) == 0) {
      ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: running scheduled tasks.", arg);
      zyl_task_scheduler_run_all(&impl->thread_data.scheduler, now);
    }
    timeout = WaitTimeoutMs(loop);
    zyl_event_loop_register_tick_end(loop);
  }
  ZYL_LOGF_DEBUG(ZYL_LS_IO_EVENT_LOOP, "id=%p: exiting main loop", arg);
  impl->running_thread_id.store(nullptr, std::memory_order_release);
}

int Run(zyl_event_loop* loop) {
  epoll_loop* impl = ImplOf(loop);
  zyl_mutex_lock(&impl->synced_data.lock);
  // Set before the launch, so that a Stop arriving before the new thread gets going finds kRunning
  // and leaves its request for the thread's first round.
  impl->synced_data.state = kRunning;
  zyl_mutex_unlock(&impl->synced_data.lock);
  ZYL_LOGF_INFO(ZYL_LS_IO_EVENT_LOOP, "id=%p: Starting event-loop thread.",
                static_cast<void*>(loop));
  zyl_managed_threads_add();
  if (zyl_thread_launch(&impl->thread_created_on, MainLoop, loop, &impl->thread_options) != 0) {
    zyl_managed_threads_remove();
    ZYL_LOGF_FATAL(ZYL_LS_IO_EVENT_LOOP, "id=%p: thread creation failed.",
                   static_cast<void*>(loop));
    zyl_mutex_lock(&impl->synced_data.lock);
    impl->synced_data.state = kReadyToRun;
    zyl_mutex_unlock(&impl->synced_data.lock);
    return -1;
  }
  // Only a launched thread is joined, which lets Destroy work on a loop that was never run.
  impl->thread_launched = true;
  return 0;
}

// Only asks: the thread ends later, so WaitForStopCompletion must follow before the loop is reused
// or freed. If the loop is not running or is already stopping, nothing changes.
int Stop(zyl_event_loop* loop) {
  ZYL_LOGF_INFO(ZYL_LS_IO_EVENT_LOOP, "id=%p: Stopping event-loop thread.",
                static_cast<void*>(loop));
  epoll_loop* impl = ImplOf(loop);
  bool wake = false;
  zyl_mutex_lock(&impl->synced_data.lock);
  if (impl->synced_data.state == kRunning) {
    impl->synced_data.state = kStopping;
    if (!impl->synced_data.thread_signaled) {
      impl->synced_data.thread_signaled = true;
      wake = true;
    }
  }
  zyl_mutex_unlock(&impl->synced_data.lock);
  if (wake) WakeUp(loop);
  return 0;
}

// Blocks until the loop's thread has ended, so a Stop must come first and the call must come from
// another thread. A second call skips the join. Both states go back to kReadyToRun so that Run can
// start again.
int WaitForStopCompletion(zyl_event_loop* loop) {
  epoll_loop* impl = ImplOf(loop);
  if (impl->thread_launched) {
    zyl_thread_join(&impl->thread_created_on);
    zyl_managed_threads_remove();
    impl->thread_launched = false;
  }
  zyl_mutex_lock(&impl->synced_data.lock);
  impl->synced_data.state = kReadyToRun;
  zyl_mutex_unlock(&impl->synced_data.lock);
  impl->thread_data.state = kReadyToRun;
  return 0;
}

// The status is ignored, so the record is also freed when the task is cancelled during
// destruction.
void FreeSubscription(zyl_task*, void* arg, zyl_task_status) {
  auto* data = static_cast<epoll_event_data*>(arg);
  zyl_mem_release(data->alloc, data);
}

// additional_data holds the record and marks the handle as taken. The record keeps a pointer to
// the handle, not a copy, so the handle must stay in place until it is unsubscribed.
int Subscribe(zyl_event_loop* loop, zyl_io_handle* handle, int events,
              zyl_event_loop_on_event_fn* on_event, void* user_data) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: subscribing to events on fd %d",
                 static_cast<void*>(loop), handle->fd);
  if (handle->additional_data != nullptr) return zyl_raise_error(ZYL_ERROR_IO_ALREADY_SUBSCRIBED);
  auto* data =
      static_cast<epoll_event_data*>(zyl_mem_calloc(loop->alloc, 1, sizeof(epoll_event_data)));
  data->alloc = loop->alloc;
  data->handle = handle;
  data->on_event = on_event;
  data->user_data = user_data;
  data->is_subscribed = true;
  epoll_event event{};
  // Edge-triggered: a handler hears of new activity, not of data it left unread, so it has to read
  // or write until the call would block.
  event.events = EPOLLET | EPOLLRDHUP;  // hang-ups and errors are always reported
  if (events & ZYL_IO_EVENT_TYPE_READABLE) event.events |= EPOLLIN;
  if (events & ZYL_IO_EVENT_TYPE_WRITABLE) event.events |= EPOLLOUT;
  event.data.ptr = data;
  if (epoll_ctl(ImplOf(loop)->epoll_fd, EPOLL_CTL_ADD, handle->fd, &event) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_EVENT_LOOP, "id=%p: failed to subscribe to events on fd %d, errno %d",
                   static_cast<void*>(loop), handle->fd, errno);
    zyl_mem_release(loop->alloc, data);
    return zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
  }
  handle->additional_data = data;
  return 0;
}

// Clears is_subscribed at once, so later events of the same batch are skipped, and leaves freeing
// the memory to a task. If epoll refuses the removal, the record is retired all the same and the
// error returned.
int Unsubscribe(zyl_event_loop* loop, zyl_io_handle* handle) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: un-subscribing from events on fd %d",
                 static_cast<void*>(loop), handle->fd);
  auto* data = static_cast<epoll_event_data*>(handle->additional_data);
  if (data == nullptr) return zyl_raise_error(ZYL_ERROR_IO_NOT_SUBSCRIBED);
  int result = 0;
  if (epoll_ctl(ImplOf(loop)->epoll_fd, EPOLL_CTL_DEL, handle->fd, nullptr) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_EVENT_LOOP, "id=%p: failed to un-subscribe from events on fd %d",
                   static_cast<void*>(loop), handle->fd);
    result = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
  }
  data->is_subscribed = false;
  data->handle = nullptr;
  handle->additional_data = nullptr;
  zyl_task_init(&data->cleanup_task, FreeSubscription, data, "epoll_event_loop_unsubscribe_cleanup");
  ScheduleNow(loop, &data->cleanup_task);
  return result;
}

void FreeIoEventResources(void*) {
  // The subscription record is freed by the task that unsubscribing schedules.
}

// Joins the loop's thread first, so that the scheduler has no other user, then cancels what is
// left and frees the loop. It cannot run on the loop's own thread, which would wait for itself.
void Destroy(zyl_event_loop* loop) {
  ZYL_LOGF_TRACE(ZYL_LS_IO_EVENT_LOOP, "id=%p: destroying event-loop", static_cast<void*>(loop));
  epoll_loop* impl = ImplOf(loop);
  Stop(loop);
  if (WaitForStopCompletion(loop) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_EVENT_LOOP,
                   "id=%p: Failed to destroy event-thread, resources have been leaked.",
                   static_cast<void*>(loop));
    return;
  }
  // Callbacks run during destruction see themselves on the loop's thread.
  impl->thread_joined_to = zyl_thread_current_thread_id();
  impl->running_thread_id.store(&impl->thread_joined_to, std::memory_order_release);

  zyl_task_scheduler_clean_up(&impl->thread_data.scheduler);
  // From here a callback that schedules another task gets it cancelled on the spot by
  // ScheduleTask, so callbacks do not refill the queue drained below.
  impl->thread_data.scheduler_closed = true;
  // Tasks other threads queued and the loop never took over: each is called once, cancelled.
  for (;;) {
    // Repeated until the queue is found empty, because callbacks run outside the lock and other
    // threads may queue more meanwhile.
    zyl_list taken;
    zyl_list_init(&taken);
    zyl_mutex_lock(&impl->synced_data.lock);
    zyl_list_move_all_back(&taken, &impl->synced_data.tasks_to_schedule);
    zyl_mutex_unlock(&impl->synced_data.lock);
    if (zyl_list_empty(&taken)) break;
    while (zyl_list_node* node = zyl_list_front(&taken)) {
      zyl_list_remove(node);
      zyl_task* task = TaskOf(node);
      task->scheduled = false;
      task->fn(task, task->arg, ZYL_TASK_STATUS_CANCELED);
    }
  }

  close(impl->wakeup_fd);
  close(impl->epoll_fd);
  zyl_mutex_clean_up(&impl->synced_data.lock);
  zyl_thread_clean_up(&impl->thread_created_on);
  zyl_allocator* alloc = loop->alloc;
  zyl_mem_release(alloc, impl);
  zyl_event_loop_clean_up_base(loop);
  zyl_mem_release(alloc, loop);
}

// Filled by position, so the entries must keep the field order of zyl_event_loop_vtable.
const zyl_event_loop_vtable kEpollLoopVtable = {
    Destroy,        Run,         Stop,      WaitForStopCompletion, ScheduleNow,
    ScheduleFuture, CancelTask,  Subscribe, Unsubscribe,           FreeIoEventResources,
    IsOnCallersThread,
};

}  // namespace

extern "C" {

// Prepares a loop for Run without starting a thread. Returns null on failure, with the loop's
// memory released.
zyl_event_loop* zyl_event_loop_new_default_with_options(zyl_allocator* alloc,
                                                        const zyl_event_loop_options* options) {
  ZYL_FATAL_ASSERT_NOT_NULL(options);
  ZYL_FATAL_ASSERT_NOT_NULL(options->clock);
  auto* loop = static_cast<zyl_event_loop*>(zyl_mem_acquire(alloc, sizeof(zyl_event_loop)));
  ZYL_LOGF_INFO(ZYL_LS_IO_EVENT_LOOP, "id=%p: Initializing edge-triggered epoll",
                static_cast<void*>(loop));
  if (zyl_event_loop_init_base(loop, alloc, options->clock) != 0) {
    zyl_mem_release(alloc, loop);
    return nullptr;
  }
  auto* impl = static_cast<epoll_loop*>(zyl_mem_calloc(alloc, 1, sizeof(epoll_loop)));
  // The zeroed memory holds no constructed C++ object yet, so the atomic is built in place before
  // its first use.
  new (&impl->running_thread_id) std::atomic<const zyl_thread_id_t*>(nullptr);
  impl->thread_options =
      options->thread_options != nullptr ? *options->thread_options : *zyl_default_thread_options();
  // The name may live in the caller's stack: keep a copy.
  const size_t name_length = impl->thread_options.name.len < sizeof(impl->thread_name) - 1
                                 ? impl->thread_options.name.len
                                 : sizeof(impl->thread_name) - 1;
  // At most 31 of the 32 bytes are filled, so a 40-character name is cut to 31 and the zeroed
  // array still ends it.
  if (name_length > 0) std::memcpy(impl->thread_name, impl->thread_options.name.ptr, name_length);
  impl->thread_options.name = zyl_byte_cursor_from_array(impl->thread_name, name_length);

  impl->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  impl->wakeup_fd = -1;
  if (impl->epoll_fd < 0) {
    ZYL_LOGF_FATAL(ZYL_LS_IO_EVENT_LOOP, "id=%p: epoll_create1 failed with errno %d",
                   static_cast<void*>(loop), errno);
    zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
    goto free_impl;
  }
  impl->wakeup_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeup_fd < 0) {
    zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
    goto close_epoll;
  }
  {
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;  // level-triggered: a wake-up missed in one batch stays pending
    wake_event.data.ptr = nullptr;
    if (epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->wakeup_fd, &wake_event) != 0) {
      zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
      goto close_wakeup;
    }
  }
  zyl_thread_init(&impl->thread_created_on, alloc);
  if (zyl_mutex_init(&impl->synced_data.lock) != 0) goto close_wakeup;
  zyl_list_init(&impl->synced_data.tasks_to_schedule);
  if (zyl_task_scheduler_init(&impl->thread_data.scheduler, alloc) != 0) goto clean_mutex;
  loop->impl_data = impl;
  loop->vtable = &kEpollLoopVtable;
  return loop;

// Each label falls through to the next, so a jump undoes its own step and then the earlier ones in
// reverse order.
clean_mutex:
  zyl_mutex_clean_up(&impl->synced_data.lock);
close_wakeup:
  close(impl->wakeup_fd);
close_epoll:
  close(impl->epoll_fd);
free_impl:
  zyl_mem_release(alloc, impl);
  zyl_event_loop_clean_up_base(loop);
  zyl_mem_release(alloc, loop);
  return nullptr;
}

}  // extern "C"
