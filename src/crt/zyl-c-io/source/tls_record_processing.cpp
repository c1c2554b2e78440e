// The TLS handler's data path: whole records to the session, plaintext to the right within the
// downstream read window, outgoing messages cut into records, the read window sized for record
// overhead, and the close notification when the write direction shuts down.
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/io/io.h>

#include <cstring>

#include "tls_handler.h"

namespace platform = quarlo::platform;

namespace {

// Log lines identify the handler by the address of its embedded channel handler.
void* RecordHandlerId(tls_handler* h) { return static_cast<void*>(&h->handler); }

// Testing against SIZE_MAX - b avoids the wrap itself: SIZE_MAX plus 22 gives SIZE_MAX, where a
// plain sum would give 21.
size_t RecordSaturatingAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The read window as it stands once the increments already asked for are applied.
size_t PromisedWindow(const zyl_channel_slot* slot) {
  // Leaving out the batched part would make a second caller ask again for bytes that are already
  // on their way.
  return RecordSaturatingAdd(slot->window_size, slot->current_window_update_batch_size);
}

// Decrypts what the session holds into the free space of the output buffer.
int PullPlaintext(tls_handler* h) {
  // A full output buffer stops the loop even if the session holds more; DeliverPendingOutput calls
  // again once it has emptied the buffer.
  while (!h->read_closed && h->output.len < h->output.capacity) {
    size_t read = 0;
    long status = 0;
    const platform::TlsResult result = platform::TlsSessionRead(
        h->session, h->output.buffer + h->output.len, h->output.capacity - h->output.len, &read, &status);
    switch (result) {
      case platform::TlsResult::kDone:
        ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Decrypted message with length %zu.", RecordHandlerId(h), read);
        // New plaintext is appended, so bytes still waiting from an earlier call keep their place
        // in front.
        h->output.len += read;
        continue;
      case platform::TlsResult::kWantInput:
        // A post-handshake message may call for an answer (a key update).
        return platform::TlsSessionPendingOutput(h->session) > 0 ? tls_send_session_output(h) : 0;
      case platform::TlsResult::kClosed:
        ZYL_LOGF_TRACE(ZYL_LS_IO_TLS,
                       "id=%p: Alert received. Message sender has shut down the connection. SECURITY_STATUS is %d.",
                       RecordHandlerId(h), 0);
        // From here on the loop above ends at once and tls_process_read_message drops what
        // arrives, while plaintext already in the output buffer can still be delivered.
        h->read_closed = true;
        zyl_channel_shutdown(h->slot->channel, 0);
        return 0;
      case platform::TlsResult::kFailed:
        ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "id=%p: Error decrypting message. SECURITY_STATUS is %d.", RecordHandlerId(h),
                       static_cast<int>(status));
        // The status goes to the log only; callers see the raised error and shut the channel down
        // with it.
        return zyl_raise_error(ZYL_IO_TLS_ERROR_READ_FAILURE);
    }
  }
  return 0;
}

// Moves plaintext to the right until the window or the data runs out. With a window of 1000 and
// 3000 bytes buffered, it sends 1000, moves the other 2000 to the front and reads the window
// again; at 0 it stops, and the rest waits for the task that tls_increment_read_window schedules.
int DeliverPendingOutput(tls_handler* h) {
  zyl_channel_slot* slot = h->slot;
  // With no slot to the right there is no window to respect, so SIZE_MAX lets the loop run until
  // the data is used up.
  size_t window = slot->adj_right != nullptr ? zyl_channel_slot_downstream_read_window(slot) : SIZE_MAX;
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Processing incomming messages. Downstream window is %zu", RecordHandlerId(h), window);
  while (window > 0) {
    // The session is asked for more only when the buffer is empty, and not before the negotiation
    // has finished, since no application data is due until then.
    if (h->output.len == 0 && h->negotiation_finished && PullPlaintext(h) != 0) return -1;
    if (h->output.len == 0) break;
    const size_t requested = window < h->output.len ? window : h->output.len;
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Requested message size is %zu", RecordHandlerId(h), requested);
    if (slot->adj_right == nullptr) {
      if (h->on_data_read != nullptr) h->on_data_read(&h->handler, slot, &h->output, h->user_data);
      // The callback was given the whole buffer, so it counts as consumed whatever the callback
      // did; without a callback the plaintext is discarded.
      h->output.len = 0;
      continue;
    }
    zyl_io_message* message =
        zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, requested);
    if (message == nullptr) return -1;
    // The pool's message may be smaller than requested; the loop then sends the remainder in
    // further messages.
    const size_t copy = message->message_data.capacity < requested ? message->message_data.capacity : requested;
    zyl_byte_buf_write(&message->message_data, h->output.buffer, copy);
    // The ranges may overlap, which is why this is memmove and not memcpy.
    std::memmove(h->output.buffer, h->output.buffer + copy, h->output.len - copy);
    h->output.len -= copy;
    // The callback runs before the send, because after a successful send the message no longer
    // belongs to this function.
    if (h->on_data_read != nullptr) h->on_data_read(&h->handler, slot, &message->message_data, h->user_data);
    if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_READ) != 0) {
      // A failed send leaves the message with the sender, which has to release it; the same rule
      // holds for each send in this document.
      zyl_mem_release(message->allocator, message);
      return -1;
    }
    // The window is read afresh because the send may have used it up, or the receiver may have
    // widened it.
    window = zyl_channel_slot_downstream_read_window(slot);
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Downstream window is %zu", RecordHandlerId(h), window);
  }
  return 0;
}

void PendingOutputTask(zyl_channel_task* task, void* arg, zyl_task_status status) {
  // Clearing task_fn first marks the storage idle, so a window increment that arrives during
  // delivery can schedule the task again.
  task->task_fn = nullptr;
  // A cancelled task does no work and leaves the handler untouched.
  if (status != ZYL_TASK_STATUS_RUN_READY) return;
  auto* h = static_cast<tls_handler*>(arg);
  if (DeliverPendingOutput(h) != 0) zyl_channel_shutdown(h->slot->channel, zyl_last_error());
}

// Handshake flights are read and consumed whole, so while the negotiation runs the window never
// stays below its initial size (a flight larger than that would otherwise stall).
void KeepNegotiationWindowOpen(tls_handler* h) {
  if (h->negotiation_finished) return;
  // If 2000 of the initial 7168 bytes are used and nothing is batched, 5168 remain and the
  // increment is 2000.
  const size_t window = PromisedWindow(h->slot);
  if (window < kTlsInitialWindowSize) zyl_channel_slot_increment_read_window(h->slot, kTlsInitialWindowSize - window);
}

}  // namespace

// Walks the buffer record by record using the length in header bytes 3 and 4, high byte first.
// With 405 bytes whose first header says 300, the first record takes 305. If the next header says
// 200, that record needs 205 but only 100 are there, so 305 bytes are fed, 100 move to the front
// and the estimate is 105.
int tls_feed_whole_records(tls_handler* h, size_t* fed) {
  uint8_t* data = h->input.buffer;
  const size_t length = h->input.len;
  size_t offset = 0;
  // While even the header is incomplete, the record's length is unknown, so the estimate covers
  // just the rest of the five header bytes.
  size_t needed = kTlsRecordHeaderSize;
  while (length - offset >= kTlsRecordHeaderSize) {
    const size_t record = kTlsRecordHeaderSize + ((static_cast<size_t>(data[offset + 3]) << 8) | data[offset + 4]);
    if (length - offset < record) {
      needed = record;
      break;
    }
    offset += record;
  }
  *fed = offset;
  // Feeding has to come before the memmove, which overwrites the bytes just passed on. If it
  // fails, the input buffer is left as it was.
  if (offset > 0 && !platform::TlsSessionFeed(h->session, data, offset)) return zyl_raise_error(ZYL_ERROR_OOM);
  std::memmove(data, data + offset, length - offset);
  h->input.len = length - offset;
  h->estimated_incomplete_size = h->input.len > 0 ? needed - h->input.len : 0;
  return 0;
}

int tls_send_session_output(tls_handler* h) {
  zyl_channel* channel = h->slot->channel;
  // One message may be too small for all that is pending, so the loop takes output until the
  // session has none left.
  while (size_t pending = platform::TlsSessionPendingOutput(h->session)) {
    zyl_io_message* message = zyl_channel_acquire_message_from_pool(channel, ZYL_IO_MESSAGE_APPLICATION_DATA, pending);
    if (message == nullptr) return -1;
    message->message_data.len =
        platform::TlsSessionTakeOutput(h->session, message->message_data.buffer, message->message_data.capacity);
    if (zyl_channel_slot_send_message(h->slot, message, ZYL_CHANNEL_DIR_WRITE) != 0) {
      zyl_mem_release(message->allocator, message);
      return -1;
    }
  }
  return 0;
}

// Both callers check negotiation_finished first, because the overhead depends on the agreed
// cipher.
void tls_query_stream_sizes(tls_handler* h) {
  platform::TlsSessionRecordOverhead(h->session, &h->header_size, &h->trailer_size);
  h->stream_sizes_known = true;
}

// Returns 0 only when the input ended on a record boundary. A partial record raises
// ZYL_IO_READ_WOULD_BLOCK, which tls_process_read_message tells apart from a real failure through
// zyl_last_error.
int tls_decrypt_state(tls_handler* h) {
  size_t fed = 0;
  if (tls_feed_whole_records(h, &fed) != 0 || PullPlaintext(h) != 0) return -1;
  if (h->input.len > 0) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: (incomplete) message received. Expecting remaining portion of size %zu.",
                   RecordHandlerId(h), h->estimated_incomplete_size);
    return zyl_raise_error(ZYL_IO_READ_WOULD_BLOCK);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Decrypt ended exactly on the end of the record, resetting buffer.", RecordHandlerId(h));
  return 0;
}

// Copies the message into the input buffer piece by piece and runs the current state function
// after each piece. On success the message is released here; on failure the channel is shut down
// and the message stays with the caller.
int tls_process_read_message(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
  tls_handler* h = tls_handler_of(handler);
  const size_t length = message->message_data.len;
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: processing incoming message of size %zu", RecordHandlerId(h), length);
  if (h->read_closed) {  // nothing may follow the peer's close notification
    zyl_mem_release(message->allocator, message);
    return 0;
  }
  size_t consumed = 0;
  bool failed = false;
  while (consumed < length && !failed) {
    const size_t room = h->input.capacity - h->input.len;
    // A message larger than the free room is taken in several rounds; the whole records used up in
    // one round make room for the next.
    const size_t take = room < length - consumed ? room : length - consumed;
    std::memcpy(h->input.buffer + h->input.len, message->message_data.buffer + consumed, take);
    h->input.len += take;
    if (h->state(h) == 0) {
      failed = DeliverPendingOutput(h) != 0;
    } else if (zyl_last_error() != ZYL_IO_READ_WOULD_BLOCK) {
      failed = true;
    } else if (h->input.len == h->input.capacity) {
      // A record larger than anything a peer may send.
      zyl_raise_error(ZYL_IO_TLS_ERROR_WRITE_FAILURE);
      failed = true;
    } else if (DeliverPendingOutput(h) != 0) {
      failed = true;
    } else {
      // With the window at zero the peer could not send the rest of the record, and nothing could
      // be decrypted to reopen it. Granting just the missing bytes breaks that deadlock.
      if (slot->window_size == 0 && h->estimated_incomplete_size > 0 &&
          zyl_channel_slot_increment_read_window(slot, h->estimated_incomplete_size) != 0) {
        failed = true;
      }
      h->estimated_incomplete_size = 0;
    }
    consumed += take;
  }
  if (!failed) {
    KeepNegotiationWindowOpen(h);
    zyl_mem_release(message->allocator, message);
    return 0;
  }
  // The error is saved because the shutdown call may change the last error, and is then raised
  // again for the caller.
  const int error = zyl_last_error();
  zyl_channel_shutdown(slot->channel, error);
  return zyl_raise_error(error);
}

// Cuts the message into records, encrypting each into a pool message of its own. With 20000 bytes
// and an overhead of 22, the first request is capped at 16384 and, if granted in full, carries
// 16362 bytes; the second asks for 3660 and carries 3638. The original message is released only
// after the last send, so on any error it remains with the caller.
int tls_process_write_message(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
  tls_handler* h = tls_handler_of(handler);
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: processing ougoing message of size %zu", RecordHandlerId(h), message->message_data.len);
  if (!h->negotiation_finished) return zyl_raise_error(ZYL_IO_TLS_ERROR_NOT_NEGOTIATED);
  zyl_byte_cursor remaining = zyl_byte_cursor_from_buf(&message->message_data);
  while (remaining.len > 0) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: processing message fragment of size %zu", RecordHandlerId(h), remaining.len);
    const size_t overhead = zyl_channel_slot_upstream_message_overhead(slot) + h->header_size + h->trailer_size;
    const size_t wanted = RecordSaturatingAdd(overhead, remaining.len);
    zyl_io_message* record = zyl_channel_acquire_message_from_pool(
        slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, wanted < kTlsMaxRecordPlaintext ? wanted : kTlsMaxRecordPlaintext);
    if (record == nullptr) return -1;
    // Without this check the subtraction below could wrap, or leave no room and keep the loop from
    // advancing.
    if (record->message_data.capacity <= overhead) {
      zyl_mem_release(record->allocator, record);
      return zyl_raise_error(ZYL_IO_TLS_ERROR_WRITE_FAILURE);
    }
    const size_t room = record->message_data.capacity - overhead;
    const zyl_byte_cursor fragment = zyl_byte_cursor_advance(&remaining, room < remaining.len ? room : remaining.len);
    // Earlier records carry no callback, so completion is not reported while part of the message
    // is still unsent.
    if (remaining.len == 0) {  // the last record completes the message
      record->on_completion = message->on_completion;
      record->user_data = message->user_data;
    }
    long status = 0;
    if (!platform::TlsSessionWrite(h->session, fragment.ptr, fragment.len, &status)) {
      ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Error encrypting message. SECURITY_STATUS is %d", RecordHandlerId(h),
                     static_cast<int>(status));
      zyl_mem_release(record->allocator, record);
      return zyl_raise_error(ZYL_IO_TLS_ERROR_WRITE_FAILURE);
    }
    record->message_data.len =
        platform::TlsSessionTakeOutput(h->session, record->message_data.buffer, record->message_data.capacity);
    if (platform::TlsSessionPendingOutput(h->session) > 0) {  // more overhead than the cipher should add
      zyl_mem_release(record->allocator, record);
      return zyl_raise_error(ZYL_IO_TLS_ERROR_WRITE_FAILURE);
    }
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p:message fragment encrypted successfully: size is %zu", RecordHandlerId(h),
                   record->message_data.len);
    if (zyl_channel_slot_send_message(slot, record, ZYL_CHANNEL_DIR_WRITE) != 0) {
      zyl_mem_release(record->allocator, record);
      return -1;
    }
  }
  zyl_mem_release(message->allocator, message);
  return 0;
}

// Turns the downstream window into the larger window needed upstream, where records also carry
// header and trailer. For 20000 bytes downstream and 22 bytes per record, two records are counted
// and 20044 is desired; if 7168 is already promised, the increment is 12876.
int tls_increment_read_window(zyl_channel_handler* handler, zyl_channel_slot* slot, size_t size) {
  tls_handler* h = tls_handler_of(handler);
  ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Increment read window message received %zu", RecordHandlerId(h), size);
  if (h->negotiation_finished && !h->stream_sizes_known) tls_query_stream_sizes(h);
  // Until the record overhead is known, the requested size is used as it stands.
  size_t desired = size;
  if (h->stream_sizes_known) {
    const size_t downstream = zyl_channel_slot_downstream_read_window(slot);
    const size_t records = downstream / kTlsMaxRecordPlaintext + (downstream % kTlsMaxRecordPlaintext != 0);
    const size_t per_record = h->header_size + h->trailer_size;
    // The division tests whether the product would overflow before it is formed; a huge window
    // ends up at SIZE_MAX.
    desired = records > SIZE_MAX / per_record ? SIZE_MAX : RecordSaturatingAdd(downstream, records * per_record);
  }
  const size_t current = PromisedWindow(slot);
  if (desired > current) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_TLS, "id=%p: Propagating read window increment of size %zu", RecordHandlerId(h), desired - current);
    zyl_channel_slot_increment_read_window(slot, desired - current);
  }
  // A wider window may release buffered plaintext. Delivery runs as a task instead of inside this
  // call, and a non-null task_fn means the single task storage is already in use.
  if (h->negotiation_finished && h->task_storage.task_fn == nullptr) {
    zyl_channel_task_init(&h->task_storage, PendingOutputTask, h,
                          "secure_channel_handler_process_pending_output_on_window_increment");
    zyl_channel_schedule_task_now(slot->channel, &h->task_storage);
  }
  return 0;
}

// On an orderly write shutdown, sends the close notification before reporting completion. It is
// skipped when the socket is already closed, when resources must be freed at once, or when no
// negotiated session exists.
int tls_handler_shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir,
                         int error_code, bool free_scarce_resources_immediately) {
  tls_handler* h = tls_handler_of(handler);
  if (dir == ZYL_CHANNEL_DIR_WRITE && !free_scarce_resources_immediately && error_code != ZYL_IO_SOCKET_CLOSED &&
      h->negotiation_finished) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "id=%p: Shutting down the write direction", RecordHandlerId(h));
    long status = 0;
    if (!platform::TlsSessionCloseNotify(h->session, &status)) {
      zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
      error_code = ZYL_ERROR_SYS_CALL_FAILURE;
    } else if (const size_t pending = platform::TlsSessionPendingOutput(h->session)) {
      zyl_io_message* message =
          zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, pending);
      if (message == nullptr || message->message_data.capacity < pending) {
        if (message != nullptr) zyl_mem_release(message->allocator, message);
        error_code = zyl_last_error();
        free_scarce_resources_immediately = true;
      } else {
        message->message_data.len =
            platform::TlsSessionTakeOutput(h->session, message->message_data.buffer, message->message_data.capacity);
        if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_WRITE) != 0) {
          // Failure to send the notification is not treated as an error; the shutdown goes on with
          // the code it had.
          zyl_mem_release(message->allocator, message);
        }
      }
    }
  }
  // Reached on every path, including the failed ones, so the channel's shutdown does not stall at
  // this slot.
  return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

// Before the negotiation finishes, the fixed estimate is returned; the first call afterwards
// queries the real sizes and keeps them.
size_t tls_message_overhead(zyl_channel_handler* handler) {
  tls_handler* h = tls_handler_of(handler);
  if (!h->stream_sizes_known && h->negotiation_finished) tls_query_stream_sizes(h);
  return h->stream_sizes_known ? h->header_size + h->trailer_size : kTlsUnknownMessageOverhead;
}
