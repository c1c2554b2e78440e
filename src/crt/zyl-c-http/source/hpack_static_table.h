#pragma once
// Inside the library: the static table's entries and look-ups, and the hash and equality of
// header entries that the dynamic table's reverse look-ups share with it.

#include <stddef.h>
#include <stdint.h>

#include <zyl/http/request_response.h>

extern "C" {

uint64_t zyl_hpack_hash_header_name_and_value(const void* header);
bool zyl_hpack_header_name_and_value_eq(const void* a, const void* b);
uint64_t zyl_hpack_hash_header_name(const void* header);
bool zyl_hpack_header_name_eq(const void* a, const void* b);

// Index 1 to ZYL_HPACK_STATIC_TABLE_LAST_INDEX.
const struct zyl_http_header* zyl_hpack_static_header(size_t index);
// 0 when absent.
size_t zyl_hpack_static_find_name_and_value(const struct zyl_http_header* header);
size_t zyl_hpack_static_find_name(struct zyl_byte_cursor name);

}
