/*
 * Keeps an ordered, reference-counted list of headers in which names may repeat and compare
 * without regard to case. Adding goes through one insert function that copies name and value into
 * a block owned by the entry; erasing frees that block and closes the gap. Pseudo-headers are
 * steered to the front so that they stay ahead of regular ones. Cursors handed out by the getters
 * point into the entries' blocks and last only as long as the entry does.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/ref_count.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

#include <cstring>

struct zyl_http_headers {
  // Used for the list, the blocks and this structure itself, so it must outlive the last
  // reference.
  zyl_allocator* allocator;
  // zyl_http_header; each entry owns one block holding its name and then its value, which its
  // name cursor starts.
  zyl_array_list entries;
  zyl_ref_count ref_count;
};

namespace {

constexpr size_t kInitialHeaderRoom = 16;

// Called by the reference count on the last release. Freeing the name pointer frees the value too,
// as both share a block; the structure goes last because its allocator is needed until then.
void DestroyHeaderList(void* object) {
  auto* headers = static_cast<zyl_http_headers*>(object);
  for (size_t i = 0; i < zyl_array_list_length(&headers->entries); ++i) {
    zyl_http_header header;
    zyl_array_list_get_at(&headers->entries, &header, i);
    zyl_mem_release(headers->allocator, header.name.ptr);
  }
  zyl_array_list_clean_up(&headers->entries);
  zyl_mem_release(headers->allocator, headers);
}

// Points into the list's own storage, so the result is good only until the list is next changed.
// The index must be below the count.
zyl_http_header* HeaderAt(const zyl_http_headers* headers, size_t index) {
  void* item = nullptr;
  zyl_array_list_get_at_ptr(&headers->entries, &item, index);
  return static_cast<zyl_http_header*>(item);
}

bool LastIsPseudoHeader(const zyl_http_headers* headers) {
  const size_t count = zyl_array_list_length(&headers->entries);
  return count > 0 && zyl_http_is_pseudo_header_name(HeaderAt(headers, count - 1)->name);
}

// Moves the last entry to index 0, the others up one place.
void RotateLastToFront(zyl_http_headers* headers) {
  const size_t count = zyl_array_list_length(&headers->entries);
  // With zero or one entry there is nothing to move, and returning here also keeps count - 1 from
  // wrapping around.
  if (count < 2) return;
  auto* items = static_cast<zyl_http_header*>(headers->entries.data);
  const zyl_http_header last = items[count - 1];
  // The ranges overlap, so memmove is required. For [a, b, c] two entries move up one place and c
  // is then written to index 0, giving [c, a, b]. Only the cursors move; the text blocks stay
  // where they are.
  std::memmove(items + 1, items, (count - 1) * sizeof(zyl_http_header));
  items[0] = last;
}

}  // namespace

extern "C" {

zyl_http_headers* zyl_http_headers_new(zyl_allocator* allocator) {
  auto* headers =
      static_cast<zyl_http_headers*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_http_headers)));
  if (headers == nullptr) return nullptr;
  headers->allocator = allocator;
  zyl_ref_count_init(&headers->ref_count, headers, DestroyHeaderList);
  if (zyl_array_list_init_dynamic(&headers->entries, allocator, kInitialHeaderRoom,
                                  sizeof(zyl_http_header)) != 0) {
    // Frees the memory directly, because the destroy function would walk a list that was never set
    // up.
    zyl_mem_release(allocator, headers);
    return nullptr;
  }
  return headers;
}

void zyl_http_headers_acquire(zyl_http_headers* headers) {
  zyl_ref_count_acquire(&headers->ref_count);
}

// Accepts null, unlike acquire.
void zyl_http_headers_release(zyl_http_headers* headers) {
  if (headers != nullptr) zyl_ref_count_release(&headers->ref_count);
}

size_t zyl_http_headers_count(const zyl_http_headers* headers) {
  return zyl_array_list_length(&headers->entries);
}

int zyl_http_headers_get_index(const zyl_http_headers* headers, size_t index,
                               zyl_http_header* out_header) {
  *out_header = zyl_http_header{};
  return zyl_array_list_get_at(&headers->entries, out_header, index);
}

// The first match wins when a name occurs more than once. On a miss the output is an empty cursor
// and the error is raised.
int zyl_http_headers_get(const zyl_http_headers* headers, zyl_byte_cursor name,
                         zyl_byte_cursor* out_value) {
  *out_value = zyl_byte_cursor{};
  for (size_t i = 0; i < zyl_http_headers_count(headers); ++i) {
    const zyl_http_header* header = HeaderAt(headers, i);
    if (zyl_byte_cursor_eq_ignore_case(&header->name, &name)) {
      *out_value = header->value;
      return 0;
    }
  }
  return zyl_raise_error(ZYL_ERROR_HTTP_HEADER_NOT_FOUND);
}

int zyl_http_headers_insert_header(zyl_http_headers* headers, const zyl_http_header* header,
                                   bool front) {
  // An empty name is refused, which also means the block below is at least one byte long.
  if (header->name.len == 0) return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_HEADER_NAME);
  // Trimmed before the size is worked out. Name "host" with value " a.com " takes 4 + 5 = 9 bytes,
  // with the value starting at offset 4.
  const zyl_byte_cursor value = zyl_http_trim_whitespace(header->value);
  size_t size = 0;
  if (zyl_add_size_checked(header->name.len, value.len, &size) != 0) return -1;
  auto* block = static_cast<uint8_t*>(zyl_mem_acquire(headers->allocator, size));
  if (block == nullptr) return -1;
  std::memcpy(block, header->name.ptr, header->name.len);
  // An empty value is allowed and may come with a null pointer, which must not be passed to
  // memcpy.
  if (value.len > 0) std::memcpy(block + header->name.len, value.ptr, value.len);
  const zyl_http_header stored = {zyl_byte_cursor_from_array(block, header->name.len),
                                  zyl_byte_cursor_from_array(block + header->name.len, value.len),
                                  header->compression};
  // Appending first keeps the one step that can fail ahead of the reordering, so a failure leaves
  // the list as it was and only the new block has to be freed.
  if (zyl_array_list_push_back(&headers->entries, &stored) != 0) {
    zyl_mem_release(headers->allocator, block);
    return -1;
  }
  if (front) RotateLastToFront(headers);
  return 0;
}

int zyl_http_headers_add_header(zyl_http_headers* headers, const zyl_http_header* header) {
  // A pseudo-header goes to the front only if the last entry is not one. While the list holds
  // nothing but pseudo-headers they are appended and keep their order; after a regular header, a
  // further one lands at index 0.
  const bool front = zyl_http_is_pseudo_header_name(header->name) && !LastIsPseudoHeader(headers);
  return zyl_http_headers_insert_header(headers, header, front);
}

int zyl_http_headers_add(zyl_http_headers* headers, zyl_byte_cursor name, zyl_byte_cursor value) {
  const zyl_http_header header = {name, value, ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  return zyl_http_headers_add_header(headers, &header);
}

// Adds the new entry before removing the old ones, so if the insert fails the old values are still
// there.
int zyl_http_headers_set(zyl_http_headers* headers, zyl_byte_cursor name, zyl_byte_cursor value) {
  const size_t old_count = zyl_http_headers_count(headers);
  const bool front = zyl_http_is_pseudo_header_name(name);
  const zyl_http_header header = {name, value, ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  if (zyl_http_headers_insert_header(headers, &header, front) != 0) return -1;
  // The new entry must escape the erase. For [a, x, x], setting x appends at index 3 and erases in
  // 0 to 3, leaving [a, x]. A pseudo-header sits at index 0, so the old entries are those from 1
  // up.
  const size_t first_old = front ? 1 : 0;
  // Nothing of that name among the old entries is fine too.
  zyl_http_headers_erase_from(headers, name, first_old, first_old + old_count);
  return 0;
}

// Erases all matches from first_index up to, but not including, end_index. An end beyond the list
// is cut to its length, and an empty range reports the name as not found.
int zyl_http_headers_erase_from(zyl_http_headers* headers, zyl_byte_cursor name,
                                size_t first_index, size_t end_index) {
  bool erased = false;
  const size_t count = zyl_http_headers_count(headers);
  if (end_index > count) end_index = count;
  // Walks backwards because an erase shifts only later entries, which have been visited already.
  for (size_t i = end_index; i > first_index; --i) {
    if (zyl_byte_cursor_eq_ignore_case(&HeaderAt(headers, i - 1)->name, &name)) {
      zyl_http_headers_erase_index(headers, i - 1);
      erased = true;
    }
  }
  return erased ? 0 : zyl_raise_error(ZYL_ERROR_HTTP_HEADER_NOT_FOUND);
}

int zyl_http_headers_erase(zyl_http_headers* headers, zyl_byte_cursor name) {
  return zyl_http_headers_erase_from(headers, name, 0, zyl_http_headers_count(headers));
}

int zyl_http_headers_erase_index(zyl_http_headers* headers, size_t index) {
  const size_t count = zyl_http_headers_count(headers);
  if (index >= count) return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
  auto* items = static_cast<zyl_http_header*>(headers->entries.data);
  zyl_mem_release(headers->allocator, items[index].name.ptr);
  // Closes the gap: erasing index 1 of 4 moves 4 - 1 - 1 = 2 entries down. The last slot then
  // holds a duplicate, which the pop drops without freeing its block, since the moved entry still
  // uses it.
  std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(zyl_http_header));
  zyl_array_list_pop_back(&headers->entries);
  return 0;
}

}  // extern "C"
