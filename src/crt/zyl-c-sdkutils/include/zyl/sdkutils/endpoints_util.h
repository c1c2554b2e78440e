#pragma once
// Text tests and helpers of the endpoint rule engine's standard functions.

#include <stdbool.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;

ZYL_EXTERN_C_BEGIN

// Four dot-separated decimal fields of one to three digits, each at most 255, nothing else.
bool zyl_is_ipv4(struct zyl_byte_cursor host);
// A full or compressed IPv6 address of hexadecimal groups, with an optional zone after "%"
// ("%25" and at least one more character when bracketed). With `is_uri_encoded` the text must
// be in brackets.
bool zyl_is_ipv6(struct zyl_byte_cursor host, bool is_uri_encoded);
// A DNS label of letters, digits and "-" (at most 63 characters, beginning and ending with a
// letter or digit); with `allow_subdomains` several such labels joined by ".".
bool zyl_is_valid_host_label(struct zyl_byte_cursor label, bool allow_subdomains);

// The path with a "/" in front and at the end ("/" for an empty path), into a new buffer.
int zyl_endpoints_normalize_path(struct zyl_allocator* allocator, struct zyl_byte_cursor path,
                                 struct zyl_byte_buf* out_normalized_path);

ZYL_EXTERN_C_END
