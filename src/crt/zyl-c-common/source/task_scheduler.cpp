/*
 * Runs callbacks either as soon as possible or once a given time is reached, on the thread that
 * calls in. Pending tasks sit in one of three places: a list for immediate ones, a priority queue
 * ordered by time, and a sorted list for timed tasks that the queue could not take. A run first
 * moves the due tasks to a private list and then executes them, so a task scheduled by a callback
 * waits for the next run. Tasks are linked through their own nodes and must stay alive until they
 * are run or cancelled. Nothing here takes a lock.
 */
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/task_scheduler.h>

#include <cstring>

namespace {

zyl_task* TaskOf(zyl_list_node* node) { return ZYL_CONTAINER_OF(node, zyl_task, node); }

int CompareTimestamps(const void* a, const void* b) {
  const zyl_task* left = *static_cast<zyl_task* const*>(a);
  const zyl_task* right = *static_cast<zyl_task* const*>(b);
  return left->timestamp > right->timestamp;
}

// The queue stores task pointers, so its top is a pointer to the stored pointer. Null means there
// is no task in the queue.
zyl_task* QueueTop(const zyl_task_scheduler* scheduler) {
  void* top = nullptr;
  if (zyl_priority_queue_top(&scheduler->timed_queue, &top) != 0) return nullptr;
  return *static_cast<zyl_task**>(top);
}

// Immediate tasks go first, then the two timed stores are merged by time, the list winning ties.
// With now = 10, list times 5 and 9, and queue times 5, 7 and 12, the order is 5 (list), 5
// (queue), 7, 9, and 12 stays queued.
void RunAll(zyl_task_scheduler* scheduler, uint64_t now, zyl_task_status status) {
  zyl_list running;
  zyl_list_init(&running);
  zyl_list_move_all_back(&running, &scheduler->asap_list);
  while (zyl_list_node* first_node = zyl_list_front(&scheduler->timed_list)) {
    zyl_task* first = TaskOf(first_node);
    if (first->timestamp > now) break;
    zyl_task* top = QueueTop(scheduler);
    if (top != nullptr && top->timestamp <= now && top->timestamp < first->timestamp) {
      zyl_priority_queue_pop(&scheduler->timed_queue, &top);
      zyl_list_push_back(&running, &top->node);
    } else {
      zyl_list_remove(first_node);
      zyl_list_push_back(&running, first_node);
    }
  }
  // The list holds nothing more that is due, so the remaining due tasks of the queue are no
  // earlier than those already taken and simply follow.
  for (zyl_task* top = QueueTop(scheduler); top != nullptr && top->timestamp <= now;
       top = QueueTop(scheduler)) {
    zyl_priority_queue_pop(&scheduler->timed_queue, &top);
    zyl_list_push_back(&running, &top->node);
  }
  // A task may cancel a later one of this run: cancelling unlinks it from this list.
  while (zyl_list_node* node = zyl_list_front(&running)) {
    zyl_list_remove(node);
    zyl_task_run(TaskOf(node), status);
  }
}

// Cancelling relies on this reset: a linked node means the task is on a list, while an unlinked
// one with scheduled set means it is in the queue.
void PrepareForScheduling(zyl_task* task, uint64_t timestamp) {
  zyl_priority_queue_node_init(&task->priority_queue_node);
  zyl_list_node_reset(&task->node);
  task->timestamp = timestamp;
}

}  // namespace

extern "C" {

const char* zyl_task_status_to_c_str(zyl_task_status status) {
  switch (status) {
    case ZYL_TASK_STATUS_RUN_READY:
      return "<Running>";
    case ZYL_TASK_STATUS_CANCELED:
      return "<Canceled>";
    default:
      return "<Unknown>";
  }
}

void zyl_task_init(zyl_task* task, zyl_task_fn* fn, void* arg, const char* type_tag) {
  std::memset(static_cast<void*>(task), 0, sizeof(*task));
  task->fn = fn;
  task->arg = arg;
  task->type_tag = type_tag;
  zyl_priority_queue_node_init(&task->priority_queue_node);
}

void zyl_task_run(zyl_task* task, zyl_task_status status) {
  ZYL_FATAL_ASSERT_NOT_NULL(task->fn);
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_TASK_SCHEDULER, "id=%p: Running %s task with %s status",
                 static_cast<void*>(task), task->type_tag, zyl_task_status_to_c_str(status));
  // Cleared before the call, because fn may schedule the same task again or free it. For the same
  // reason nothing touches the task afterwards.
  task->scheduled = false;
  task->fn(task, task->arg, status);
}

int zyl_task_scheduler_init(zyl_task_scheduler* scheduler, zyl_allocator* alloc) {
  ZYL_FATAL_ASSERT_NOT_NULL(scheduler);
  ZYL_FATAL_ASSERT_NOT_NULL(alloc);
  // Zeroing first leaves alloc null if the queue cannot be set up, and a later clean-up then
  // returns at once.
  std::memset(static_cast<void*>(scheduler), 0, sizeof(*scheduler));
  if (zyl_priority_queue_init_dynamic(&scheduler->timed_queue, alloc, 7, sizeof(zyl_task*),
                                      CompareTimestamps) != 0) {
    return -1;
  }
  scheduler->alloc = alloc;
  zyl_list_init(&scheduler->timed_list);
  zyl_list_init(&scheduler->asap_list);
  return 0;
}

// Cancels the pending tasks by running them with the largest possible time as the current one. The
// loop repeats because the function of a cancelled task may schedule another. The final zeroing
// clears alloc, so a second call does nothing.
void zyl_task_scheduler_clean_up(zyl_task_scheduler* scheduler) {
  if (scheduler->alloc == nullptr) return;
  while (zyl_task_scheduler_has_tasks(scheduler, nullptr)) {
    RunAll(scheduler, UINT64_MAX, ZYL_TASK_STATUS_CANCELED);
  }
  zyl_priority_queue_clean_up(&scheduler->timed_queue);
  std::memset(static_cast<void*>(scheduler), 0, sizeof(*scheduler));
}

void zyl_task_scheduler_schedule_now(zyl_task_scheduler* scheduler, zyl_task* task) {
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_TASK_SCHEDULER, "id=%p: Scheduling %s task for immediate execution",
                 static_cast<void*>(task), task->type_tag);
  PrepareForScheduling(task, 0);
  zyl_list_push_back(&scheduler->asap_list, &task->node);
  task->scheduled = true;
}

void zyl_task_scheduler_schedule_future(zyl_task_scheduler* scheduler, zyl_task* task,
                                        uint64_t time_to_run) {
  ZYL_LOGF_DEBUG(
      ZYL_LS_COMMON_TASK_SCHEDULER, "id=%p: Scheduling %s task for future execution at time %llu",
      static_cast<void*>(task), task->type_tag, static_cast<unsigned long long>(time_to_run));
  PrepareForScheduling(task, time_to_run);
  if (zyl_priority_queue_push_ref(&scheduler->timed_queue, &task, &task->priority_queue_node) !=
      0) {
    // Scheduling never fails for want of memory: equal times keep their order in this list.
    zyl_list_node* later = zyl_list_begin(&scheduler->timed_list);
    // Stepping over equal times puts the newcomer behind them: inserting 5 into 3, 5, 8 gives 3,
    // 5, 5, 8.
    while (later != zyl_list_end(&scheduler->timed_list) && TaskOf(later)->timestamp <= time_to_run)
      later = later->next;
    zyl_list_insert_before(later, &task->node);
  }
  task->scheduled = true;
}

// Calls the task's function with the canceled status before returning, even if the task was not
// scheduled. A linked node covers the immediate list, the timed fallback list and the private list
// of a run in progress.
void zyl_task_scheduler_cancel_task(zyl_task_scheduler* scheduler, zyl_task* task) {
  if (zyl_list_node_is_linked(&task->node)) {
    zyl_list_remove(&task->node);
  } else if (task->scheduled) {
    zyl_task* removed = nullptr;
    zyl_priority_queue_remove(&scheduler->timed_queue, &removed, &task->priority_queue_node);
  }
  zyl_task_run(task, ZYL_TASK_STATUS_CANCELED);
}

void zyl_task_scheduler_run_all(zyl_task_scheduler* scheduler, uint64_t current_time) {
  RunAll(scheduler, current_time, ZYL_TASK_STATUS_RUN_READY);
}

// Reports the earliest due time: 0 if an immediate task waits, else the smaller of the list's
// front and the queue's top. With nothing pending it stores UINT64_MAX, but a task may carry that
// time too, so the return value decides. next_task_time may be null.
bool zyl_task_scheduler_has_tasks(const zyl_task_scheduler* scheduler, uint64_t* next_task_time) {
  uint64_t next = UINT64_MAX;
  bool any = false;
  if (!zyl_list_empty(&scheduler->asap_list)) {
    next = 0;
    any = true;
  } else {
    if (zyl_list_node* first = zyl_list_front(&scheduler->timed_list)) {
      next = TaskOf(first)->timestamp;
      any = true;
    }
    if (zyl_task* top = QueueTop(scheduler)) {
      if (top->timestamp < next) next = top->timestamp;
      any = true;
    }
  }
  if (next_task_time != nullptr) *next_task_time = next;
  return any;
}

}  // extern "C"
