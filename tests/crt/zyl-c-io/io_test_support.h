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
class Signal {
 public:
  void Update(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  bool Wait(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Installed for its lifetime; keeps every line at or above its level, formatted.
class CapturingLogger {
 public:
  explicit CapturingLogger(zyl_log_level level) : level_(level) {
    vtable_ = {Log, GetLevel, CleanUp, nullptr};
    logger_ = {&vtable_, zyl_default_allocator(), this};
    zyl_logger_set(&logger_);
  }
  ~CapturingLogger() { zyl_logger_set(nullptr); }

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
  static int Log(zyl_logger* logger, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
    auto* self = static_cast<CapturingLogger*>(logger->p_impl);
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->lines_.emplace_back(line);
    }
    self->added_.notify_all();
    return 0;
  }
  static zyl_log_level GetLevel(zyl_logger* logger, zyl_log_subject_t) {
    return static_cast<CapturingLogger*>(logger->p_impl)->level_;
  }
  static void CleanUp(zyl_logger*) {}

  zyl_log_level level_;
  zyl_logger_vtable vtable_;
  zyl_logger logger_;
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
