#pragma once
// Header compression for HTTP/2 connections: the shared static table, a dynamic table per
// direction with reverse look-ups, the encoder that turns a header list into a header block and
// the resumable decoder that turns block bytes back into fields one at a time. Names compare
// case-sensitively. A context, encoder or decoder belongs to one connection thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/hash_table.h>
#include <zyl/compression/huffman.h>
#include <zyl/http/request_response.h>

struct zyl_allocator;

// Entries of the static table; dynamic indices start after it.
#define ZYL_HPACK_STATIC_TABLE_LAST_INDEX 61
// The largest dynamic table a context accepts.
#define ZYL_HPACK_MAX_DYNAMIC_TABLE_SIZE 0x1000000

struct zyl_hpack_context {
  struct zyl_allocator* allocator;
  uint32_t log_subject;
  const void* log_id;
  // Circular; each stored entry owns one block holding its name and then its value.
  struct zyl_http_header* entries;
  size_t capacity;
  size_t count;
  size_t head;  // slot of the newest entry
  size_t size;  // sum of name + value + 32 over the entries
  size_t max_size;
  struct zyl_hash_table reverse_lookup;            // entry (name and value) -> slot
  struct zyl_hash_table reverse_lookup_name_only;  // entry (name) -> slot
};

enum zyl_hpack_huffman_mode {
  ZYL_HPACK_HUFFMAN_SMALLEST = 0,
  ZYL_HPACK_HUFFMAN_NEVER = 1,
  ZYL_HPACK_HUFFMAN_ALWAYS = 2,
};

struct zyl_hpack_encoder {
  const void* log_id;
  struct zyl_huffman_encoder huffman_encoder;
  enum zyl_hpack_huffman_mode huffman_mode;
  struct zyl_hpack_context context;
  struct {
    size_t latest_value;
    size_t smallest_value;
    bool pending;
  } dynamic_table_size_update;
};

enum zyl_hpack_decode_type {
  ZYL_HPACK_DECODE_ONGOING = 0,
  ZYL_HPACK_DECODE_HEADER_FIELD = 1,
  ZYL_HPACK_DECODE_TABLE_SIZE_UPDATE = 2,
};

struct zyl_hpack_decode_result {
  enum zyl_hpack_decode_type type;
  union {
    struct zyl_http_header header_field;  // valid until the next decode call
    size_t dynamic_table_resize;
  } data;
};

enum zyl_hpack_decoder_entry_state {
  ZYL_HPACK_ENTRY_STATE_INIT = 0,
  ZYL_HPACK_ENTRY_STATE_INDEXED = 1,
  ZYL_HPACK_ENTRY_STATE_LITERAL_BEGIN = 2,
  ZYL_HPACK_ENTRY_STATE_LITERAL_NAME_STRING = 3,
  ZYL_HPACK_ENTRY_STATE_LITERAL_VALUE_STRING = 4,
  ZYL_HPACK_ENTRY_STATE_DYNAMIC_TABLE_RESIZE = 5,
};

struct zyl_hpack_decoder {
  const void* log_id;
  struct zyl_huffman_decoder huffman_decoder;
  struct zyl_hpack_context context;
  // The largest table size a peer's size update may ask for.
  size_t dynamic_table_protocol_max_size_setting;
  // A field of the current block came out: a size update is refused until the next block.
  bool block_has_fields;
  struct {
    int state;  // 0 start, 1 continuation octets
    uint8_t bit_count;
  } progress_integer;
  struct {
    int state;  // 0 start, 1 length, 2 value
    bool use_huffman;
    size_t length;
  } progress_string;
  struct {
    enum zyl_hpack_decoder_entry_state state;
    union {
      size_t integer;  // INDEXED, DYNAMIC_TABLE_RESIZE
      struct {
        uint8_t prefix_size;
        enum zyl_http_header_compression compression;
        size_t name_index;
        size_t name_length;
      } literal;
    } u;
  } progress_entry;
  struct zyl_byte_buf working_buffer;  // a literal's name, then its value
};

ZYL_EXTERN_C_BEGIN

// The string code of header blocks; process-wide and read-only.
struct zyl_huffman_symbol_coder* zyl_hpack_get_coder(void);
struct zyl_huffman_code zyl_hpack_huffman_encode_symbol(uint8_t symbol, void* userdata);
uint8_t zyl_hpack_huffman_decode_symbol(uint32_t bits, uint8_t* symbol, void* userdata);

// Built and freed by the library's start-up and clean-up.
void zyl_hpack_static_table_init(struct zyl_allocator* allocator);
void zyl_hpack_static_table_clean_up(void);

void zyl_hpack_context_init(struct zyl_hpack_context* context, struct zyl_allocator* allocator,
                            uint32_t log_subject, const void* log_id);
void zyl_hpack_context_clean_up(struct zyl_hpack_context* context);
// The best index for the header (0: none); `found_value` tells a full match from a name match.
size_t zyl_hpack_find_index(const struct zyl_hpack_context* context,
                            const struct zyl_http_header* header, bool search_value,
                            bool* found_value);
// Null with ZYL_ERROR_INVALID_INDEX outside 1 .. 61 + count.
const struct zyl_http_header* zyl_hpack_get_header(const struct zyl_hpack_context* context,
                                                   size_t index);
// An entry larger than the whole table empties it and is not stored (this is not a failure).
int zyl_hpack_insert_header(struct zyl_hpack_context* context,
                            const struct zyl_http_header* header);
// ZYL_ERROR_OVERFLOW_DETECTED above ZYL_HPACK_MAX_DYNAMIC_TABLE_SIZE.
int zyl_hpack_resize_dynamic_table(struct zyl_hpack_context* context, size_t new_max_size);
size_t zyl_hpack_get_dynamic_table_max_size(const struct zyl_hpack_context* context);

void zyl_hpack_encoder_init(struct zyl_hpack_encoder* encoder, struct zyl_allocator* allocator,
                            const void* log_id);
void zyl_hpack_encoder_clean_up(struct zyl_hpack_encoder* encoder);
// Announced at the head of the next header block.
void zyl_hpack_encoder_update_max_table_size(struct zyl_hpack_encoder* encoder,
                                             uint32_t new_max_size);
// The output grows; a failing header leaves it as it was before that header.
int zyl_hpack_encode_header_block(struct zyl_hpack_encoder* encoder,
                                  const struct zyl_http_headers* headers,
                                  struct zyl_byte_buf* output);
int zyl_hpack_encode_integer(size_t integer, uint8_t starting_bits, uint8_t prefix_size,
                             struct zyl_byte_buf* output);
int zyl_hpack_encode_string(struct zyl_hpack_encoder* encoder, struct zyl_byte_cursor to_encode,
                            struct zyl_byte_buf* output);

void zyl_hpack_decoder_init(struct zyl_hpack_decoder* decoder, struct zyl_allocator* allocator,
                            const void* log_id);
void zyl_hpack_decoder_clean_up(struct zyl_hpack_decoder* decoder);
// A new header block starts: size updates are taken again until its first field.
void zyl_hpack_decoder_begin_header_block(struct zyl_hpack_decoder* decoder);
// Consumes input until one entry completes (or the input ends: ONGOING); the next call resumes.
int zyl_hpack_decode(struct zyl_hpack_decoder* decoder, struct zyl_byte_cursor* to_decode,
                     struct zyl_hpack_decode_result* result);
int zyl_hpack_decode_integer(struct zyl_hpack_decoder* decoder, struct zyl_byte_cursor* to_decode,
                             uint8_t prefix_size, size_t* integer, bool* complete);
int zyl_hpack_decode_string(struct zyl_hpack_decoder* decoder, struct zyl_byte_cursor* to_decode,
                            struct zyl_byte_buf* output, bool* complete);

ZYL_EXTERN_C_END
