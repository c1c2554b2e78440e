// Runtime threads over pthreads: names through pthread_setname_np, pinning through
// pthread_setaffinity_np, both applied by the new thread itself before the launch returns, so a
// managed thread that ends at once is never touched through a stale handle.
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/thread.h>

#include <sched.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/thread_id.h"
#include "thread_wrapper.h"

// Handshake between launcher and new thread. It lives on the launcher's stack, so the new thread
// must not touch it once the launcher can see running set.
struct thread_launch_signal {
  std::mutex mutex;
  std::condition_variable started;
  bool running = false;
  zyl_thread_id_t thread_id = 0;
};

namespace {

constexpr size_t kLinuxThreadNameMax = 15;  // bytes, without the NUL

// Points at the copy on StartRoutine's stack while the thread function and its at-exit callbacks
// run. It is null on threads not launched here, which is how at-exit registration detects them.
thread_local thread_wrapper* current_wrapper = nullptr;

// A stack size of 0 keeps the pthread default, and a negative cpu id means no pinning.
const zyl_thread_options kDefaultOptions = {0, -1, ZYL_TJS_MANUAL, {0, nullptr}};

std::mutex topology_mutex;
std::vector<uint32_t> injected_groups;  // empty: the machine's one group

// Returns a copy made under the lock, so callers can walk it while another thread replaces the
// groups. If sysconf fails, one processor is assumed.
std::vector<uint32_t> ProcessorGroups() {
  std::lock_guard<std::mutex> lock(topology_mutex);
  if (!injected_groups.empty()) return injected_groups;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return {online > 0 ? static_cast<uint32_t>(online) : 1u};
}

// Cuts the name to what Linux keeps, never inside a UTF-8 sequence.
void CopyName(char (&out)[16], zyl_byte_cursor name) {
  size_t len = name.len < kLinuxThreadNameMax ? name.len : kLinuxThreadNameMax;
  // The byte at len is the first one cut off; if it continues a sequence, the cut moves back to
  // that sequence's start. Fourteen ASCII letters and a two-byte character make 16 bytes: the cut
  // at 15 hits the second byte, moves to 14 and drops the character whole.
  if (len < name.len) {
    while (len > 0 && (name.ptr[len] & 0xC0) == 0x80) --len;
  }
  std::memcpy(out, name.ptr, len);
  out[len] = '\0';
}

// Runs on the new thread before it signals the launcher. A failed pinning is only logged, and the
// thread still starts.
void ApplyStartOptions(thread_wrapper* wrapper) {
  const void* id = wrapper->launched_record;
  if (wrapper->name[0] != '\0') pthread_setname_np(pthread_self(), wrapper->name);
  if (!wrapper->pin) return;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Stands as the result when the index does not fit in cpu_set_t, so that case takes the same
  // warning path as a failed call.
  int result = EINVAL;
  if (wrapper->cpu_index < CPU_SETSIZE) {
    CPU_SET(wrapper->cpu_index, &cpus);
    result = pthread_setaffinity_np(pthread_self(), sizeof(cpus), &cpus);
  }
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_THREAD, "id=%p: pthread_setaffinity_np() result %hhi.", id,
                 static_cast<signed char>(result == 0));
  if (result != 0) {
    ZYL_LOGF_WARN(ZYL_LS_COMMON_THREAD, "id=%p: pthread_setaffinity_np() failed with %x.", id,
                  static_cast<unsigned>(result));
    return;
  }
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_THREAD,
                 "id=%p: ideal processor skipped: Linux schedules within the affinity mask.", id);
}

// Each entry is unlinked, copied and released before its callback runs. A callback may therefore
// register another one, which lands at the head and runs next. Callbacks run in reverse order of
// registration.
void RunAtExitList(thread_wrapper* wrapper) {
  while (thread_atexit_callback* entry = wrapper->atexit) {
    wrapper->atexit = entry->next;
    zyl_thread_atexit_fn* callback = entry->callback;
    void* user_data = entry->user_data;
    zyl_mem_release(wrapper->allocator, entry);
    callback(user_data);
  }
}

void* StartRoutine(void* arg) {
  auto* wrapper = static_cast<thread_wrapper*>(arg);
  // Stored by the thread itself, because a managed thread is later joined through this copy and
  // may finish before the launcher has done anything with its own handle.
  wrapper->thread_copy.thread_handle = pthread_self();
  wrapper->thread_copy.thread_id = zyl_thread_current_thread_id();
  ApplyStartOptions(wrapper);
  thread_launch_signal* signal = wrapper->launch_signal;
  wrapper->launch_signal = nullptr;
  {
    std::lock_guard<std::mutex> lock(signal->mutex);
    signal->thread_id = wrapper->thread_copy.thread_id;
    signal->running = true;
    signal->started.notify_one();  // under the lock: the launcher may free the signal right after
  }

  // From here the thread works on a stack copy, so a manually joined thread can free its heap
  // wrapper before the at-exit callbacks, which still find their list and allocator in the copy.
  thread_wrapper local = *wrapper;
  const bool managed = local.thread_copy.detach_state == ZYL_THREAD_MANAGED;
  current_wrapper = &local;
  local.func(local.arg);
  if (!managed) zyl_mem_release(local.allocator, wrapper);
  RunAtExitList(&local);
  current_wrapper = nullptr;
  // Must stay the last use of the wrapper: once handed over, it can be joined and freed by another
  // thread.
  if (managed) zyl_managed_threads_hand_over(wrapper);
  return nullptr;
}

// The state guarding a once flag while its function runs.
std::mutex once_mutex;
// Shared by all once flags, so finishing one wakes every waiter and each checks its own flag
// again.
std::condition_variable once_done;

}  // namespace

// Unlinks each node before the wrapper containing it is freed, and joins first because the thread
// may still be finishing. The final remove balances the add made at launch.
void zyl_thread_join_and_free_wrapper_list(zyl_list* wrappers) {
  while (zyl_list_node* link = zyl_list_front(wrappers)) {
    zyl_list_remove(link);
    thread_wrapper* wrapper = ZYL_CONTAINER_OF(link, thread_wrapper, node);
    wrapper->thread_copy.detach_state = ZYL_THREAD_JOINABLE;
    pthread_join(wrapper->thread_copy.thread_handle, nullptr);
    wrapper->thread_copy.detach_state = ZYL_THREAD_JOIN_COMPLETED;
    zyl_mem_release(wrapper->allocator, wrapper);
    zyl_managed_threads_remove();
  }
}

extern "C" {

const zyl_thread_options* zyl_default_thread_options(void) { return &kDefaultOptions; }

int zyl_thread_init(zyl_thread* thread, zyl_allocator* allocator) {
  std::memset(static_cast<void*>(thread), 0, sizeof(*thread));
  thread->allocator = allocator;
  thread->detach_state = ZYL_THREAD_NOT_CREATED;
  return 0;
}

int zyl_thread_launch(zyl_thread* thread, void (*func)(void* arg), void* arg,
                      const zyl_thread_options* options) {
  ZYL_FATAL_ASSERT_NOT_NULL(thread);
  ZYL_FATAL_ASSERT_NOT_NULL(func);
  const size_t stack_size = options != nullptr ? options->stack_size : 0;
  const bool managed = options != nullptr && options->join_strategy == ZYL_TJS_MANAGED;
  if (managed) {
    thread->detach_state = ZYL_THREAD_MANAGED;
    // Counted before the thread exists, so one that ends at once is already in the count when it
    // hands itself over.
    zyl_managed_threads_add();
  }
  auto* wrapper =
      static_cast<thread_wrapper*>(zyl_mem_calloc(thread->allocator, 1, sizeof(thread_wrapper)));
  wrapper->allocator = thread->allocator;
  wrapper->func = func;
  wrapper->arg = arg;
  // Must follow the detach_state change above, because StartRoutine decides from this copy whether
  // the thread is managed.
  wrapper->thread_copy = *thread;
  wrapper->launched_record = thread;
  if (options != nullptr && options->name.len > 0) CopyName(wrapper->name, options->name);
  if (options != nullptr && options->cpu_id >= 0) {
    ZYL_LOGF_INFO(ZYL_LS_COMMON_THREAD,
                  "id=%p: cpu affinity of cpu_id %i was specified, attempting to honor the value.",
                  static_cast<void*>(thread), options->cpu_id);
    uint16_t group = 0;
    uint32_t number = 0;
    zyl_thread_map_cpu_id(options->cpu_id, &group, &number);
    // Used only for the log line; shifting by 64 or more would be undefined, hence the 0.
    const unsigned long long mask = number < 64 ? 1ULL << number : 0;
    ZYL_LOGF_DEBUG(ZYL_LS_COMMON_THREAD, "id=%p: computed mask %llx on group %hu.",
                   static_cast<void*>(thread), mask, group);
    // Linux numbers processors across the groups.
    const std::vector<uint32_t> groups = ProcessorGroups();
    // Turns group and number back into one flat index: with groups of 64 and 32, group 1 number 6
    // gives 64 + 6 = 70.
    uint32_t offset = 0;
    for (uint16_t g = 0; g < group && g < groups.size(); ++g) offset += groups[g];
    wrapper->pin = true;
    wrapper->cpu_index = offset + number;
  }

  thread_launch_signal signal;
  wrapper->launch_signal = &signal;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size != 0) {
    const auto smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes below the minimum, so small requests are raised to
    // it.
    pthread_attr_setstacksize(&attributes, stack_size < smallest ? smallest : stack_size);
  }
  pthread_t handle{};
  const int created = pthread_create(&handle, &attributes, StartRoutine, wrapper);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    if (managed) zyl_managed_threads_remove();
    // StartRoutine did not run, so the wrapper still belongs to the launcher. After a successful
    // create, the new thread releases it or hands it over.
    zyl_mem_release(thread->allocator, wrapper);
    return zyl_raise_error(ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE);
  }
  {
    std::unique_lock<std::mutex> lock(signal.mutex);
    // The flag covers both a notification sent before this wait begins and a spurious wake-up.
    signal.started.wait(lock, [&] { return signal.running; });
  }
  thread->thread_id = signal.thread_id;
  if (managed) {
    thread->thread_handle = 0;  // the library joins it through the wrapper
  } else {
    thread->thread_handle = handle;
    thread->detach_state = ZYL_THREAD_JOINABLE;
  }
  return 0;
}

// Joins at most once: in any state other than joinable, including managed, it does nothing and
// returns 0.
int zyl_thread_join(zyl_thread* thread) {
  if (thread->detach_state == ZYL_THREAD_JOINABLE) {
    pthread_join(thread->thread_handle, nullptr);
    thread->detach_state = ZYL_THREAD_JOIN_COMPLETED;
  }
  return 0;
}

void zyl_thread_clean_up(zyl_thread* thread) {
  // Without a join the thread would never give its resources back.
  if (thread->detach_state == ZYL_THREAD_JOINABLE && thread->thread_handle != 0) {
    pthread_detach(thread->thread_handle);
  }
  thread->thread_handle = 0;
}

zyl_thread_id_t zyl_thread_current_thread_id(void) {
  return static_cast<zyl_thread_id_t>(quarlo::platform::CurrentThreadId());
}

bool zyl_thread_thread_id_equal(zyl_thread_id_t t1, zyl_thread_id_t t2) { return t1 == t2; }

// Needs no lock, since the list belongs to the calling thread alone. New entries go to the head.
int zyl_thread_current_at_exit(zyl_thread_atexit_fn* callback, void* user_data) {
  thread_wrapper* wrapper = current_wrapper;
  if (wrapper == nullptr) return zyl_raise_error(ZYL_ERROR_THREAD_NOT_JOINABLE);
  auto* entry = static_cast<thread_atexit_callback*>(
      zyl_mem_acquire(wrapper->allocator, sizeof(thread_atexit_callback)));
  entry->callback = callback;
  entry->user_data = user_data;
  entry->next = wrapper->atexit;
  wrapper->atexit = entry;
  return 0;
}

void zyl_thread_call_once(zyl_thread_once* flag, void (*call_once)(void*), void* user_data) {
  enum { kNotRun = 0, kRunning = 1, kDone = 2 };
  // The acquire pairs with the release store of kDone, so a caller that returns here sees
  // everything the once function wrote.
  if (__atomic_load_n(&flag->state, __ATOMIC_ACQUIRE) == kDone) return;
  // Every access is atomic: the check above reads the state without the mutex.
  const auto state = [flag] { return __atomic_load_n(&flag->state, __ATOMIC_RELAXED); };
  std::unique_lock<std::mutex> lock(once_mutex);
  once_done.wait(lock, [&] { return state() != kRunning; });
  if (state() == kDone) return;
  __atomic_store_n(&flag->state, static_cast<int>(kRunning), __ATOMIC_RELAXED);
  // Runs the function unlocked so it can use other once flags. Using the same flag inside it would
  // wait for itself forever.
  lock.unlock();
  call_once(user_data);
  lock.lock();
  __atomic_store_n(&flag->state, static_cast<int>(kDone), __ATOMIC_RELEASE);
  once_done.notify_all();
}

// Null or a count of 0 leaves the list empty, which brings back the machine's own processor count.
void zyl_thread_set_processor_groups(const uint32_t* processors_per_group, size_t group_count) {
  std::lock_guard<std::mutex> lock(topology_mutex);
  injected_groups.clear();
  if (processors_per_group != nullptr) {
    injected_groups.assign(processors_per_group, processors_per_group + group_count);
  }
}

// Walks the groups, counting the processors before each. With groups of 64 and 32, cpu 70 is past
// the first (64 > 70 fails), and 64 + 32 > 70 selects group 1, number 70 - 64 = 6. Negative ids
// and ids beyond the last group yield group 0, number 0.
void zyl_thread_map_cpu_id(int32_t cpu_id, uint16_t* group, uint32_t* number) {
  *group = 0;
  *number = 0;
  if (cpu_id < 0) return;
  const std::vector<uint32_t> groups = ProcessorGroups();
  uint64_t before = 0;
  for (size_t g = 0; g < groups.size() && g <= UINT16_MAX; ++g) {
    if (before + groups[g] > static_cast<uint64_t>(cpu_id)) {
      *group = static_cast<uint16_t>(g);
      *number = static_cast<uint32_t>(static_cast<uint64_t>(cpu_id) - before);
      return;
    }
    before += groups[g];
  }
}

}  // extern "C"
