/*
 * Connects a socket to a channel slot: bytes from the socket travel in the read direction as
 * pooled messages, and messages written to the handler go out through the socket. A readable
 * event, a window increment or an explicit trigger leads to DoRead, which is bounded by the
 * downstream window and by max_rw_size. A write passes its message to the socket, and the
 * completion callback frees it. Shutdown sets a flag that stops further reads, and the write
 * direction reports its end from a later task, after the socket has been closed.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/io/socket.h>
#include <zyl/io/socket_channel_handler.h>

#include <cstring>

namespace {

struct socket_handler {
  // The channel is given only the address of this member. Its impl field points back to the whole
  // struct, which is what ImplOf relies on.
  zyl_channel_handler handler;
  zyl_socket* socket;
  zyl_channel_slot* slot;
  size_t max_rw_size;
  zyl_channel_task read_task_storage;  // task_fn is set only while a read task is pending
  zyl_channel_task shutdown_task_storage;
  zyl_crt_statistics_socket stats;
  // Kept by SocketShutdown for CloseTask, which runs later and gets no error code of its own.
  int shutdown_err_code;
  bool shutdown_in_progress;
};

socket_handler* ImplOf(zyl_channel_handler* handler) { return static_cast<socket_handler*>(handler->impl); }

void ReadTask(zyl_channel_task* task, void* arg, zyl_task_status status);

// Callers must first check that read_task_storage.task_fn is null. There is storage for one read
// task, and a second init would overwrite a task that is still queued.
void ScheduleReadTask(socket_handler* impl, const char* tag) {
  zyl_channel_task_init(&impl->read_task_storage, ReadTask, impl, tag);
  zyl_channel_schedule_task_now(impl->slot->channel, &impl->read_task_storage);
}

void DoRead(socket_handler* impl) {
  const size_t downstream = zyl_channel_slot_downstream_read_window(impl->slot);
  // The smaller limit wins: a window of 10000 with max_rw_size 16384 allows 10000 bytes on this
  // tick, and a window of 50000 allows 16384.
  const size_t max_to_read = downstream < impl->max_rw_size ? downstream : impl->max_rw_size;
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: invoking read. Downstream window %llu, max_to_read %llu",
                 static_cast<void*>(&impl->handler), static_cast<unsigned long long>(downstream),
                 static_cast<unsigned long long>(max_to_read));
  // With the window closed no task is queued. The next window increment schedules the read again.
  if (max_to_read == 0) return;
  zyl_channel* channel = impl->slot->channel;
  size_t total_read = 0;
  // The flag is tested on each pass so that a shutdown begun while a message is being passed on
  // ends the reading.
  while (total_read < max_to_read && !impl->shutdown_in_progress) {
    // Only the remainder is asked for: with 16384 allowed and 4000 already read, the request is
    // for 12384 bytes.
    zyl_io_message* message =
        zyl_channel_acquire_message_from_pool(channel, ZYL_IO_MESSAGE_APPLICATION_DATA, max_to_read - total_read);
    if (message == nullptr) break;
    size_t read = 0;
    if (zyl_socket_read(impl->socket, &message->message_data, &read) != 0) {
      // The message belongs to this loop until it has been sent on, so a failed read and a failed
      // send both free it.
      zyl_mem_release(message->allocator, message);
      break;
    }
    total_read += read;
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: read %llu from socket", static_cast<void*>(&impl->handler),
                   static_cast<unsigned long long>(read));
    if (zyl_channel_slot_send_message(impl->slot, message, ZYL_CHANNEL_DIR_READ) != 0) {
      zyl_mem_release(message->allocator, message);
      break;
    }
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: total read on this tick %llu", static_cast<void*>(&impl->handler),
                 static_cast<unsigned long long>(total_read));
  impl->stats.bytes_read += total_read;
  // A short total means that a step in the loop failed or that shutdown began. Would-block is the
  // ordinary end of the data and leaves the channel running until the next readable event; another
  // error shuts the channel down, unless that is already under way.
  if (total_read < max_to_read) {
    const int error = zyl_last_error();
    if (error != ZYL_IO_READ_WOULD_BLOCK && !impl->shutdown_in_progress) zyl_channel_shutdown(channel, error);
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER,
                   "id=%p: out of data to read on socket. Waiting on event-loop notification.",
                   static_cast<void*>(&impl->handler));
    return;
  }
  // Here the limit per tick ended the read, so data may be left without a new event to announce
  // it. If the window was the smaller limit, say 10000 against 16384, no task is queued and the
  // next window increment resumes the read. The task_fn test avoids queuing the same storage
  // twice.
  if (!impl->shutdown_in_progress && total_read == impl->max_rw_size && impl->read_task_storage.task_fn == nullptr) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER,
                   "id=%p: more data is pending read, but we've exceeded the max read on this tick. "
                   "Scheduling a task to read on next tick.",
                   static_cast<void*>(&impl->handler));
    ScheduleReadTask(impl, "socket_handler_re_read");
  }
}

void ReadTask(zyl_channel_task* task, void* arg, zyl_task_status status) {
  // Clearing task_fn marks the storage as free. It must come before DoRead, which may queue the
  // next read in the same storage.
  task->task_fn = nullptr;
  task->arg = nullptr;
  if (status == ZYL_TASK_STATUS_CANCELED) return;
  DoRead(static_cast<socket_handler*>(arg));
}

void OnReadable(zyl_socket*, int error_code, void* user_data) {
  auto* impl = static_cast<socket_handler*>(user_data);
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: socket is now readable", static_cast<void*>(&impl->handler));
  // Data sent just before a close is delivered before the channel hears of the close.
  DoRead(impl);
  if (error_code != 0 && !impl->shutdown_in_progress) zyl_channel_shutdown(impl->slot->channel, error_code);
}

void OnWriteCompleted(zyl_socket* socket, int error_code, size_t bytes_written, void* user_data) {
  auto* message = static_cast<zyl_io_message*>(user_data);
  if (message == nullptr) return;
  // Read before the message is freed, because the shutdown at the end still needs the channel.
  zyl_channel* channel = message->owning_channel;
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "static: write of size %llu, completed on channel %p",
                 static_cast<unsigned long long>(bytes_written), static_cast<void*>(channel));
  if (message->on_completion != nullptr) message->on_completion(channel, message, error_code, message->user_data);
  // SocketDestroy clears socket->handler, so a write that completes after the handler is gone
  // skips the statistics instead of touching freed memory.
  if (socket != nullptr && socket->handler != nullptr) {
    ImplOf(socket->handler)->stats.bytes_written += bytes_written;
  }
  zyl_mem_release(message->allocator, message);
  if (error_code != 0) zyl_channel_shutdown(channel, error_code);
}

// The socket is where read data enters the channel, so a message arriving here in the read
// direction is an error in how the channel was put together.
int ProcessReadMessage(zyl_channel_handler* handler, zyl_channel_slot*, zyl_io_message*) {
  ZYL_LOGF_FATAL(ZYL_LS_IO_SOCKET_HANDLER,
                 "id=%p: process_read_message called on socket handler. This should never happen",
                 static_cast<void*>(handler));
  return zyl_raise_error(ZYL_IO_CHANNEL_ERROR_ERROR_CANT_ACCEPT_INPUT);
}

int ProcessWriteMessage(zyl_channel_handler* handler, zyl_channel_slot*, zyl_io_message* message) {
  socket_handler* impl = ImplOf(handler);
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: writing message of size %llu", static_cast<void*>(handler),
                 static_cast<unsigned long long>(message->message_data.len));
  // On a closed socket the message is neither sent nor freed and its completion callback is not
  // run, so it stays with the caller.
  if (!zyl_socket_is_open(impl->socket)) return zyl_raise_error(ZYL_IO_SOCKET_CLOSED);
  const zyl_byte_cursor data = zyl_byte_cursor_from_buf(&message->message_data);
  return zyl_socket_write(impl->socket, &data, OnWriteCompleted, message);
}

// The size is ignored because DoRead asks the slot for its window when the task runs. Several
// increments before that tick therefore share one task.
int IncrementReadWindow(zyl_channel_handler* handler, zyl_channel_slot*, size_t) {
  socket_handler* impl = ImplOf(handler);
  if (impl->shutdown_in_progress || impl->read_task_storage.task_fn != nullptr) return 0;
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER,
                 "id=%p: increment read window message received, scheduling task for another read operation.",
                 static_cast<void*>(handler));
  ScheduleReadTask(impl, "socket_handler_read_on_window_increment");
  return 0;
}

// The status is ignored on purpose: even a canceled task has to report the end of the shutdown, or
// the channel would go on waiting for this slot.
void CloseTask(zyl_channel_task*, void* arg, zyl_task_status) {
  auto* impl = static_cast<socket_handler*>(arg);
  zyl_channel_slot_on_handler_shutdown_complete(impl->slot, ZYL_CHANNEL_DIR_WRITE, impl->shutdown_err_code, false);
}

int SocketShutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir,
                   int error_code, bool free_scarce_resources_immediately) {
  socket_handler* impl = ImplOf(handler);
  // Set before anything is closed, so that DoRead and IncrementReadWindow start no new work from
  // here on.
  impl->shutdown_in_progress = true;
  if (dir == ZYL_CHANNEL_DIR_READ) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: shutting down read direction with error_code %d",
                   static_cast<void*>(handler), error_code);
    // The socket normally stays open at this stage because the write direction still uses it. It
    // is closed early only when resources must be freed at once, and a failed close then ends the
    // step with no completion reported.
    if (free_scarce_resources_immediately && zyl_socket_is_open(impl->socket) &&
        zyl_socket_close(impl->socket) != 0) {
      return -1;
    }
    return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: shutting down write direction with error_code %d",
                 static_cast<void*>(handler), error_code);
  if (zyl_socket_is_open(impl->socket)) zyl_socket_close(impl->socket);
  impl->shutdown_err_code = error_code;
  // Completion is put off to a task because a read task may still be queued with a pointer to this
  // handler. Reporting at once could let the handler be destroyed before that task has run.
  zyl_channel_task_init(&impl->shutdown_task_storage, CloseTask, impl, "socket_handler_close");
  zyl_channel_schedule_task_now(slot->channel, &impl->shutdown_task_storage);
  return 0;
}

size_t SocketInitialWindowSize(zyl_channel_handler*) { return SIZE_MAX; }
size_t SocketMessageOverhead(zyl_channel_handler*) { return 0; }

void SocketDestroy(zyl_channel_handler* handler) {
  socket_handler* impl = ImplOf(handler);
  // A channel given up without a shut-down leaves the socket open: it must not call back here.
  if (impl->socket->handler == handler) {
    impl->socket->handler = nullptr;
    impl->socket->readable_fn = nullptr;
    impl->socket->readable_user_data = nullptr;
  }
  zyl_mem_release(handler->alloc, impl);
}

void ResetStatistics(zyl_channel_handler* handler) {
  socket_handler* impl = ImplOf(handler);
  impl->stats.bytes_read = 0;
  impl->stats.bytes_written = 0;
}

void GatherStatistics(zyl_channel_handler* handler, zyl_array_list* stats) {
  // The list receives a pointer to the live counters, not a snapshot. It must not be used after
  // the handler is destroyed, and ResetStatistics changes what its reader sees.
  void* record = &ImplOf(handler)->stats;
  zyl_array_list_push_back(stats, &record);
}

void TriggerRead(zyl_channel_handler* handler) { DoRead(ImplOf(handler)); }

const zyl_channel_handler_vtable kSocketHandlerVtable = {
    ProcessReadMessage,      ProcessWriteMessage,   IncrementReadWindow, SocketShutdown,
    SocketInitialWindowSize, SocketMessageOverhead, SocketDestroy,       ResetStatistics,
    GatherStatistics,        TriggerRead,
};

}  // namespace

extern "C" zyl_channel_handler* zyl_socket_handler_new(zyl_allocator* allocator, zyl_socket* socket,
                                                       zyl_channel_slot* slot, size_t max_read_size) {
  auto* impl = static_cast<socket_handler*>(zyl_mem_calloc(allocator, 1, sizeof(socket_handler)));
  impl->socket = socket;
  impl->slot = slot;
  impl->max_rw_size = max_read_size;
  impl->stats.category = ZYL_CRT_STAT_CAT_SOCKET;
  impl->handler.vtable = &kSocketHandlerVtable;
  impl->handler.alloc = allocator;
  impl->handler.slot = slot;
  impl->handler.impl = impl;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_SOCKET_HANDLER, "id=%p: Socket handler created with max_read_size of %llu",
                 static_cast<void*>(&impl->handler), static_cast<unsigned long long>(max_read_size));
  // The subscription comes before socket->handler is set, so a failure only has to free the
  // struct, and the socket does not point at freed memory through that field.
  if (zyl_socket_subscribe_to_readable_events(socket, OnReadable, impl) != 0) {
    zyl_mem_release(allocator, impl);
    return nullptr;
  }
  socket->handler = &impl->handler;
  return &impl->handler;
}
