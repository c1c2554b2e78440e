/*
 * Writes HPACK header blocks into a growable buffer, carrying one encoder's state from block to
 * block. zyl_hpack_encode_header_block first flushes any table size change queued by
 * zyl_hpack_encoder_update_max_table_size, then passes each header to HpackEncodeHeader, which
 * builds on the integer and string encoders. The dynamic table in encoder->context has to change
 * in step with the bytes written, because the peer rebuilds the same table from them. Blocks must
 * therefore reach the peer in the order they were encoded.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/hpack.h>

#include <cstdint>

// Turns a header list into a header block: full matches become indices, the rest literals by
// each field's compression hint, strings Huffman-coded where that is shorter.

namespace {

// The low prefix_size bits of the first byte hold the start of the table index; starting_bits
// marks the form in the bits above.
struct HpackLiteralForm {
  uint8_t starting_bits;
  uint8_t prefix_size;
};

// Subscripted by the header's compression value, so the rows must keep the enum's order. With name
// index 4 the first byte is 0x44, 0x04 or 0x14, from top to bottom.
constexpr HpackLiteralForm kHpackLiteralForms[] = {
    {0x40, 6},  // DEFAULT: with incremental indexing
    {0x00, 4},  // NO_INDEX
    {0x10, 4},  // NEVER_INDEX
};

constexpr uint8_t kHpackIndexedBits = 0x80;
constexpr uint8_t kHpackIndexedPrefix = 7;
constexpr uint8_t kHpackTableSizeUpdateBits = 0x20;
constexpr uint8_t kHpackTableSizeUpdatePrefix = 5;
constexpr uint8_t kHpackHuffmanFlag = 0x80;
constexpr uint8_t kHpackStringPrefix = 7;

// Resizes the local table as well as announcing the size, so later look-ups match what the peer
// will still hold. A size of 4096 overflows the 5-bit prefix and is written as 0x3F 0xE1 0x1F.
int HpackEncodeTableSizeUpdate(zyl_hpack_encoder* encoder, size_t size, zyl_byte_buf* output) {
  if (zyl_hpack_resize_dynamic_table(&encoder->context, size) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p [HPACK]: Dynamic table resize failed, size: %zu",
                   encoder->log_id, size);
    return -1;
  }
  if (zyl_hpack_encode_integer(size, kHpackTableSizeUpdateBits, kHpackTableSizeUpdatePrefix,
                               output) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER,
                   "id=%p [HPACK]: Integer encoding failed for table size update entry, integer: "
                   "%zu",
                   encoder->log_id, size);
    return -1;
  }
  return 0;
}

int HpackEncodeHeader(zyl_hpack_encoder* encoder, const zyl_http_header* header,
                      zyl_byte_buf* output) {
  // The value subscripts kHpackLiteralForms below, so anything outside the enum is refused before
  // a byte is written.
  if (header->compression < ZYL_HTTP_HEADER_COMPRESSION_DEFAULT ||
      header->compression > ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  bool found_value = false;
  const size_t index = zyl_hpack_find_index(&encoder->context, header, true, &found_value);
  // A bare index cannot carry the other two hints, so those fields stay literals even on a full
  // match. The index still serves for the name.
  if (header->compression != ZYL_HTTP_HEADER_COMPRESSION_DEFAULT) found_value = false;
  if (index != 0 && found_value) {
    return zyl_hpack_encode_integer(index, kHpackIndexedBits, kHpackIndexedPrefix, output);
  }
  const HpackLiteralForm form = kHpackLiteralForms[header->compression];
  if (zyl_hpack_encode_integer(index, form.starting_bits, form.prefix_size, output) != 0) {
    return -1;
  }
  if (index == 0 && zyl_hpack_encode_string(encoder, header->name, output) != 0) return -1;
  if (zyl_hpack_encode_string(encoder, header->value, output) != 0) return -1;
  // The peer adds a field to its table when it reads the 0x40 form, so inserting for other forms,
  // or not inserting here, would shift the indices of later fields. It comes last because the
  // index already written refers to the table without this entry.
  if (header->compression == ZYL_HTTP_HEADER_COMPRESSION_DEFAULT) {
    return zyl_hpack_insert_header(&encoder->context, header);
  }
  return 0;
}

}  // namespace

extern "C" {

void zyl_hpack_encoder_init(zyl_hpack_encoder* encoder, zyl_allocator* allocator,
                            const void* log_id) {
  *encoder = zyl_hpack_encoder{};
  encoder->log_id = log_id;
  zyl_huffman_encoder_init(&encoder->huffman_encoder, zyl_hpack_get_coder());
  encoder->huffman_mode = ZYL_HPACK_HUFFMAN_SMALLEST;
  zyl_hpack_context_init(&encoder->context, allocator, ZYL_LS_HTTP_ENCODER, log_id);
  // SIZE_MAX stands for no size queued, so the first update becomes the smallest.
  encoder->dynamic_table_size_update.latest_value = SIZE_MAX;
  encoder->dynamic_table_size_update.smallest_value = SIZE_MAX;
}

void zyl_hpack_encoder_clean_up(zyl_hpack_encoder* encoder) {
  zyl_hpack_context_clean_up(&encoder->context);
  *encoder = zyl_hpack_encoder{};
}

void zyl_hpack_encoder_update_max_table_size(zyl_hpack_encoder* encoder, uint32_t new_max_size) {
  encoder->dynamic_table_size_update.pending = true;
  encoder->dynamic_table_size_update.latest_value = new_max_size;
  // Keeps the lowest size since the last block, because a dip makes the peer evict entries even if
  // the size rises again. Updates to 0 and then 4096 leave 0 as smallest and 4096 as latest, and
  // both are sent.
  if (new_max_size < encoder->dynamic_table_size_update.smallest_value) {
    encoder->dynamic_table_size_update.smallest_value = new_max_size;
  }
}

// prefix_size must be 1 to 8, and starting_bits must leave that many low bits clear. For 300 with
// 0x80 and a 7-bit prefix, the prefix takes 127 and 173 remains, giving 0xFF 0xAD 0x01. On failure
// the old length is restored, so no partial integer stays behind.
int zyl_hpack_encode_integer(size_t integer, uint8_t starting_bits, uint8_t prefix_size,
                             zyl_byte_buf* output) {
  const size_t original_len = output->len;
  const uint8_t mask = static_cast<uint8_t>(0xFFu >> (8 - prefix_size));
  int result = 0;
  // A value equal to the mask takes the long form, since an all-ones prefix tells the reader that
  // more bytes follow: 127 in 7 bits is a full prefix and then a zero byte.
  if (integer < mask) {
    result = zyl_byte_buf_append_byte_dynamic(output, static_cast<uint8_t>(starting_bits | integer));
  } else {
    result = zyl_byte_buf_append_byte_dynamic(output, static_cast<uint8_t>(starting_bits | mask));
    integer -= mask;
    while (result == 0 && integer >= 0x80) {
      result = zyl_byte_buf_append_byte_dynamic(output, static_cast<uint8_t>(0x80 | (integer & 0x7F)));
      integer >>= 7;
    }
    if (result == 0) result = zyl_byte_buf_append_byte_dynamic(output, static_cast<uint8_t>(integer));
  }
  if (result != 0) output->len = original_len;
  return result;
}

int zyl_hpack_encode_string(zyl_hpack_encoder* encoder, zyl_byte_cursor to_encode,
                            zyl_byte_buf* output) {
  const size_t original_len = output->len;
  bool use_huffman = false;
  size_t huffman_length = 0;
  switch (encoder->huffman_mode) {
    case ZYL_HPACK_HUFFMAN_SMALLEST:
      huffman_length = zyl_huffman_get_encoded_length(&encoder->huffman_encoder, to_encode);
      // A tie goes to the plain form. The string aaa takes 15 bits, so 2 bytes against 3, and is
      // Huffman-coded; a single a needs 1 byte either way and stays plain.
      use_huffman = huffman_length < to_encode.len;
      break;
    case ZYL_HPACK_HUFFMAN_NEVER:
      break;
    case ZYL_HPACK_HUFFMAN_ALWAYS:
      huffman_length = zyl_huffman_get_encoded_length(&encoder->huffman_encoder, to_encode);
      use_huffman = true;
      break;
    default:
      return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  const size_t length = use_huffman ? huffman_length : to_encode.len;
  if (zyl_hpack_encode_integer(length, use_huffman ? kHpackHuffmanFlag : 0, kHpackStringPrefix,
                               output) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p [HPACK]: Error encoding HPACK integer: %s",
                   encoder->log_id, zyl_error_name(zyl_last_error()));
    return -1;
  }
  if (length == 0) return 0;
  int result = 0;
  if (!use_huffman) {
    result = zyl_byte_buf_append_dynamic(output, &to_encode);
  } else {
    if (output->capacity - output->len < huffman_length) {
      size_t wanted = 0;
      if (zyl_add_size_checked(output->len, huffman_length, &wanted) != 0) {
        result = -1;
      } else {
        // Doubling spares repeated appends a reallocation each time, and it saturates instead of
        // wrapping. With length 100, capacity 128 and 60 bytes to add, wanted is 160 and 256 is
        // reserved.
        const size_t doubled =
            output->capacity > SIZE_MAX / 2 ? SIZE_MAX : output->capacity * 2;
        result = zyl_byte_buf_reserve(output, doubled > wanted ? doubled : wanted);
      }
    }
    if (result == 0) {
      result = zyl_huffman_encode(&encoder->huffman_encoder, &to_encode, output);
      if (result != 0) {
        ZYL_LOGF_ERROR(ZYL_LS_HTTP_ENCODER, "id=%p [HPACK]: Error from Huffman encoder: %s",
                       encoder->log_id, zyl_error_name(zyl_last_error()));
      }
    }
  }
  // Takes back the length prefix too, and resets the Huffman encoder because the next string uses
  // the same one.
  if (result != 0) {
    output->len = original_len;
    zyl_huffman_encoder_reset(&encoder->huffman_encoder);
  }
  return result;
}

int zyl_hpack_encode_header_block(zyl_hpack_encoder* encoder, const zyl_http_headers* headers,
                                  zyl_byte_buf* output) {
  auto& update = encoder->dynamic_table_size_update;
  if (update.pending) {
    if (update.smallest_value != update.latest_value) {
      ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER,
                     "id=%p [HPACK]: Encoding smallest dynamic table size update entry size: %zu",
                     encoder->log_id, update.smallest_value);
      if (HpackEncodeTableSizeUpdate(encoder, update.smallest_value, output) != 0) return -1;
    }
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_ENCODER,
                   "id=%p [HPACK]: Encoding last dynamic table size update entry size: %zu",
                   encoder->log_id, update.latest_value);
    if (HpackEncodeTableSizeUpdate(encoder, update.latest_value, output) != 0) return -1;
    // Cleared only once the updates are written, so a failure above leaves the change queued for
    // the next call.
    update.pending = false;
    update.latest_value = SIZE_MAX;
    update.smallest_value = SIZE_MAX;
  }
  for (size_t i = 0; i < zyl_http_headers_count(headers); ++i) {
    zyl_http_header header;
    zyl_http_headers_get_index(headers, i, &header);
    const size_t header_start = output->len;
    if (HpackEncodeHeader(encoder, &header, output) != 0) {
      // Removes only the failed field; earlier ones stay in the output, as their table insertions
      // stay in the context.
      output->len = header_start;
      return -1;
    }
  }
  return 0;
}

}  // extern "C"
