// The parts every loop shares (local objects, load accounting, the forwarding functions) and the
// event-loop group.
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/system_info.h>
#include <zyl/common/thread.h>
#include <zyl/io/event_loop.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Initial size passed to each loop's local-object table.
constexpr size_t kLocalObjectSlots = 20;
// How many seconds past next_flush_time a loop may go without publishing before its last load
// figure is treated as stale.
constexpr uint64_t kIdleSeconds = 10;

// Process-wide override for the draws in zyl_event_loop_group_get_next_loop; null selects the
// device random source.
std::atomic<int (*)(uint32_t*)> random_source{nullptr};

// next_flush_time and current_load_factor are plain size_t members, written at the end of a tick
// and read by whichever thread is choosing a loop. Going through these acquire and release helpers
// keeps that from being a data race.
size_t LoadWord(const size_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void StoreWord(size_t* word, size_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Serves as the value destructor of the local-object table and is also called directly when a put
// replaces an object. The callback is optional, and nothing here frees the object itself.
void OnLocalObjectRemoved(void* value) {
  auto* object = static_cast<zyl_event_loop_local_object*>(value);
  if (object->on_object_removed != nullptr) object->on_object_removed(object);
}

uint64_t NowNanos() {
  uint64_t now = 0;
  zyl_high_res_clock_get_ticks(&now);
  return now;
}

// Shared by the clean-up thread and the failure path of zyl_event_loop_group_new. The counter
// stays one above the index, so the unsigned value stops at 0 instead of wrapping and an empty
// list destroys nothing. The list stores only pointers, so the loops have to be destroyed before
// it is cleaned up.
void DestroyLoopsFromLast(zyl_event_loop_group* group) {
  for (size_t i = zyl_array_list_length(&group->event_loops); i > 0; --i) {
    zyl_event_loop* loop = nullptr;
    zyl_array_list_get_at(&group->event_loops, &loop, i - 1);
    zyl_event_loop_destroy(loop);
  }
  zyl_array_list_clean_up(&group->event_loops);
}

// Runs after the clean-up thread's body has returned, so the shutdown callback never runs on one
// of the group's own loop threads.
void FinishGroupRelease(void* user_data) {
  auto* group = static_cast<zyl_event_loop_group*>(user_data);
  // Copied out first, because the group holding these options is freed before the callback runs.
  const zyl_shutdown_callback_options shutdown = group->shutdown_options;
  zyl_mem_release(group->allocator, group);
  if (shutdown.shutdown_callback_fn != nullptr) {
    shutdown.shutdown_callback_fn(shutdown.shutdown_callback_user_data);
  }
}

void CleanUpThreadBody(void* user_data) {
  auto* group = static_cast<zyl_event_loop_group*>(user_data);
  DestroyLoopsFromLast(group);
  // The loops are gone by now, but the group record must outlive this body: FinishGroupRelease
  // still reads its allocator and shutdown options.
  zyl_thread_current_at_exit(FinishGroupRelease, group);
}

// Hands destruction to a separate thread, since the last reference may be dropped on one of the
// group's own loop threads, and a loop should not be destroyed from inside itself.
void OnGroupLastRelease(void* object) {
  auto* group = static_cast<zyl_event_loop_group*>(object);
  // A record on this stack: the managed thread may end and free the group before launch returns.
  zyl_thread cleanup_thread;
  zyl_thread_init(&cleanup_thread, group->allocator);
  zyl_thread_options options = *zyl_default_thread_options();
  // This caller never joins the managed thread, so the release returns without waiting for the
  // loops to be destroyed.
  options.join_strategy = ZYL_TJS_MANAGED;
  options.name = zyl_byte_cursor_from_c_str("EvntLoopCleanup");
  zyl_thread_launch(&cleanup_thread, CleanUpThreadBody, group, &options);
  zyl_thread_clean_up(&cleanup_thread);
}

zyl_event_loop* NewDefaultLoop(zyl_allocator* alloc, const zyl_event_loop_options* options,
                               void*) {
  return zyl_event_loop_new_default_with_options(alloc, options);
}

}  // namespace

extern "C" {

// Zeroes the whole structure, so a loop implementation must set its vtable and other fields after
// this call, not before it.
int zyl_event_loop_init_base(zyl_event_loop* event_loop, zyl_allocator* alloc,
                             zyl_io_clock_fn* clock) {
  std::memset(static_cast<void*>(event_loop), 0, sizeof(*event_loop));
  event_loop->alloc = alloc;
  event_loop->clock = clock;
  return zyl_hash_table_init(&event_loop->local_data, alloc, kLocalObjectSlots, zyl_hash_ptr,
                             zyl_ptr_eq, nullptr, OnLocalObjectRemoved);
}

void zyl_event_loop_clean_up_base(zyl_event_loop* event_loop) {
  zyl_hash_table_clean_up(&event_loop->local_data);
}

void zyl_event_loop_destroy(zyl_event_loop* event_loop) {
  if (event_loop == nullptr) return;
  event_loop->vtable->destroy(event_loop);
}

int zyl_event_loop_run(zyl_event_loop* event_loop) { return event_loop->vtable->run(event_loop); }
int zyl_event_loop_stop(zyl_event_loop* event_loop) { return event_loop->vtable->stop(event_loop); }
int zyl_event_loop_wait_for_stop_completion(zyl_event_loop* event_loop) {
  return event_loop->vtable->wait_for_stop_completion(event_loop);
}

void zyl_event_loop_schedule_task_now(zyl_event_loop* event_loop, zyl_task* task) {
  event_loop->vtable->schedule_task_now(event_loop, task);
}

void zyl_event_loop_schedule_task_future(zyl_event_loop* event_loop, zyl_task* task,
                                         uint64_t run_at_nanos) {
  event_loop->vtable->schedule_task_future(event_loop, task, run_at_nanos);
}

// Unlike the two scheduling functions, cancelling is restricted to the loop's own thread, and a
// call from elsewhere aborts the process.
void zyl_event_loop_cancel_task(zyl_event_loop* event_loop, zyl_task* task) {
  ZYL_FATAL_ASSERT(zyl_event_loop_thread_is_callers_thread(event_loop));
  event_loop->vtable->cancel_task(event_loop, task);
}

int zyl_event_loop_subscribe_to_io_events(zyl_event_loop* event_loop, zyl_io_handle* handle,
                                          int events, zyl_event_loop_on_event_fn* on_event,
                                          void* user_data) {
  return event_loop->vtable->subscribe_to_io_events(event_loop, handle, events, on_event,
                                                    user_data);
}

int zyl_event_loop_unsubscribe_from_io_events(zyl_event_loop* event_loop, zyl_io_handle* handle) {
  return event_loop->vtable->unsubscribe_from_io_events(event_loop, handle);
}

void zyl_event_loop_free_io_event_resources(zyl_event_loop* event_loop, zyl_io_handle* handle) {
  if (handle->additional_data == nullptr) return;
  event_loop->vtable->free_io_event_resources(handle->additional_data);
  // Cleared so that a second call for the same handle returns early instead of freeing the data
  // twice.
  handle->additional_data = nullptr;
}

bool zyl_event_loop_thread_is_callers_thread(zyl_event_loop* event_loop) {
  return event_loop->vtable->is_on_callers_thread(event_loop);
}

int zyl_event_loop_current_clock_time(zyl_event_loop* event_loop, uint64_t* time_nanos) {
  return event_loop->clock(time_nanos);
}

// Stores the caller's pointer, not a copy, so obj must stay valid while it is in the table.
// Returns -1 if the table cannot take the entry.
int zyl_event_loop_put_local_object(zyl_event_loop* event_loop,
                                    zyl_event_loop_local_object* obj) {
  zyl_hash_element* element = nullptr;
  int was_created = 0;
  if (zyl_hash_table_find_or_insert(&event_loop->local_data, obj->key, &element, &was_created) !=
      0) {
    return -1;
  }
  auto* replaced = static_cast<zyl_event_loop_local_object*>(element->value);
  element->key = obj->key;
  element->value = obj;
  // Overwriting the element's value does not run the table's destructor, so the displaced object
  // is notified here. Putting the same object again under its key triggers no callback, as it is
  // still in use.
  if (!was_created && replaced != nullptr && replaced != obj) OnLocalObjectRemoved(replaced);
  return 0;
}

// Copies the stored object into obj. When the key is absent it returns -1, leaves obj untouched
// and raises no error of its own.
int zyl_event_loop_fetch_local_object(zyl_event_loop* event_loop, void* key,
                                      zyl_event_loop_local_object* obj) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&event_loop->local_data, key, &element);
  if (element == nullptr) return -1;
  *obj = *static_cast<zyl_event_loop_local_object*>(element->value);
  return 0;
}

size_t zyl_event_loop_get_load_factor(zyl_event_loop* event_loop) {
  const uint64_t now_secs = zyl_timestamp_convert(NowNanos(), ZYL_TIMESTAMP_NANOS,
                                                  ZYL_TIMESTAMP_SECS, nullptr);
  // A loop blocked without ticks never refreshes its figure, so an old busy value would keep
  // turning work away. With next_flush_time at 101, the stored factor is still returned at second
  // 111, and 0 from second 112 on.
  if (now_secs > LoadWord(&event_loop->next_flush_time) + kIdleSeconds) return 0;
  return LoadWord(&event_loop->current_load_factor);
}

void zyl_event_loop_register_tick_start(zyl_event_loop* event_loop) {
  event_loop->latest_tick_start = NowNanos();
}

// Adds the tick's duration to a running sum and publishes that sum once the flush time has passed.
// If a flush happens at second 100, next_flush_time becomes 101; a tick ending in second 101 only
// adds to the sum, and one ending in second 102 publishes it. Needs a preceding
// zyl_event_loop_register_tick_start, whose time it subtracts.
void zyl_event_loop_register_tick_end(zyl_event_loop* event_loop) {
  const uint64_t end = NowNanos();
  const uint64_t elapsed = end - event_loop->latest_tick_start;
  const size_t sum = event_loop->current_tick_latency_sum;
  // A sum that would wrap is pinned to SIZE_MAX, so an overloaded loop cannot appear idle.
  event_loop->current_tick_latency_sum = sum + elapsed < sum ? SIZE_MAX : sum + elapsed;
  event_loop->latest_tick_start = 0;
  const uint64_t end_secs =
      zyl_timestamp_convert(end, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, nullptr);
  if (end_secs > LoadWord(&event_loop->next_flush_time)) {
    StoreWord(&event_loop->current_load_factor, event_loop->current_tick_latency_sum);
    event_loop->current_tick_latency_sum = 0;
    StoreWord(&event_loop->next_flush_time, end_secs + 1);
  }
}

zyl_event_loop_group* zyl_event_loop_group_new(
    zyl_allocator* alloc, zyl_io_clock_fn* clock, uint16_t el_count, uint16_t cpu_group,
    bool pin_threads, zyl_new_event_loop_fn* new_loop_fn, void* new_loop_user_data,
    const zyl_shutdown_callback_options* shutdown_options) {
  ZYL_FATAL_ASSERT_NOT_NULL(new_loop_fn);
  (void)cpu_group;  // Linux has one processor group
  std::vector<zyl_cpu_info> cpus;
  if (pin_threads) {
    const size_t cpu_count = zyl_system_info_processor_count();
    // Fails before the group is allocated, so there is nothing to undo.
    if (cpu_count == 0) {
      zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
      return nullptr;
    }
    cpus.resize(cpu_count);
    zyl_get_cpu_ids_for_group(0, cpus.data(), cpus.size());
  }

  auto* group =
      static_cast<zyl_event_loop_group*>(zyl_mem_calloc(alloc, 1, sizeof(zyl_event_loop_group)));
  group->allocator = alloc;
  zyl_ref_count_init(&group->ref_count, group, OnGroupLastRelease);
  if (zyl_array_list_init_dynamic(&group->event_loops, alloc, el_count, sizeof(zyl_event_loop*)) !=
      0) {
    zyl_mem_release(alloc, group);
    return nullptr;
  }

  for (uint16_t i = 0; i < el_count; ++i) {
    // Pinned groups get at most one loop per listed CPU and skip suspected hyper-threads, so the
    // group can end up smaller than el_count. With el_count 8 and four CPUs of which the second
    // and fourth are suspected, two loops are made, named with 1 and 3.
    if (pin_threads && (i >= cpus.size() || cpus[i].suspected_hyper_thread)) continue;
    zyl_thread_options thread_options = *zyl_default_thread_options();
    if (pin_threads) thread_options.cpu_id = static_cast<int32_t>(cpus[i].cpu_id);
    char name[32];
    // The prefix with its space takes 13 characters, so numbers up to 99 fit in 15, and from 100
    // on the bare name is used.
    const int length = std::snprintf(name, sizeof(name), "ZylEventLoop %d", i + 1);
    // Linux keeps 15 characters of a thread name; a numbered name that long is cut to none.
    thread_options.name = zyl_byte_cursor_from_c_str(length > 15 ? "ZylEventLoop" : name);
    // The options, the thread options and the name all live on this iteration's stack, so
    // new_loop_fn must copy whatever it keeps.
    const zyl_event_loop_options loop_options = {clock, &thread_options};
    zyl_event_loop* loop = new_loop_fn(alloc, &loop_options, new_loop_user_data);
    if (loop == nullptr) goto on_error;
    if (zyl_array_list_push_back(&group->event_loops, &loop) != 0) {
      // The loop is not in the list yet, so the shared failure path would miss it. A loop that
      // fails to run is already listed and is destroyed there.
      zyl_event_loop_destroy(loop);
      goto on_error;
    }
    if (zyl_event_loop_run(loop) != 0) goto on_error;
  }
  // Stored only on success; a failed creation frees the group directly and never calls the
  // shutdown callback.
  if (shutdown_options != nullptr) group->shutdown_options = *shutdown_options;
  return group;

on_error : {
  // Saved because destroying the loops may overwrite the thread's last error.
  const int error = zyl_last_error();
  DestroyLoopsFromLast(group);
  zyl_mem_release(alloc, group);
  zyl_raise_error(error);
  return nullptr;
}
}

zyl_event_loop_group* zyl_event_loop_group_new_default(
    zyl_allocator* alloc, uint16_t max_threads,
    const zyl_shutdown_callback_options* shutdown_options) {
  if (max_threads == 0) {
    const size_t processors = zyl_system_info_processor_count();
    // Uses half the processors but at least one: 8 give 4 loops, while 3 or 1 give a single loop.
    const size_t count = processors > 1 ? processors / 2 : 1;
    max_threads = static_cast<uint16_t>(count > UINT16_MAX ? UINT16_MAX : count);
  }
  return zyl_event_loop_group_new(alloc, zyl_high_res_clock_get_ticks, max_threads, 0, false,
                                  NewDefaultLoop, nullptr, shutdown_options);
}

zyl_event_loop_group* zyl_event_loop_group_acquire(zyl_event_loop_group* el_group) {
  if (el_group != nullptr) zyl_ref_count_acquire(&el_group->ref_count);
  return el_group;
}

void zyl_event_loop_group_release(zyl_event_loop_group* el_group) {
  if (el_group != nullptr) zyl_ref_count_release(&el_group->ref_count);
}

size_t zyl_event_loop_group_get_loop_count(zyl_event_loop_group* el_group) {
  return zyl_array_list_length(&el_group->event_loops);
}

zyl_event_loop* zyl_event_loop_group_get_loop_at(zyl_event_loop_group* el_group, size_t index) {
  zyl_event_loop* loop = nullptr;
  if (zyl_array_list_get_at(&el_group->event_loops, &loop, index) != 0) return nullptr;
  return loop;
}

// Picks two loops at random and returns the less loaded one, which spreads work without scanning
// the whole group. Returns null for an empty group, which also protects the modulo below.
zyl_event_loop* zyl_event_loop_group_get_next_loop(zyl_event_loop_group* el_group) {
  const size_t count = zyl_array_list_length(&el_group->event_loops);
  if (count == 0) return nullptr;
  uint32_t value = 0;
  int (*draw)(uint32_t*) = random_source.load();
  (draw != nullptr ? draw : zyl_device_random_u32)(&value);
  // One draw supplies both indices: with 4 loops, 0x00050002 gives index 2 from the low half and 5
  // % 4 = 1 from the high half. Both may name the same loop, and on equal load the second wins.
  zyl_event_loop* random_loop_a = zyl_event_loop_group_get_loop_at(el_group, (value & 0xFFFF) % count);
  zyl_event_loop* random_loop_b = zyl_event_loop_group_get_loop_at(el_group, (value >> 16) % count);
  ZYL_FATAL_ASSERT_TEXT((random_loop_a && random_loop_b),
                        "(random_loop_a && random_loop_b) && \"random_loop_a or random_loop_b is "
                        "NULL.\"");
  return zyl_event_loop_get_load_factor(random_loop_a) <
                 zyl_event_loop_get_load_factor(random_loop_b)
             ? random_loop_a
             : random_loop_b;
}

void zyl_event_loop_group_set_random_source(int (*random_u32)(uint32_t* output)) {
  random_source.store(random_u32);
}

}  // extern "C"
