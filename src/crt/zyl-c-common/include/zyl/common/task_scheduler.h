#pragma once
// Deferred work: a task names a function to run later; a scheduler keeps tasks due as soon as
// possible and tasks due at a time, and runs the due ones when its owner asks. Not thread-safe:
// the owner (an event-loop thread) is its only caller. Times are the owner's clock, in ns.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/priority_queue.h>

struct zyl_allocator;
struct zyl_task;

// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_task_status : int {
  ZYL_TASK_STATUS_RUN_READY = 0,
  ZYL_TASK_STATUS_CANCELED = 1,
};

typedef void(zyl_task_fn)(struct zyl_task* task, void* arg, enum zyl_task_status status);

// Owned by whoever schedules it; must stay alive until its function has been called.
struct zyl_task {
  zyl_task_fn* fn;
  void* arg;
  uint64_t timestamp;  // 0 for an immediate task
  struct zyl_list_node node;
  struct zyl_priority_queue_node priority_queue_node;
  const char* type_tag;  // names the kind of task in log lines
  bool scheduled;
};

// Must not move in memory once initialised.
struct zyl_task_scheduler {
  struct zyl_allocator* alloc;
  struct zyl_priority_queue timed_queue;  // of zyl_task*, earliest first
  struct zyl_list timed_list;             // timed tasks the queue had no room for, in time order
  struct zyl_list asap_list;
};

ZYL_EXTERN_C_BEGIN

void zyl_task_init(struct zyl_task* task, zyl_task_fn* fn, void* arg, const char* type_tag);
void zyl_task_run(struct zyl_task* task, enum zyl_task_status status);
// "<Running>", "<Canceled>" or "<Unknown>".
const char* zyl_task_status_to_c_str(enum zyl_task_status status);

int zyl_task_scheduler_init(struct zyl_task_scheduler* scheduler, struct zyl_allocator* alloc);
// Every task still held is called with the cancelled status, also those scheduled by such calls.
void zyl_task_scheduler_clean_up(struct zyl_task_scheduler* scheduler);
void zyl_task_scheduler_schedule_now(struct zyl_task_scheduler* scheduler, struct zyl_task* task);
void zyl_task_scheduler_schedule_future(struct zyl_task_scheduler* scheduler, struct zyl_task* task,
                                        uint64_t time_to_run);
// The function is called once with the cancelled status, scheduled or not.
void zyl_task_scheduler_cancel_task(struct zyl_task_scheduler* scheduler, struct zyl_task* task);
// Runs what is due at `current_time`: immediate tasks first in scheduling order, then timed ones by
// time. Tasks scheduled meanwhile wait for the next run.
void zyl_task_scheduler_run_all(struct zyl_task_scheduler* scheduler, uint64_t current_time);
// The next run time (0 for an immediate task; 2^64 - 1 and false when there is nothing).
bool zyl_task_scheduler_has_tasks(const struct zyl_task_scheduler* scheduler,
                                  uint64_t* next_task_time);

ZYL_EXTERN_C_END
