/*
 * Holds one HTTP request or response behind a reference count and hides where its start-line
 * values live. The constructors go through a common one that sets up the headers, then mark the
 * message as a request or a response. Getters and setters of start-line values check that mark,
 * then choose by version: own fields for HTTP/1.1, the header list for HTTP/2, an error otherwise.
 * Header calls pass through to the list, with a bulk add that undoes its work on failure.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <cstdint>
#include <cstdio>

struct zyl_http_message {
  zyl_allocator* allocator;
  zyl_http_headers* headers;  // never null, maybe shared
  // Null when there is no body; otherwise the message holds a reference of its own.
  zyl_input_stream* body_stream;
  zyl_ref_count ref_count;
  zyl_http_version version;
  // HTTP/1.1 keeps these here, HTTP/2 as pseudo-headers; exactly one part pointer is set for a
  // request or a response.
  struct {
    // Null means not set, which is also the state after an empty value has been set.
    zyl_string* method;
    zyl_string* path;
  } request_data;
  int response_status;  // -1 until known
  // Serves as a tag and is tested only for null. It points into this same object, so a message
  // must not be copied byte for byte.
  void* request_part;
  void* response_part;
};

namespace {

// Also runs when zyl_http_message_new_common() could not create the headers, so the headers,
// strings and stream may all still be null.
void DestroyHttpMessage(void* object) {
  auto* message = static_cast<zyl_http_message*>(object);
  zyl_string_destroy(message->request_data.method);
  zyl_string_destroy(message->request_data.path);
  zyl_http_headers_release(message->headers);
  zyl_input_stream_release(message->body_stream);
  zyl_mem_release(message->allocator, message);
}

// For HTTP/1.1 the cursor is a view of the stored string, good until that value is set again or
// the message is destroyed. The output is emptied first, so the early errors do not leave an old
// value in it.
int GetRequestPart(const zyl_http_message* message, const zyl_string* stored,
                   zyl_byte_cursor pseudo_header, zyl_byte_cursor* out) {
  *out = zyl_byte_cursor{};
  if (message->request_part == nullptr) return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  switch (message->version) {
    case ZYL_HTTP_VERSION_1_1:
      if (stored == nullptr) return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
      *out = zyl_byte_cursor_from_string(stored);
      return 0;
    case ZYL_HTTP_VERSION_2:
      return zyl_http_headers_get(message->headers, pseudo_header, out);
    // The constructors accept other versions, HTTP/1.0 among them, but start-line values cannot be
    // read or set on such messages.
    default:
      return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
  }
}

// On HTTP/1.1 an empty value clears the field, and the next get raises
// ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE. On HTTP/2 it is handed to the header list like any other
// value.
int SetRequestPart(zyl_http_message* message, zyl_string** stored, zyl_byte_cursor pseudo_header,
                   zyl_byte_cursor value) {
  if (message->request_part == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  switch (message->version) {
    case ZYL_HTTP_VERSION_1_1: {
      zyl_string* copy = nullptr;
      if (value.len > 0) {
        copy = zyl_string_new_from_cursor(message->allocator, &value);
        if (copy == nullptr) return -1;
      }
      // The old string goes only once the copy exists. A failed copy thus leaves the message as it
      // was, and value may be a cursor the getter returned for this very string.
      zyl_string_destroy(*stored);
      *stored = copy;
      return 0;
    }
    case ZYL_HTTP_VERSION_2:
      return zyl_http_headers_set(message->headers, pseudo_header, value);
    default:
      return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
  }
}

zyl_http_message* NewMessageWithPart(zyl_allocator* allocator, zyl_http_headers* headers,
                                     zyl_http_version version, bool request) {
  zyl_http_message* message = zyl_http_message_new_common(allocator, headers);
  if (message == nullptr) return nullptr;
  message->version = version;
  if (request) {
    message->request_part = &message->request_data;
  } else {
    message->response_part = &message->response_status;
  }
  return message;
}

}  // namespace

extern "C" {

// The result is neither request nor response until the caller sets a part pointer. Headers passed
// in gain a reference and are shared, so the caller keeps its own and changes made on either side
// show on both.
zyl_http_message* zyl_http_message_new_common(zyl_allocator* allocator,
                                              zyl_http_headers* headers) {
  auto* message =
      static_cast<zyl_http_message*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_http_message)));
  if (message == nullptr) return nullptr;
  message->allocator = allocator;
  // Zeroed memory would read as status 0, which the setter accepts as a real value.
  message->response_status = -1;
  zyl_ref_count_init(&message->ref_count, message, DestroyHttpMessage);
  if (headers != nullptr) {
    zyl_http_headers_acquire(headers);
    message->headers = headers;
  } else {
    message->headers = zyl_http_headers_new(allocator);
    // The reference count is already set up, so this runs the destructor, and the null it returns
    // becomes the result.
    if (message->headers == nullptr) return zyl_http_message_release(message);
  }
  return message;
}

zyl_http_message* zyl_http_message_new_request(zyl_allocator* allocator) {
  return NewMessageWithPart(allocator, nullptr, ZYL_HTTP_VERSION_1_1, true);
}

zyl_http_message* zyl_http_message_new_request_with_version(zyl_allocator* allocator,
                                                            zyl_http_headers* headers,
                                                            zyl_http_version version) {
  return NewMessageWithPart(allocator, headers, version, true);
}

zyl_http_message* zyl_http_message_new_response(zyl_allocator* allocator) {
  return NewMessageWithPart(allocator, nullptr, ZYL_HTTP_VERSION_1_1, false);
}

zyl_http_message* zyl_http_message_new_response_with_version(zyl_allocator* allocator,
                                                             zyl_http_headers* headers,
                                                             zyl_http_version version) {
  return NewMessageWithPart(allocator, headers, version, false);
}

zyl_http_message* zyl_http_message_acquire(zyl_http_message* message) {
  if (message != nullptr) zyl_ref_count_acquire(&message->ref_count);
  return message;
}

// Returns null in every case, so a caller can drop its reference and clear its pointer in one
// assignment.
zyl_http_message* zyl_http_message_release(zyl_http_message* message) {
  if (message != nullptr) zyl_ref_count_release(&message->ref_count);
  return nullptr;
}

// Gives up one reference only; the message lives on while others hold it.
zyl_http_message* zyl_http_message_destroy(zyl_http_message* message) {
  return zyl_http_message_release(message);
}

zyl_http_version zyl_http_message_get_protocol_version(const zyl_http_message* message) {
  return message->version;
}

bool zyl_http_message_is_request(const zyl_http_message* message) {
  return message->request_part != nullptr;
}

bool zyl_http_message_is_response(const zyl_http_message* message) {
  return message->response_part != nullptr;
}

// No reference is added, so a caller that needs the headers for longer than the message must
// acquire them itself.
zyl_http_headers* zyl_http_message_get_headers(const zyl_http_message* message) {
  return message->headers;
}

int zyl_http_message_add_header(zyl_http_message* message, zyl_http_header header) {
  return zyl_http_headers_add_header(message->headers, &header);
}

// With "a" present, adding ":method", ":path" and "b" gives ":path", ":method", "a", "b": two in
// front, one appended. If a fourth entry then fails, two are erased from index 0 and one from the
// end, which leaves "a".
int zyl_http_message_add_header_array(zyl_http_message* message, const zyl_http_header* headers,
                                      size_t num_headers) {
  // New entries go to index 0 or to the end, so the old ones stay one run between the ones this
  // call put in front and the ones it appended.
  size_t added_in_front = 0;
  size_t appended = 0;
  for (size_t i = 0; i < num_headers; ++i) {
    const size_t count = zyl_http_headers_count(message->headers);
    zyl_http_header last = {};
    if (count > 0) zyl_http_headers_get_index(message->headers, count - 1, &last);
    // HTTP/2 requires pseudo-headers ahead of regular fields. When the last entry is itself a
    // pseudo-header, appending keeps that order, so the front is used only otherwise.
    const bool front = zyl_http_is_pseudo_header_name(headers[i].name) &&
                       !(count > 0 && zyl_http_is_pseudo_header_name(last.name));
    if (zyl_http_headers_insert_header(message->headers, &headers[i], front) == 0) {
      ++(front ? added_in_front : appended);
      continue;
    }
    // Saved because the erase calls below may set an error of their own.
    const int error = zyl_last_error();
    for (; added_in_front > 0; --added_in_front) zyl_http_headers_erase_index(message->headers, 0);
    for (; appended > 0; --appended) {
      zyl_http_headers_erase_index(message->headers, zyl_http_headers_count(message->headers) - 1);
    }
    return zyl_raise_error(error);
  }
  return 0;
}

size_t zyl_http_message_get_header_count(const zyl_http_message* message) {
  return zyl_http_headers_count(message->headers);
}

int zyl_http_message_get_header(const zyl_http_message* message, zyl_http_header* out_header,
                                size_t index) {
  return zyl_http_headers_get_index(message->headers, index, out_header);
}

int zyl_http_message_get_request_method(const zyl_http_message* message,
                                        zyl_byte_cursor* out_method) {
  return GetRequestPart(message, message->request_data.method, zyl_http_header_method,
                        out_method);
}

int zyl_http_message_get_request_path(const zyl_http_message* message, zyl_byte_cursor* out_path) {
  return GetRequestPart(message, message->request_data.path, zyl_http_header_path, out_path);
}

int zyl_http_message_set_request_method(zyl_http_message* message, zyl_byte_cursor method) {
  return SetRequestPart(message, &message->request_data.method, zyl_http_header_method, method);
}

int zyl_http_message_set_request_path(zyl_http_message* message, zyl_byte_cursor path) {
  return SetRequestPart(message, &message->request_data.path, zyl_http_header_path, path);
}

int zyl_http_message_get_response_status(const zyl_http_message* message, int* out_status_code) {
  *out_status_code = -1;
  if (message->response_part == nullptr) {
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  switch (message->version) {
    case ZYL_HTTP_VERSION_1_1:
      if (message->response_status == -1) {
        return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
      }
      *out_status_code = message->response_status;
      return 0;
    case ZYL_HTTP_VERSION_2: {
      zyl_byte_cursor text;
      if (zyl_http_headers_get(message->headers, zyl_http_header_status, &text) != 0) return -1;
      uint64_t status = 0;
      if (zyl_byte_cursor_parse_u64(text, &status) != 0) return -1;
      // Checked before the cast narrows the value: 4294967496 would otherwise come out as 200.
      if (status > INT32_MAX) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
      *out_status_code = static_cast<int>(status);
      return 0;
    }
    default:
      return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
  }
}

int zyl_http_message_set_response_status(zyl_http_message* message, int status_code) {
  if (message->response_part == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  // The upper bound keeps the status to three digits, and refusing negatives keeps -1 free to mean
  // "not set".
  if (status_code < 0 || status_code > 999) {
    return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_STATUS_CODE);
  }
  switch (message->version) {
    case ZYL_HTTP_VERSION_1_1:
      message->response_status = status_code;
      return 0;
    case ZYL_HTTP_VERSION_2: {
      // Room for three digits and the terminating zero. Padding turns 7 into "007".
      char digits[4];
      std::snprintf(digits, sizeof(digits), "%03d", status_code);
      return zyl_http_headers_set(message->headers, zyl_http_header_status,
                                  zyl_byte_cursor_from_c_str(digits));
    }
    default:
      return zyl_raise_error(ZYL_ERROR_UNIMPLEMENTED);
  }
}

// The message takes its own reference, so the caller still has to release the one it holds.
void zyl_http_message_set_body_stream(zyl_http_message* message, zyl_input_stream* body_stream) {
  // Acquired first, so setting the stream already held keeps it alive.
  zyl_input_stream_acquire(body_stream);
  zyl_input_stream_release(message->body_stream);
  message->body_stream = body_stream;
}

// Borrowed: setting another stream or destroying the message may end its life.
zyl_input_stream* zyl_http_message_get_body_stream(const zyl_http_message* message) {
  return message->body_stream;
}

}  // extern "C"
