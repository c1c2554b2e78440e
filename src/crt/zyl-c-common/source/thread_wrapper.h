#pragma once
// What the thread layer keeps for each thread it started; shared with the managed-thread registry.

#include <zyl/common/linked_list.h>
#include <zyl/common/thread.h>

struct thread_atexit_callback {
  zyl_thread_atexit_fn* callback;
  void* user_data;
  thread_atexit_callback* next;
};

struct thread_launch_signal;

struct thread_wrapper {
  zyl_allocator* allocator;
  zyl_list_node node;  // in the pending-join list once a managed thread has finished
  void (*func)(void* arg);
  void* arg;
  thread_atexit_callback* atexit;
  zyl_thread thread_copy;

  // Set up by the launcher, applied by the new thread before it reports that it runs.
  const zyl_thread* launched_record;  // for log lines only
  char name[16];
  bool pin;
  uint32_t cpu_index;
  thread_launch_signal* launch_signal;
};

// Joins every wrapper of the list (each already handed over), frees them and uncounts them.
void zyl_thread_join_and_free_wrapper_list(zyl_list* wrappers);
// A finishing managed thread puts itself on the pending-join list and joins those before it.
void zyl_managed_threads_hand_over(thread_wrapper* wrapper);
