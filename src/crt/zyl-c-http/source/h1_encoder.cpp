/*
 * Validates and renders an HTTP/1.1 request or response, then sends it through a state machine
 * into whatever output buffers the connection supplies. The message init functions scan the
 * headers, decide how the body is framed and build the head, all before any byte goes out.
 * zyl_h1_encoder_start_message then attaches the message, and repeated zyl_h1_encoder_process
 * calls move from the head to a fixed-length body, to chunks and a trailer, or straight to the
 * end. Position within the current piece lives in the encoder's progress_bytes, so sending can
 * stop at any byte. Chunks come from a list the message only points to, and each one is unlinked,
 * destroyed and reported through its callback once sent or failed.
 */
#include <zyl/http/h1_encoder.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <zyl/common/allocator.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

// Heads, chunk lines and trailers are rendered once; each state step copies the rest of its
// piece into the output and leaves the state unchanged when the output is full or it must wait.

#define ZYL_H1_ENCODER_LOGF(level, encoder, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: " text, (encoder)->current_stream, __VA_ARGS__)
// Separate from the LOGF form because that one needs at least one argument after the text. The
// text is passed through "%s", so a percent sign in it is not read as a format.
#define ZYL_H1_ENCODER_LOG(level, encoder, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: %s", (encoder)->current_stream, text)

namespace {

// ignore_body and forbid_body are set by the caller before the scan, the other fields are filled
// by it. lines_size counts the header lines without the blank line that ends the block: "Host: a"
// adds 4 + 1 + 4 = 9 bytes, the last 4 being ": " and CRLF.
struct H1HeaderScan {
  bool ignore_body;
  bool forbid_body;
  bool has_content_length;
  bool has_transfer_encoding;
  size_t lines_size;
};

// For failures found before a stream is attached, hence the fixed "static" id. Returning the raise
// result lets callers log, raise and leave in one statement.
int H1Static(const char* text, int error) {
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=static: %s", text);
  return zyl_raise_error(error);
}

// Adds in place and gives non-zero on overflow, so a chain of calls joined by || stops at the
// first sum that does not fit.
int H1CheckedAdd(size_t* total, size_t add) { return zyl_add_size_checked(*total, add, total); }

// Transfer-Encoding: codings before "chunked" may be anything, none may follow it.
int H1ScanTransferEncoding(zyl_h1_encoder_message* message, zyl_byte_cursor value) {
  if (value.len == 0) {
    return H1Static("Transfer-Encoding must include a valid value", ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
  }
  zyl_byte_cursor piece = {};
  while (zyl_byte_cursor_next_split(&value, ',', &piece)) {
    const zyl_byte_cursor coding = zyl_http_trim_whitespace(piece);
    if (coding.len == 0) {
      return H1Static("Transfer-Encoding header whitespace only comma delimited header value",
                      ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
    }
    // The flag sits in the message, so the rule also spans repeated Transfer-Encoding headers.
    // "gzip, chunked" passes, while "chunked, gzip" fails here when gzip finds the flag already
    // set.
    if (message->has_chunked_encoding_header) {
      return H1Static("Transfer-Encoding header must end with \"chunked\"", ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
    }
    if (zyl_byte_cursor_eq_c_str(&coding, "chunked")) {
      message->has_chunked_encoding_header = true;
    }
  }
  return 0;
}

// Checks the headers, records the framing in the message and adds up the rendered size. Rules that
// combine several headers wait until after the loop, because the headers may come in any order.
int H1ScanHeaders(zyl_h1_encoder_message* message, const zyl_http_message* source, H1HeaderScan* scan) {
  const size_t count = zyl_http_message_get_header_count(source);
  for (size_t i = 0; i < count; ++i) {
    zyl_http_header header = {};
    zyl_http_message_get_header(source, &header, i);
    if (!zyl_http_is_valid_token(header.name)) {
      return H1Static("Header name is invalid", ZYL_ERROR_HTTP_INVALID_HEADER_NAME);
    }
    // Trimming serves only the checks and the parsing. The head is written with the untrimmed
    // value, which is why the size below adds header.value.len and not value.len.
    const zyl_byte_cursor value = zyl_http_trim_whitespace(header.value);
    if (!zyl_http_is_valid_header_value(value)) {
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=static: Header '%.*s' has invalid value",
                     static_cast<int>(header.name.len), reinterpret_cast<const char*>(header.name.ptr));
      return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
    }
    switch (zyl_http_str_to_header_name(header.name)) {
      case ZYL_HTTP_HEADER_CONNECTION:
        if (zyl_byte_cursor_eq_c_str(&value, "close")) {
          message->has_connection_close_header = true;
        }
        break;
      case ZYL_HTTP_HEADER_CONTENT_LENGTH:
        scan->has_content_length = true;
        if (zyl_byte_cursor_parse_u64(value, &message->content_length) != 0) {
          return H1Static("Invalid Content-Length", ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
        }
        break;
      case ZYL_HTTP_HEADER_TRANSFER_ENCODING:
        scan->has_transfer_encoding = true;
        if (H1ScanTransferEncoding(message, value) != 0) {
          return -1;
        }
        break;
      default:
        break;
    }
    if (H1CheckedAdd(&scan->lines_size, header.name.len) != 0 ||
        H1CheckedAdd(&scan->lines_size, header.value.len) != 0 || H1CheckedAdd(&scan->lines_size, 4) != 0) {
      return -1;
    }
  }
  if (message->has_chunked_encoding_header) {
    if (scan->has_content_length) {
      return H1Static("Both Content-Length and Transfer-Encoding are set. Only one may be used",
                      ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
    }
    // A chunked message takes its data from the pending chunk list, so a body stream beside it
    // would leave two sources for one body.
    if (message->body != nullptr) {
      return H1Static("Both Transfer-Encoding chunked header and body stream is set. chunked data must use "
                      "the chunk API to write the body stream.",
                      ZYL_ERROR_HTTP_INVALID_BODY_STREAM);
    }
  } else if (scan->has_transfer_encoding) {
    return H1Static("Transfer-Encoding header must include \"chunked\"", ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
  }
  // Tests the parsed length and not the mere presence of the header, so "Content-Length: 0" passes
  // where a body is forbidden, while Transfer-Encoding fails whatever its value.
  if (scan->forbid_body && (message->content_length > 0 || scan->has_transfer_encoding)) {
    return H1Static("Transfer-Encoding or Content-Length headers may not be present in such a message",
                    ZYL_ERROR_HTTP_INVALID_HEADER_FIELD);
  }
  // Clears only the framing the encoder acts on. The header lines are still rendered from the
  // source, so the peer sees the declared length or coding although no body follows. This has to
  // come before the missing body check below, or such a message would need a stream that is never
  // read.
  if (scan->ignore_body) {
    message->content_length = 0;
    message->has_chunked_encoding_header = false;
  }
  if (message->content_length > 0 && message->body == nullptr) {
    return zyl_raise_error(ZYL_ERROR_HTTP_MISSING_BODY_STREAM);
  }
  return 0;
}

// Each header as name, ": ", value, CRLF, then the CRLF that ends the block.
void H1WriteHeaderLines(zyl_byte_buf* head, const zyl_http_headers* headers) {
  // The writes below are unchecked and rely on the buffer having been sized for exactly these
  // bytes. A change to the line format must be matched in the sums of H1ScanHeaders and
  // zyl_h1_trailer_new.
  const size_t count = zyl_http_headers_count(headers);
  for (size_t i = 0; i < count; ++i) {
    zyl_http_header header = {};
    zyl_http_headers_get_index(headers, i, &header);
    zyl_byte_buf_write_from_whole_cursor(head, header.name);
    zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>(": "), 2);
    zyl_byte_buf_write_from_whole_cursor(head, header.value);
    zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>("\r\n"), 2);
  }
  zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>("\r\n"), 2);
}

// The start line's three parts, a blank between each; the head gets exactly its size.
int H1RenderHead(zyl_h1_encoder_message* message, zyl_allocator* allocator, const zyl_byte_cursor parts[3],
                 const zyl_http_message* source, size_t lines_size) {
  // For "GET / HTTP/1.1" with the single header "Host: a" this gives 3 + 1 + 8 for the parts, 4
  // for two blanks and CRLF, 9 for the header line and 2 for the closing CRLF, 27 bytes in total.
  size_t size = 0;
  if (H1CheckedAdd(&size, parts[0].len) != 0 || H1CheckedAdd(&size, parts[1].len) != 0 ||
      H1CheckedAdd(&size, parts[2].len) != 0 || H1CheckedAdd(&size, 1 + 1 + 2) != 0 ||
      H1CheckedAdd(&size, lines_size) != 0 || H1CheckedAdd(&size, 2) != 0) {
    return -1;
  }
  if (zyl_byte_buf_init(&message->outgoing_head_buf, allocator, size) != 0) {
    return -1;
  }
  zyl_byte_buf* head = &message->outgoing_head_buf;
  zyl_byte_buf_write_from_whole_cursor(head, parts[0]);
  zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>(" "), 1);
  zyl_byte_buf_write_from_whole_cursor(head, parts[1]);
  zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>(" "), 1);
  zyl_byte_buf_write_from_whole_cursor(head, parts[2]);
  zyl_byte_buf_write(head, reinterpret_cast<const uint8_t*>("\r\n"), 2);
  H1WriteHeaderLines(head, zyl_http_message_get_headers(source));
  return 0;
}

// Zeroing comes first so that a later failure can run the full message clean-up: the head buffer
// and trailer are then still empty. The message holds its own reference to the body stream, but
// only borrows the chunk list, which must outlive it.
void H1ZeroMessage(zyl_h1_encoder_message* message, const zyl_http_message* source, zyl_list* pending_chunks) {
  std::memset(message, 0, sizeof(*message));
  message->body = zyl_input_stream_acquire(zyl_http_message_get_body_stream(source));
  message->pending_chunk_list = pending_chunks;
}

int H1InitRequest(zyl_h1_encoder_message* message, zyl_allocator* allocator, const zyl_http_message* request) {
  zyl_byte_cursor parts[3] = {};
  if (zyl_http_message_get_request_method(request, &parts[0]) != 0) {
    return H1Static("Request method not set", ZYL_ERROR_HTTP_INVALID_METHOD);
  }
  // Method and path are copied into the start line byte for byte, so they have to pass their
  // checks before rendering.
  if (!zyl_http_is_valid_token(parts[0])) {
    return H1Static("Request method is invalid", ZYL_ERROR_HTTP_INVALID_METHOD);
  }
  if (zyl_http_message_get_request_path(request, &parts[1]) != 0) {
    return H1Static("Request path not set", ZYL_ERROR_HTTP_INVALID_PATH);
  }
  if (!zyl_http_is_valid_request_path(parts[1])) {
    return H1Static("Request path is invalid", ZYL_ERROR_HTTP_INVALID_PATH);
  }
  parts[2] = zyl_http_version_to_str(ZYL_HTTP_VERSION_1_1);
  H1HeaderScan scan = {};
  if (H1ScanHeaders(message, request, &scan) != 0) {
    return -1;
  }
  return H1RenderHead(message, allocator, parts, request, scan.lines_size);
}

int H1InitResponse(zyl_h1_encoder_message* message, zyl_allocator* allocator, const zyl_http_message* response,
                   bool ignore_body) {
  int status = 0;
  if (zyl_http_message_get_response_status(response, &status) != 0) {
    return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_STATUS_CODE);
  }
  // Three digits and the terminator. parts[1] points into this array, so it must stay in scope
  // until H1RenderHead has copied it.
  char status_text[4] = {};
  std::snprintf(status_text, sizeof(status_text), "%03d", status);
  zyl_byte_cursor parts[3] = {zyl_http_version_to_str(ZYL_HTTP_VERSION_1_1),
                              zyl_byte_cursor_from_c_str(status_text),
                              zyl_byte_cursor_from_c_str(zyl_http_status_text(status))};
  H1HeaderScan scan = {};
  // Two different cases: with 204 and 1xx a declared body is an error, while with 304, or when the
  // caller asks for it, the headers may describe a body that is simply not sent. A 304 with
  // "Content-Length: 10" keeps that line and ends after the head.
  scan.forbid_body = status == 204 || (status >= 100 && status <= 199);
  scan.ignore_body = ignore_body || status == 304;
  if (H1ScanHeaders(message, response, &scan) != 0) {
    return -1;
  }
  return H1RenderHead(message, allocator, parts, response, scan.lines_size);
}

// Copies the rest of `piece` after the progress; true once all of it is out.
bool H1WritePiece(zyl_h1_encoder* encoder, zyl_byte_cursor piece, zyl_byte_buf* output) {
  // With a 27-byte piece and 10 free bytes per call, progress goes 10, 20, 27 and only the third
  // call returns true. The caller must pass the same piece each time until then.
  zyl_byte_cursor rest = piece;
  zyl_byte_cursor_advance(&rest, static_cast<size_t>(encoder->progress_bytes));
  const zyl_byte_cursor written = zyl_byte_buf_write_to_capacity(output, &rest);
  encoder->progress_bytes += written.len;
  return encoder->progress_bytes == piece.len;
}

// Resumable like every other piece: waiting for room for both bytes at once would never end
// when the connection hands out one-byte buffers.
bool H1WriteCrlf(zyl_h1_encoder* encoder, zyl_byte_buf* output) {
  return H1WritePiece(encoder, zyl_byte_cursor_from_c_str("\r\n"), output);
}

// Progress counts bytes of the current state's piece only, so the two change together. Switching
// state without the reset would make the next piece start at the old offset.
void H1SetState(zyl_h1_encoder* encoder, zyl_h1_encoder_state state) {
  encoder->state = state;
  encoder->progress_bytes = 0;
}

// Reads the body stream into the output; `finished` once `total` bytes came.
int H1StreamBody(zyl_h1_encoder* encoder, zyl_input_stream* stream, uint64_t total, zyl_byte_buf* output,
                 bool* finished) {
  *finished = false;
  // With no room, a read of zero bytes would say nothing about the stream, so wait for the next
  // buffer.
  if (output->len == output->capacity) {
    return 0;
  }
  ZYL_H1_ENCODER_LOG(TRACE, encoder, "Reading from body stream.");
  const size_t before = output->len;
  if (zyl_input_stream_read(stream, output) != 0) {
    const int error = zyl_last_error();
    ZYL_H1_ENCODER_LOGF(ERROR, encoder, "Failed to read body stream, error %d (%s)", error, zyl_error_name(error));
    return -1;
  }
  const size_t read = output->len - before;
  // The read may bring any number of bytes up to the free room, so the total is checked after the
  // fact. Too many bytes is an error, because the length has already been announced to the peer.
  encoder->progress_bytes += read;
  if (encoder->progress_bytes > total) {
    ZYL_H1_ENCODER_LOGF(ERROR, encoder, "Body stream has exceeded expected length: %" PRIu64, total);
    return zyl_raise_error(ZYL_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
  }
  ZYL_H1_ENCODER_LOGF(TRACE, encoder, "Sending %zu bytes of body, progress: %" PRIu64 "/%" PRIu64, read,
                      encoder->progress_bytes, total);
  if (encoder->progress_bytes == total) {
    *finished = true;
    return 0;
  }
  // Progress was made but more is due. The state stays the same, so zyl_h1_encoder_process returns
  // even if the output still has room, and the rest comes with later calls.
  if (read > 0) {
    return 0;
  }
  // Nothing was read although there was room: either the stream has no data yet, which is fine and
  // is tried again on the next call, or it ended short of the declared length, which is an error.
  zyl_stream_status status = {};
  if (zyl_input_stream_get_status(stream, &status) != 0) {
    const int error = zyl_last_error();
    ZYL_H1_ENCODER_LOGF(TRACE, encoder, "Failed to query body stream status, error %d (%s)", error,
                        zyl_error_name(error));
    return -1;
  }
  if (status.is_end_of_stream) {
    ZYL_H1_ENCODER_LOGF(ERROR, encoder,
                        "Reached end of body stream but sent less than declared length %" PRIu64 "/%" PRIu64,
                        encoder->progress_bytes, total);
    return zyl_raise_error(ZYL_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
  }
  return 0;
}

// The node is part of the chunk, so it has to leave the pending list before the chunk's memory is
// released.
void H1CompleteCurrentChunk(zyl_h1_encoder* encoder, int error_code) {
  zyl_list_remove(&encoder->current_chunk->node);
  zyl_h1_chunk_complete_and_destroy(encoder->current_chunk,
                                    static_cast<zyl_http_stream*>(const_cast<void*>(encoder->current_stream)),
                                    error_code);
  encoder->current_chunk = nullptr;
}

// Does one step of the state machine. A changed state tells zyl_h1_encoder_process to go on at
// once, an unchanged one tells it to return to the caller.
int H1EncoderStep(zyl_h1_encoder* encoder, zyl_byte_buf* output) {
  zyl_h1_encoder_message* message = encoder->message;
  switch (encoder->state) {
    case ZYL_H1_ENCODER_STATE_INIT:
      if (message != nullptr) {
        ZYL_H1_ENCODER_LOG(TRACE, encoder, "Starting to send data.");
        H1SetState(encoder, ZYL_H1_ENCODER_STATE_HEAD);
      }
      return 0;
    case ZYL_H1_ENCODER_STATE_HEAD:
      if (H1WritePiece(encoder, zyl_byte_cursor_from_buf(&message->outgoing_head_buf), output)) {
        // The head is no longer needed once copied, so its memory goes before a possibly long body
        // starts.
        zyl_byte_buf_clean_up(&message->outgoing_head_buf);
        // A body stream is read only with a positive Content-Length. If neither that nor chunked
        // encoding applies, the message ends with its head.
        H1SetState(encoder, message->body != nullptr && message->content_length > 0 ? ZYL_H1_ENCODER_STATE_BODY
                            : message->has_chunked_encoding_header               ? ZYL_H1_ENCODER_STATE_CHUNK_NEXT
                                                                                 : ZYL_H1_ENCODER_STATE_DONE);
      }
      return 0;
    case ZYL_H1_ENCODER_STATE_BODY: {
      bool finished = false;
      if (H1StreamBody(encoder, message->body, message->content_length, output, &finished) != 0) {
        return -1;
      }
      if (finished) {
        H1SetState(encoder, ZYL_H1_ENCODER_STATE_DONE);
      }
      return 0;
    }
    case ZYL_H1_ENCODER_STATE_CHUNK_NEXT:
      if (zyl_list_empty(message->pending_chunk_list)) {
        ZYL_H1_ENCODER_LOG(TRACE, encoder, "No chunks ready to send, waiting for more...");
        return 0;
      }
      // The chunk stays linked at the front of the list while it is being sent and is removed only
      // by H1CompleteCurrentChunk.
      encoder->current_chunk = ZYL_CONTAINER_OF(zyl_list_front(message->pending_chunk_list), zyl_h1_chunk, node);
      ++encoder->chunk_count;
      ZYL_H1_ENCODER_LOGF(TRACE, encoder, "Begin sending chunk %" PRIu64 " with size %" PRIu64,
                          encoder->chunk_count, encoder->current_chunk->data_size);
      H1SetState(encoder, ZYL_H1_ENCODER_STATE_CHUNK_LINE);
      return 0;
    case ZYL_H1_ENCODER_STATE_CHUNK_LINE:
      if (H1WritePiece(encoder, zyl_byte_cursor_from_buf(&encoder->current_chunk->chunk_line), output)) {
        // A chunk of size zero marks the end of the body. Its data stream is not read, and the
        // trailer state follows directly, so chunks still queued behind it are not sent with this
        // message.
        if (encoder->current_chunk->data_size > 0) {
          H1SetState(encoder, ZYL_H1_ENCODER_STATE_CHUNK_BODY);
        } else {
          ZYL_H1_ENCODER_LOG(TRACE, encoder, "Final chunk complete");
          H1CompleteCurrentChunk(encoder, 0);
          H1SetState(encoder, ZYL_H1_ENCODER_STATE_CHUNK_TRAILER);
        }
      }
      return 0;
    case ZYL_H1_ENCODER_STATE_CHUNK_BODY: {
      bool finished = false;
      if (H1StreamBody(encoder, encoder->current_chunk->data, encoder->current_chunk->data_size, output,
                       &finished) != 0) {
        // The error is saved first because the completion callback may run code that replaces the
        // last error. It is raised again afterwards so the caller sees the original cause.
        const int error = zyl_last_error();
        H1CompleteCurrentChunk(encoder, error);
        return zyl_raise_error(error);
      }
      if (finished) {
        H1SetState(encoder, ZYL_H1_ENCODER_STATE_CHUNK_END);
      }
      return 0;
    }
    case ZYL_H1_ENCODER_STATE_CHUNK_END:
      if (H1WriteCrlf(encoder, output)) {
        ZYL_H1_ENCODER_LOG(TRACE, encoder, "Chunk complete");
        H1CompleteCurrentChunk(encoder, 0);
        H1SetState(encoder, ZYL_H1_ENCODER_STATE_CHUNK_NEXT);
      }
      return 0;
    case ZYL_H1_ENCODER_STATE_CHUNK_TRAILER: {
      // The trailer data already ends with the blank line, so the bare CRLF is written only when
      // there is no trailer. Without one the stream ends in "0", CRLF, CRLF.
      const bool done = message->trailer != nullptr
                            ? H1WritePiece(encoder, zyl_byte_cursor_from_buf(&message->trailer->trailer_data), output)
                            : H1WriteCrlf(encoder, output);
      if (done) {
        H1SetState(encoder, ZYL_H1_ENCODER_STATE_DONE);
      }
      return 0;
    }
    case ZYL_H1_ENCODER_STATE_DONE:
      ZYL_H1_ENCODER_LOG(TRACE, encoder, "Done sending data.");
      // Clearing the message before going back to INIT makes the next step stay there, which ends
      // the loop in zyl_h1_encoder_process. The message itself is not cleaned up, that is left to
      // its owner.
      encoder->message = nullptr;
      H1SetState(encoder, ZYL_H1_ENCODER_STATE_INIT);
      return 0;
  }
  return 0;
}

}  // namespace

// Zeroing also sets the starting state, so ZYL_H1_ENCODER_STATE_INIT has to be the enumerator with
// value zero.
void zyl_h1_encoder_init(zyl_h1_encoder* encoder, zyl_allocator* allocator) {
  std::memset(encoder, 0, sizeof(*encoder));
  encoder->allocator = allocator;
}

// Releases nothing: the message and its chunks have to be cleaned up by whoever holds them.
void zyl_h1_encoder_clean_up(zyl_h1_encoder* encoder) { std::memset(encoder, 0, sizeof(*encoder)); }

int zyl_h1_encoder_message_init_from_request(zyl_h1_encoder_message* message, zyl_allocator* allocator,
                                             const zyl_http_message* request, zyl_list* pending_chunks) {
  H1ZeroMessage(message, request, pending_chunks);
  if (H1InitRequest(message, allocator, request) != 0) {
    zyl_h1_encoder_message_clean_up(message);
    return -1;
  }
  return 0;
}

// Nothing stays allocated on failure here either, so no caller can leak the body reference.
int zyl_h1_encoder_message_init_from_response(zyl_h1_encoder_message* message, zyl_allocator* allocator,
                                              const zyl_http_message* response, bool ignore_body,
                                              zyl_list* pending_chunks) {
  H1ZeroMessage(message, response, pending_chunks);
  if (H1InitResponse(message, allocator, response, ignore_body) != 0) {
    zyl_h1_encoder_message_clean_up(message);
    return -1;
  }
  return 0;
}

// Releases the body reference, the head if it was not fully sent, and the trailer, which the
// message owns once it is attached. Chunks still in the pending list are not touched.
void zyl_h1_encoder_message_clean_up(zyl_h1_encoder_message* message) {
  zyl_input_stream_release(message->body);
  zyl_byte_buf_clean_up(&message->outgoing_head_buf);
  zyl_h1_trailer_destroy(message->trailer);
  std::memset(message, 0, sizeof(*message));
}

// Keeps only the pointer, so the message must stay valid until the encoder has finished with it.
// The stream is used as an id in log lines and is also handed to chunk callbacks as a
// zyl_http_stream, so it must really be one when chunks are sent.
int zyl_h1_encoder_start_message(zyl_h1_encoder* encoder, zyl_h1_encoder_message* message, const void* stream) {
  if (encoder->message != nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=%p: %s", stream,
                   "Attempting to start new request while previous request is in progress.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  encoder->message = message;
  encoder->current_stream = stream;
  return 0;
}

// Runs steps until one leaves the state as it was. A return of 0 therefore means the output is
// full, more body or chunks are awaited, or the message is done;
// zyl_h1_encoder_is_message_in_progress tells the last case from the others.
int zyl_h1_encoder_process(zyl_h1_encoder* encoder, zyl_byte_buf* output) {
  if (encoder->message == nullptr) {
    ZYL_H1_ENCODER_LOG(ERROR, encoder, "No message is currently set for encoding.");
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  for (;;) {
    const zyl_h1_encoder_state before = encoder->state;
    if (H1EncoderStep(encoder, output) != 0) {
      return -1;
    }
    if (encoder->state == before) {
      return 0;
    }
  }
}

bool zyl_h1_encoder_is_message_in_progress(const zyl_h1_encoder* encoder) { return encoder->message != nullptr; }

bool zyl_h1_encoder_is_waiting_for_chunks(const zyl_h1_encoder* encoder) {
  // The state test must come first: message is null between messages, but set while the state is
  // CHUNK_NEXT.
  return encoder->state == ZYL_H1_ENCODER_STATE_CHUNK_NEXT && zyl_list_empty(encoder->message->pending_chunk_list);
}

// Puts the chunk and its rendered size line into one allocation, so a single release frees both.
// The data stream is acquired here and released in zyl_h1_chunk_destroy.
zyl_h1_chunk* zyl_h1_chunk_new(zyl_allocator* allocator, const zyl_http1_chunk_options* options) {
  // Room for the widest 64-bit size, 16 hex digits, plus CRLF, with a byte to spare. Each
  // extension then adds 8 bytes beyond key and value, more than the ";" and "=" it needs. Size 10
  // with the extension a=b reserves 29 bytes and writes 7: "A;a=b" and CRLF.
  size_t line_size = 19;
  for (size_t i = 0; i < options->num_extensions; ++i) {
    const zyl_http1_chunk_extension& extension = options->extensions[i];
    if (H1CheckedAdd(&line_size, extension.key.len) != 0 || H1CheckedAdd(&line_size, extension.value.len) != 0 ||
        H1CheckedAdd(&line_size, 8) != 0) {
      return nullptr;
    }
  }
  size_t total = sizeof(zyl_h1_chunk);
  if (H1CheckedAdd(&total, line_size) != 0) {
    return nullptr;
  }
  auto* chunk = static_cast<zyl_h1_chunk*>(zyl_mem_calloc(allocator, 1, total));
  if (chunk == nullptr) {
    return nullptr;
  }
  chunk->allocator = allocator;
  chunk->data = zyl_input_stream_acquire(options->chunk_data);
  chunk->data_size = options->chunk_data_size;
  chunk->on_complete = options->on_complete;
  chunk->user_data = options->user_data;
  // The line buffer starts right behind the struct. It has no allocator of its own since its
  // memory belongs to the chunk.
  chunk->chunk_line = {0, reinterpret_cast<uint8_t*>(chunk + 1), line_size, nullptr};
  char size_text[17] = {};
  std::snprintf(size_text, sizeof(size_text), "%" PRIX64, options->chunk_data_size);
  zyl_byte_buf_write_from_whole_cursor(&chunk->chunk_line, zyl_byte_cursor_from_c_str(size_text));
  for (size_t i = 0; i < options->num_extensions; ++i) {
    zyl_byte_buf_write(&chunk->chunk_line, reinterpret_cast<const uint8_t*>(";"), 1);
    zyl_byte_buf_write_from_whole_cursor(&chunk->chunk_line, options->extensions[i].key);
    zyl_byte_buf_write(&chunk->chunk_line, reinterpret_cast<const uint8_t*>("="), 1);
    zyl_byte_buf_write_from_whole_cursor(&chunk->chunk_line, options->extensions[i].value);
  }
  zyl_byte_buf_write(&chunk->chunk_line, reinterpret_cast<const uint8_t*>("\r\n"), 2);
  return chunk;
}

void zyl_h1_chunk_destroy(zyl_h1_chunk* chunk) {
  zyl_input_stream_release(chunk->data);
  zyl_mem_release(chunk->allocator, chunk);
}

void zyl_h1_chunk_complete_and_destroy(zyl_h1_chunk* chunk, zyl_http_stream* stream, int error_code) {
  // Callback and user data are copied out because the chunk is gone by the time the callback runs.
  // The callback must not expect the chunk to exist.
  zyl_http1_stream_write_chunk_complete_fn* on_complete = chunk->on_complete;
  void* user_data = chunk->user_data;
  zyl_h1_chunk_destroy(chunk);
  if (on_complete != nullptr) {
    on_complete(stream, error_code, user_data);
  }
}

// Validates and measures every header before allocating, so a rejected header leaves nothing to
// free. The size starts at 2 for the closing CRLF, which is all that an empty header set produces.
zyl_h1_trailer* zyl_h1_trailer_new(zyl_allocator* allocator, const zyl_http_headers* trailing_headers) {
  const size_t count = zyl_http_headers_count(trailing_headers);
  size_t size = 2;
  for (size_t i = 0; i < count; ++i) {
    zyl_http_header header = {};
    zyl_http_headers_get_index(trailing_headers, i, &header);
    if (!zyl_http_is_valid_token(header.name)) {
      H1Static("Header name is invalid", ZYL_ERROR_HTTP_INVALID_HEADER_NAME);
      return nullptr;
    }
    if (!zyl_http_is_valid_header_value(zyl_http_trim_whitespace(header.value))) {
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=static: Header '%.*s' has invalid value",
                     static_cast<int>(header.name.len), reinterpret_cast<const char*>(header.name.ptr));
      zyl_raise_error(ZYL_ERROR_HTTP_INVALID_HEADER_VALUE);
      return nullptr;
    }
    const int name = zyl_http_str_to_header_name(header.name);
    // Relies on the order of the header name enum: whatever lies between these two values is
    // refused in a trailer. Adding or moving enumerators changes what is accepted.
    if (name >= ZYL_HTTP_HEADER_CONTENT_LENGTH && name <= ZYL_HTTP_HEADER_WARNING) {
      ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=static: Trailing Header '%.*s' has invalid value",
                     static_cast<int>(header.name.len), reinterpret_cast<const char*>(header.name.ptr));
      zyl_raise_error(ZYL_ERROR_HTTP_INVALID_HEADER_FIELD);
      return nullptr;
    }
    if (H1CheckedAdd(&size, header.name.len) != 0 || H1CheckedAdd(&size, header.value.len) != 0 ||
        H1CheckedAdd(&size, 4) != 0) {
      return nullptr;
    }
  }
  auto* trailer = static_cast<zyl_h1_trailer*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_h1_trailer)));
  if (trailer == nullptr) {
    return nullptr;
  }
  trailer->allocator = allocator;
  if (zyl_byte_buf_init(&trailer->trailer_data, allocator, size) != 0) {
    zyl_mem_release(allocator, trailer);
    return nullptr;
  }
  H1WriteHeaderLines(&trailer->trailer_data, trailing_headers);
  return trailer;
}

// Accepts null because zyl_h1_encoder_message_clean_up passes the trailer field on even when none
// was set.
void zyl_h1_trailer_destroy(zyl_h1_trailer* trailer) {
  if (trailer == nullptr) {
    return;
  }
  zyl_byte_buf_clean_up(&trailer->trailer_data);
  zyl_mem_release(trailer->allocator, trailer);
}
