#pragma once
// A small DER coder: SEQUENCEs and unsigned INTEGERs out; a whole document in, walked in document
// order (a container is followed by its children).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

enum zyl_der_type {
  ZYL_DER_BOOLEAN = 0x01,
  ZYL_DER_INTEGER = 0x02,
  ZYL_DER_BIT_STRING = 0x03,
  ZYL_DER_OCTET_STRING = 0x04,
  ZYL_DER_NULL = 0x05,
  ZYL_DER_OBJECT_IDENTIFIER = 0x06,
  ZYL_DER_UTF8_STRING = 0x0C,
  ZYL_DER_PRINTABLE_STRING = 0x13,
  ZYL_DER_IA5_STRING = 0x16,
  ZYL_DER_BMP_STRING = 0x1E,
  ZYL_DER_SEQUENCE = 0x30,
  ZYL_DER_SET = 0x31,
};

struct zyl_allocator;
struct zyl_der_encoder;
struct zyl_der_decoder;

ZYL_EXTERN_C_BEGIN

// Every write must fit the capacity (ZYL_ERROR_INVALID_BUFFER_SIZE).
struct zyl_der_encoder* zyl_der_encoder_new(struct zyl_allocator* allocator, size_t capacity);
void zyl_der_encoder_destroy(struct zyl_der_encoder* encoder);
int zyl_der_encoder_begin_sequence(struct zyl_der_encoder* encoder);
// ZYL_ERROR_LIST_EMPTY with no open container.
int zyl_der_encoder_end_sequence(struct zyl_der_encoder* encoder);
// A 0x00 is added when the first byte has its high bit set.
int zyl_der_encoder_write_unsigned_integer(struct zyl_der_encoder* encoder,
                                           struct zyl_byte_cursor integer);
// ZYL_ERROR_INVALID_STATE while empty or while a container is open.
int zyl_der_encoder_get_contents(struct zyl_der_encoder* encoder, struct zyl_byte_cursor* contents);

// Parses the whole input (nesting up to 15 containers); null on malformed input.
struct zyl_der_decoder* zyl_der_decoder_new(struct zyl_allocator* allocator,
                                            struct zyl_byte_cursor input);
void zyl_der_decoder_destroy(struct zyl_der_decoder* decoder);
bool zyl_der_decoder_next(struct zyl_der_decoder* decoder);
// The accessors need a current element (zyl_der_decoder_next returned true).
enum zyl_der_type zyl_der_decoder_tlv_type(struct zyl_der_decoder* decoder);
uint32_t zyl_der_decoder_tlv_length(struct zyl_der_decoder* decoder);
// Direct children of a container.
uint32_t zyl_der_decoder_tlv_count(struct zyl_der_decoder* decoder);
// An INTEGER's value without its leading zero; ZYL_ERROR_CAL_MISMATCHED_DER_TYPE otherwise.
int zyl_der_decoder_tlv_unsigned_integer(struct zyl_der_decoder* decoder,
                                         struct zyl_byte_cursor* out);

ZYL_EXTERN_C_END
