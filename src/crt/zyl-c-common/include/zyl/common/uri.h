#pragma once
// A URI split into views over its own copy of the text, and built from parts. The parser is lax:
// it checks only what it needs to find the parts; a "#" fragment stays in the path or query.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_array_list;

struct zyl_uri {
  size_t self_size;
  struct zyl_allocator* allocator;
  struct zyl_byte_buf uri_str;
  struct zyl_byte_cursor scheme;
  struct zyl_byte_cursor authority;
  struct zyl_byte_cursor userinfo;
  struct zyl_byte_cursor user;
  struct zyl_byte_cursor password;
  struct zyl_byte_cursor host_name;  // brackets kept for IPv6 literals
  uint16_t port;                     // 0 when absent
  struct zyl_byte_cursor path;
  struct zyl_byte_cursor query_string;  // without the "?"
  struct zyl_byte_cursor path_and_query;
};

struct zyl_uri_param {
  struct zyl_byte_cursor key;
  struct zyl_byte_cursor value;
};

struct zyl_uri_builder_options {
  struct zyl_byte_cursor scheme;
  struct zyl_byte_cursor path;
  struct zyl_byte_cursor host_name;
  uint16_t port;                        // 0 for none
  struct zyl_array_list* query_params;  // of zyl_uri_param, may be null
  struct zyl_byte_cursor query_string;
};

ZYL_EXTERN_C_BEGIN

// ZYL_ERROR_MALFORMED_INPUT_STRING (record zeroed) when the parts cannot be found.
int zyl_uri_init_parse(struct zyl_uri* uri, struct zyl_allocator* allocator,
                       const struct zyl_byte_cursor* uri_str);
// Joins the parts without encoding them, then parses the result. A query string together with
// a parameter list raises ZYL_ERROR_INVALID_ARGUMENT.
int zyl_uri_init_from_builder_options(struct zyl_uri* uri, struct zyl_allocator* allocator,
                                      struct zyl_uri_builder_options* options);
void zyl_uri_clean_up(struct zyl_uri* uri);

const struct zyl_byte_cursor* zyl_uri_host_name(const struct zyl_uri* uri);
const struct zyl_byte_cursor* zyl_uri_path(const struct zyl_uri* uri);
const struct zyl_byte_cursor* zyl_uri_query_string(const struct zyl_uri* uri);

// A zeroed param asks for the first; empty "&" pieces are skipped; a piece without "=" is all key.
bool zyl_uri_query_string_next_param(const struct zyl_uri* uri, struct zyl_uri_param* param);
// Appends every parameter to a list of zyl_uri_param.
int zyl_uri_query_string_params(const struct zyl_uri* uri, struct zyl_array_list* out_params);

// Letters, digits and "-._~" stay (and "/" for paths); every other byte becomes %XX.
int zyl_byte_buf_append_encoding_uri_path(struct zyl_byte_buf* buffer,
                                          const struct zyl_byte_cursor* cursor);
int zyl_byte_buf_append_encoding_uri_param(struct zyl_byte_buf* buffer,
                                           const struct zyl_byte_cursor* cursor);
// "%" must be followed by two hexadecimal digits (ZYL_ERROR_MALFORMED_INPUT_STRING otherwise,
// the bytes decoded so far staying); "+" is not a space.
int zyl_byte_buf_append_decoding_uri(struct zyl_byte_buf* buffer,
                                     const struct zyl_byte_cursor* cursor);

ZYL_EXTERN_C_END
