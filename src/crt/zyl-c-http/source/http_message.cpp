#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <cstring>

struct zyl_http_message {
  zyl_allocator* allocator;
  zyl_ref_count ref_count;
  // zyl_http_header; each entry owns one block holding its name and then its value, which its
  // name cursor starts.
  zyl_array_list headers;
  zyl_input_stream* body_stream;
  zyl_string* method;
  zyl_string* path;
};

namespace {

constexpr size_t kInitialHeaderRoom = 16;

bool IsBlank(uint8_t value) { return value == ' ' || value == '\t'; }

void DestroyMessage(void* object) {
  auto* message = static_cast<zyl_http_message*>(object);
  for (size_t i = 0; i < zyl_array_list_length(&message->headers); ++i) {
    zyl_http_header header;
    zyl_array_list_get_at(&message->headers, &header, i);
    zyl_mem_release(message->allocator, header.name.ptr);
  }
  zyl_array_list_clean_up(&message->headers);
  zyl_input_stream_release(message->body_stream);
  zyl_string_destroy(message->method);
  zyl_string_destroy(message->path);
  zyl_mem_release(message->allocator, message);
}

int GetPart(const zyl_string* part, zyl_byte_cursor* out) {
  *out = zyl_byte_cursor{};
  if (part == nullptr) return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  *out = zyl_byte_cursor_from_string(part);
  return 0;
}

int SetPart(zyl_allocator* allocator, zyl_string** part, zyl_byte_cursor value) {
  zyl_string* copy = nullptr;
  if (value.len > 0) {
    copy = zyl_string_new_from_cursor(allocator, &value);
    if (copy == nullptr) return -1;
  }
  zyl_string_destroy(*part);
  *part = copy;
  return 0;
}

}  // namespace

extern "C" {

zyl_http_message* zyl_http_message_new_request(zyl_allocator* allocator) {
  auto* message =
      static_cast<zyl_http_message*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_http_message)));
  if (message == nullptr) return nullptr;
  message->allocator = allocator;
  zyl_ref_count_init(&message->ref_count, message, DestroyMessage);
  if (zyl_array_list_init_dynamic(&message->headers, allocator, kInitialHeaderRoom,
                                  sizeof(zyl_http_header)) != 0) {
    zyl_mem_release(allocator, message);
    return nullptr;
  }
  return message;
}

zyl_http_message* zyl_http_message_acquire(zyl_http_message* message) {
  if (message != nullptr) zyl_ref_count_acquire(&message->ref_count);
  return message;
}

zyl_http_message* zyl_http_message_release(zyl_http_message* message) {
  if (message != nullptr) zyl_ref_count_release(&message->ref_count);
  return nullptr;
}

int zyl_http_message_add_header(zyl_http_message* message, zyl_http_header header) {
  if (header.name.len == 0) return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_HEADER_NAME);
  const zyl_byte_cursor value = zyl_byte_cursor_trim_pred(&header.value, IsBlank);
  size_t size = 0;
  if (zyl_add_size_checked(header.name.len, value.len, &size) != 0) return -1;
  auto* block = static_cast<uint8_t*>(zyl_mem_acquire(message->allocator, size));
  if (block == nullptr) return -1;
  std::memcpy(block, header.name.ptr, header.name.len);
  if (value.len > 0) std::memcpy(block + header.name.len, value.ptr, value.len);
  zyl_http_header stored = {zyl_byte_cursor_from_array(block, header.name.len),
                            zyl_byte_cursor_from_array(block + header.name.len, value.len),
                            header.compression};
  if (zyl_array_list_push_back(&message->headers, &stored) != 0) {
    zyl_mem_release(message->allocator, block);
    return -1;
  }
  return 0;
}

size_t zyl_http_message_get_header_count(const zyl_http_message* message) {
  return zyl_array_list_length(&message->headers);
}

int zyl_http_message_get_header(const zyl_http_message* message, zyl_http_header* out_header,
                                size_t index) {
  *out_header = zyl_http_header{};
  return zyl_array_list_get_at(&message->headers, out_header, index);
}

int zyl_http_message_get_request_method(const zyl_http_message* message,
                                        zyl_byte_cursor* out_method) {
  return GetPart(message->method, out_method);
}

int zyl_http_message_get_request_path(const zyl_http_message* message, zyl_byte_cursor* out_path) {
  return GetPart(message->path, out_path);
}

int zyl_http_message_set_request_method(zyl_http_message* message, zyl_byte_cursor method) {
  return SetPart(message->allocator, &message->method, method);
}

int zyl_http_message_set_request_path(zyl_http_message* message, zyl_byte_cursor path) {
  return SetPart(message->allocator, &message->path, path);
}

void zyl_http_message_set_body_stream(zyl_http_message* message, zyl_input_stream* body_stream) {
  // Acquired first, so setting the stream already held keeps it alive.
  zyl_input_stream_acquire(body_stream);
  zyl_input_stream_release(message->body_stream);
  message->body_stream = body_stream;
}

zyl_input_stream* zyl_http_message_get_body_stream(const zyl_http_message* message) {
  return message->body_stream;
}

}  // extern "C"
