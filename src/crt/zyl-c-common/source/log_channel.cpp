/*
 * Passes finished log lines to a writer, either on the calling thread or through a queue emptied
 * by one dedicated thread. Each init function gives the channel a vtable and a private state, and
 * callers then work through send and clean_up. A send that returns 0 has taken the line over and
 * the channel destroys it; after any other result the line still belongs to the caller. The writer
 * is only borrowed, so it must outlive the channel's clean-up.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/condition_variable.h>
#include <zyl/common/error.h>
#include <zyl/common/log_channel.h>
#include <zyl/common/log_writer.h>
#include <zyl/common/mutex.h>
#include <zyl/common/string.h>
#include <zyl/common/thread.h>

#include <cstring>

namespace {

// Foreground: the writer runs on the logging thread, one line at a time.

struct foreground_channel {
  zyl_mutex sync;
};

// The lock keeps lines from different threads from reaching the writer at the same time. Returns 0
// whatever the writer reports: the line is already destroyed here, and a non-zero result would
// tell the caller that it still owns it.
int ForegroundSend(zyl_log_channel* channel, zyl_string* line) {
  auto* state = static_cast<foreground_channel*>(channel->impl);
  zyl_mutex_lock(&state->sync);
  channel->writer->vtable->write(channel->writer, line);
  zyl_mutex_unlock(&state->sync);
  zyl_string_destroy(line);
  return 0;
}

void ForegroundCleanUp(zyl_log_channel* channel) {
  auto* state = static_cast<foreground_channel*>(channel->impl);
  zyl_mutex_clean_up(&state->sync);
  zyl_mem_release(channel->allocator, state);
}

zyl_log_channel_vtable foreground_vtable = {ForegroundSend, ForegroundCleanUp};

// Background: lines are queued under the lock and written, in order, by one thread.

struct background_channel {
  // Guards pending_log_lines and finished.
  zyl_mutex sync;
  zyl_thread background_thread;
  zyl_array_list pending_log_lines;  // zyl_string*
  zyl_condition_variable pending_line_signal;
  // Set by clean-up; the thread still writes what is queued before it leaves.
  bool finished;
};

// Evaluated by the wait with sync held. Without the test of finished, a clean-up with an empty
// queue would leave the thread asleep and the join would never return.
bool LinesPendingOrFinished(void* context) {
  auto* state = static_cast<background_channel*>(context);
  return state->finished || zyl_array_list_length(&state->pending_log_lines) != 0;
}

// Leaves the list's length and storage alone, so the list holds dangling pointers until it is
// reset or cleaned up.
void DestroyLines(zyl_array_list* lines) {
  for (size_t i = 0; i < zyl_array_list_length(lines); ++i) {
    zyl_string* line = nullptr;
    zyl_array_list_get_at(lines, &line, i);
    zyl_string_destroy(line);
  }
}

// Holds sync at the top of each round and gives it up only to wait and to write. With three lines
// queued, the swap moves all three to taken; a line sent during the writing lands in the emptied
// pending list, and the next round finds it without sleeping.
void BackgroundThread(void* arg) {
  auto* channel = static_cast<zyl_log_channel*>(arg);
  auto* state = static_cast<background_channel*>(channel->impl);
  zyl_array_list taken;
  zyl_array_list_init_dynamic(&taken, channel->allocator, 0, sizeof(zyl_string*));
  zyl_mutex_lock(&state->sync);
  for (;;) {
    zyl_condition_variable_wait_pred(&state->pending_line_signal, &state->sync,
                                     LinesPendingOrFinished, state);
    if (zyl_array_list_length(&state->pending_log_lines) == 0) break;  // finished and drained
    // Take the whole batch so the file is written without holding up the logging threads.
    zyl_array_list_swap_lists(&taken, &state->pending_log_lines);
    zyl_mutex_unlock(&state->sync);
    for (size_t i = 0; i < zyl_array_list_length(&taken); ++i) {
      zyl_string* line = nullptr;
      zyl_array_list_get_at(&taken, &line, i);
      channel->writer->vtable->write(channel->writer, line);
    }
    DestroyLines(&taken);
    // Forgets the destroyed pointers but keeps the storage, which the next swap hands to the
    // senders' list.
    taken.length = 0;
    zyl_mutex_lock(&state->sync);
  }
  zyl_mutex_unlock(&state->sync);
  zyl_array_list_clean_up(&taken);
}

int BackgroundSend(zyl_log_channel* channel, zyl_string* line) {
  auto* state = static_cast<background_channel*>(channel->impl);
  zyl_mutex_lock(&state->sync);
  // The list stores the pointer, not the text, hence the address of line. If the push fails,
  // nobody is woken and the line stays with the caller.
  const int queued = zyl_array_list_push_back(&state->pending_log_lines, &line);
  if (queued == 0) zyl_condition_variable_notify_one(&state->pending_line_signal);
  zyl_mutex_unlock(&state->sync);
  return queued;
}

// Shared by clean-up and a failed init. The thread must have been joined or never launched, since
// it uses everything released here.
void ReleaseBackgroundState(zyl_log_channel* channel, background_channel* state) {
  zyl_condition_variable_clean_up(&state->pending_line_signal);
  zyl_array_list_clean_up(&state->pending_log_lines);
  zyl_mutex_clean_up(&state->sync);
  zyl_mem_release(channel->allocator, state);
}

void BackgroundCleanUp(zyl_log_channel* channel) {
  auto* state = static_cast<background_channel*>(channel->impl);
  zyl_mutex_lock(&state->sync);
  // Changed under the lock, so the thread cannot test the predicate, miss the change and then
  // sleep through the notification.
  state->finished = true;
  zyl_condition_variable_notify_one(&state->pending_line_signal);
  zyl_mutex_unlock(&state->sync);
  zyl_thread_join(&state->background_thread);
  zyl_thread_clean_up(&state->background_thread);
  // Lines sent while the thread was ending would otherwise be lost with the list.
  DestroyLines(&state->pending_log_lines);
  ReleaseBackgroundState(channel, state);
}

zyl_log_channel_vtable background_vtable = {BackgroundSend, BackgroundCleanUp};

}  // namespace

extern "C" {

int zyl_log_channel_init_foreground(zyl_log_channel* channel, zyl_allocator* allocator,
                                    zyl_log_writer* writer) {
  auto* state =
      static_cast<foreground_channel*>(zyl_mem_acquire(allocator, sizeof(foreground_channel)));
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  // The channel is filled in only once the mutex exists, so a failure leaves it untouched.
  if (zyl_mutex_init(&state->sync) != 0) {
    zyl_mem_release(allocator, state);
    return -1;
  }
  channel->vtable = &foreground_vtable;
  channel->allocator = allocator;
  channel->writer = writer;
  channel->impl = state;
  return 0;
}

int zyl_log_channel_init_background(zyl_log_channel* channel, zyl_allocator* allocator,
                                    zyl_log_writer* writer) {
  auto* state =
      static_cast<background_channel*>(zyl_mem_acquire(allocator, sizeof(background_channel)));
  // Zeroed so that the initialized flags tested below start out false.
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  // Filled in before the launch, because the new thread reads these fields through the channel
  // pointer. For the same reason the channel must stay at this address until clean-up.
  channel->vtable = &background_vtable;
  channel->allocator = allocator;
  channel->writer = writer;
  channel->impl = state;
  zyl_mutex_init(&state->sync);
  zyl_condition_variable_init(&state->pending_line_signal);
  zyl_array_list_init_dynamic(&state->pending_log_lines, allocator, 16, sizeof(zyl_string*));
  zyl_thread_init(&state->background_thread, allocator);

  zyl_thread_options options = *zyl_default_thread_options();
  static const char kName[] = "zyl-log-writer";
  // The length leaves out the closing NUL: sizeof(kName) is 15, so the cursor covers 14 bytes.
  options.name =
      zyl_byte_cursor{sizeof(kName) - 1, reinterpret_cast<uint8_t*>(const_cast<char*>(kName))};
  if (!state->sync.initialized || !state->pending_line_signal.initialized ||
      zyl_thread_launch(&state->background_thread, BackgroundThread, channel, &options) != 0) {
    // Read before the clean-up calls, which could replace it.
    const int error = zyl_last_error();
    zyl_thread_clean_up(&state->background_thread);
    ReleaseBackgroundState(channel, state);
    *channel = zyl_log_channel{};
    return zyl_raise_error(error != 0 ? error : ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE);
  }
  return 0;
}

}  // extern "C"
