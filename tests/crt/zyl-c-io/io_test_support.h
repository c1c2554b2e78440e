#pragma once
// Shared pieces of the I/O library's tests: the library started for each case, a logger that
// keeps the lines it is given, waiting for a condition another thread makes true, and tasks that
// record how they ran.

#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace io_test {

// Long enough for a loaded machine, short enough that a hang fails quickly.
constexpr std::chrono::seconds kPatience{10};

class IoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_io_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_io_library_clean_up(); }
};

// Everything another thread reports goes through one mutex; Wait re-checks after each change.
// The notification is sent under the mutex: a waiter that sees the change may destroy the signal
// as soon as it has the mutex back.
class Signal {
 public:
  void Update(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }
  bool Wait(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  // For a transfer whose length depends on the machine's speed: the patience starts again each
  // time `progress` moves, so only a stall fails, never a slow but moving transfer.
  bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<size_t()>& progress) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      const size_t seen = progress();
      if (!changed_.wait_for(lock, kPatience, [&] { return done() || progress() != seen; })) return false;
    }
    return true;
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// For state that another thread changes without a Signal (a test server's counters): looks every
// few milliseconds until `done` holds or the patience runs out.
inline bool PollUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Installed for its lifetime; keeps every line at or above its level, formatted. The logger
// record the library holds is one for the whole process and never destroyed: an event-loop
// thread that fetched it before a capture ended may call it afterwards, and then finds none.
class CapturingLogger {
 public:
  explicit CapturingLogger(zyl_log_level level) : level_(level) {
    Installation& installed = Installed();
    {
      std::lock_guard<std::mutex> lock(installed.mutex);
      installed.current = this;
    }
    zyl_logger_set(&installed.logger);
  }
  ~CapturingLogger() {
    zyl_logger_set(nullptr);
    std::lock_guard<std::mutex> lock(Installed().mutex);
    Installed().current = nullptr;
  }

  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, kPatience, [&] {
      for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Installation {
    std::mutex mutex;
    CapturingLogger* current = nullptr;
    zyl_logger_vtable vtable = {Log, GetLevel, CleanUp, nullptr};
    zyl_logger logger = {&vtable, zyl_default_allocator(), nullptr};
  };
  static Installation& Installed() {
    static Installation* installed = new Installation;
    return *installed;
  }

  static int Log(zyl_logger*, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> installed(Installed().mutex);
    CapturingLogger* self = Installed().current;
    if (self == nullptr) return 0;
    std::lock_guard<std::mutex> lock(self->mutex_);  // notified under the mutex, as in Signal
    self->lines_.emplace_back(line);
    self->added_.notify_all();
    return 0;
  }
  static zyl_log_level GetLevel(zyl_logger*, zyl_log_subject_t) {
    std::lock_guard<std::mutex> lock(Installed().mutex);
    return Installed().current != nullptr ? Installed().current->level_ : ZYL_LL_NONE;
  }
  static void CleanUp(zyl_logger*) {}

  const zyl_log_level level_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// A task that counts its runs by status and may do something more on its thread.
struct RecordingTask {
  RecordingTask() { zyl_task_init(&task, Run, this, "recording_task"); }
  static void Run(zyl_task*, void* arg, zyl_task_status status) {
    auto* self = static_cast<RecordingTask*>(arg);
    if (self->on_run) self->on_run(status);
    self->signal->Update([&] {
      (status == ZYL_TASK_STATUS_CANCELED ? self->cancelled : self->ran)++;
    });
  }
  zyl_task task;
  Signal* signal = nullptr;
  int ran = 0;
  int cancelled = 0;
  std::function<void(zyl_task_status)> on_run;
};

// Runs `body` on the loop's thread and waits for it.
inline void RunOnLoop(zyl_event_loop* loop, const std::function<void()>& body) {
  Signal signal;
  RecordingTask task;
  task.signal = &signal;
  task.on_run = [&](zyl_task_status) { body(); };
  zyl_event_loop_schedule_task_now(loop, &task.task);
  ASSERT_TRUE(signal.Wait([&] { return task.ran + task.cancelled == 1; }));
}

struct LoopDeleter {
  void operator()(zyl_event_loop* loop) const { zyl_event_loop_destroy(loop); }
};
using LoopPtr = std::unique_ptr<zyl_event_loop, LoopDeleter>;

inline LoopPtr NewLoop(zyl_io_clock_fn* clock = zyl_high_res_clock_get_ticks) {
  const zyl_event_loop_options options = {clock, nullptr};
  return LoopPtr(zyl_event_loop_new_default_with_options(zyl_default_allocator(), &options));
}

}  // namespace io_test
