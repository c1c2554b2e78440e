/*
 * Holds HPACK's predefined header entries and finds the index of an entry from its name, with or
 * without its value. zyl_hpack_static_table_init turns the C strings into cursors, then fills two
 * hash tables whose keys point into this file's static arrays and whose values are the indices
 * themselves. It has to run before the look-ups, and they must stop before
 * zyl_hpack_static_table_clean_up. Nothing here takes a lock, so set-up and clean-up must not
 * overlap with look-ups on other threads.
 */
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/http/hpack.h>
#include "hpack_static_table.h"

// The static table every header block shares, with its two process-wide look-ups: by name and
// value, and by name alone (a name listed several times maps to its lowest index).

namespace {

struct HpackStaticEntry {
  const char* name;
  const char* value;
};

// The position is the index sent on the wire, so the order is fixed by the protocol. Slot 0 is a
// filler, since real indices start at 1 and 0 means not found.
const HpackStaticEntry kHpackStaticEntries[ZYL_HPACK_STATIC_TABLE_LAST_INDEX + 1] = {
    {"", ""},
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
};

// The name-and-value table's keys point in here, so the entries must not change while that table
// is in use.
zyl_http_header hpack_static_headers[ZYL_HPACK_STATIC_TABLE_LAST_INDEX + 1];
// A separate array because the name table is keyed by cursor, which lets a bare name be looked up
// without building a header around it.
zyl_byte_cursor hpack_static_names[ZYL_HPACK_STATIC_TABLE_LAST_INDEX + 1];
zyl_hash_table hpack_static_name_and_value_table;
zyl_hash_table hpack_static_name_table;

bool HpackCursorPtrEq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(static_cast<const zyl_byte_cursor*>(a),
                            static_cast<const zyl_byte_cursor*>(b));
}

// The index travels in the pointer value itself, so there is nothing to allocate or free. The
// result must never be dereferenced; the find functions cast it back.
void* HpackIndexAsValue(size_t index) { return reinterpret_cast<void*>(index); }

}  // namespace

extern "C" {

// Has to cover the same fields as zyl_hpack_header_name_and_value_eq, since equal keys must hash
// alike. Both leave out compression, so a header matches whatever its hint.
uint64_t zyl_hpack_hash_header_name_and_value(const void* header) {
  const auto* entry = static_cast<const zyl_http_header*>(header);
  return zyl_hash_combine(zyl_hash_byte_cursor_ptr(&entry->name),
                          zyl_hash_byte_cursor_ptr(&entry->value));
}

bool zyl_hpack_header_name_and_value_eq(const void* a, const void* b) {
  const auto* left = static_cast<const zyl_http_header*>(a);
  const auto* right = static_cast<const zyl_http_header*>(b);
  return zyl_byte_cursor_eq(&left->name, &right->name) &&
         zyl_byte_cursor_eq(&left->value, &right->value);
}

// Expects a pointer to a whole header, whereas the static name table hashes a pointer to a cursor;
// the two kinds of key cannot be mixed in one table.
uint64_t zyl_hpack_hash_header_name(const void* header) {
  return zyl_hash_byte_cursor_ptr(&static_cast<const zyl_http_header*>(header)->name);
}

bool zyl_hpack_header_name_eq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(&static_cast<const zyl_http_header*>(a)->name,
                            &static_cast<const zyl_http_header*>(b)->name);
}

void zyl_hpack_static_table_init(zyl_allocator* allocator) {
  // Includes slot 0, so that index 0 yields an empty header; the second loop stops before it, so
  // no look-up can return it as a match.
  for (size_t i = 0; i <= ZYL_HPACK_STATIC_TABLE_LAST_INDEX; ++i) {
    hpack_static_headers[i] = {zyl_byte_cursor_from_c_str(kHpackStaticEntries[i].name),
                               zyl_byte_cursor_from_c_str(kHpackStaticEntries[i].value),
                               ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
    hpack_static_names[i] = hpack_static_headers[i].name;
  }
  int result = zyl_hash_table_init(&hpack_static_name_and_value_table, allocator,
                                   ZYL_HPACK_STATIC_TABLE_LAST_INDEX,
                                   zyl_hpack_hash_header_name_and_value,
                                   zyl_hpack_header_name_and_value_eq, nullptr, nullptr);
  ZYL_FATAL_ASSERT_TEXT(result == 0, "ZYL_OP_SUCCESS == result");
  result = zyl_hash_table_init(&hpack_static_name_table, allocator,
                               ZYL_HPACK_STATIC_TABLE_LAST_INDEX, zyl_hash_byte_cursor_ptr,
                               HpackCursorPtrEq, nullptr, nullptr);
  ZYL_FATAL_ASSERT_TEXT(result == 0, "ZYL_OP_SUCCESS == result");
  // From the top down, so a repeated name keeps its lowest index.
  for (size_t i = ZYL_HPACK_STATIC_TABLE_LAST_INDEX; i > 0; --i) {
    result = zyl_hash_table_put(&hpack_static_name_and_value_table, &hpack_static_headers[i],
                                HpackIndexAsValue(i), nullptr);
    ZYL_FATAL_ASSERT_TEXT(result == 0, "ZYL_OP_SUCCESS == result");
    // The name :method is put with 3 and then again with 2, so a search by name returns 2.
    result = zyl_hash_table_put(&hpack_static_name_table, &hpack_static_names[i],
                                HpackIndexAsValue(i), nullptr);
    ZYL_FATAL_ASSERT_TEXT(result == 0, "ZYL_OP_SUCCESS == result");
  }
}

// Releases only the hash tables, as their keys and values own no memory. Another init is needed
// before the next look-up.
void zyl_hpack_static_table_clean_up(void) {
  zyl_hash_table_clean_up(&hpack_static_name_and_value_table);
  zyl_hash_table_clean_up(&hpack_static_name_table);
}

// The caller must keep index within the table. The result points to static storage and is not to
// be freed.
const zyl_http_header* zyl_hpack_static_header(size_t index) {
  return &hpack_static_headers[index];
}

// Both parts must match: :status with 200 gives 8, while :status with 201 gives 0 although the
// name is listed.
size_t zyl_hpack_static_find_name_and_value(const zyl_http_header* header) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&hpack_static_name_and_value_table, header, &element);
  return element != nullptr ? reinterpret_cast<size_t>(element->value) : 0;
}

// Returns the lowest index for the name, whatever value that entry has: :status gives 8.
size_t zyl_hpack_static_find_name(zyl_byte_cursor name) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&hpack_static_name_table, &name, &element);
  return element != nullptr ? reinterpret_cast<size_t>(element->value) : 0;
}

}  // extern "C"
