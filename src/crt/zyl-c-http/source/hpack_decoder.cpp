/*
 * Runs a resumable state machine over HPACK bytes and returns after each completed header field or
 * table size update, or when the input runs out. The first octet of an entry selects its state,
 * and the integer and string decoders consume the parts, each with its own saved progress. Literal
 * names and values gather in working_buffer, and fields marked for indexing are also inserted into
 * the context, which later indexed entries read. The caller announces each header block before
 * decoding it and calls again while bytes remain.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/hpack.h>

// Turns header-block bytes into fields one at a time. Every step keeps its progress in the
// decoder, so an entry may arrive split at any byte, across any number of calls.

namespace {

constexpr size_t kHpackWorkingBufferRoom = 512;
// Shifts run 0, 7 and so on up to 56; the next, 63, is past this bound. An integer may thus have
// nine octets after its prefix, and the ninth must have its top bit clear.
constexpr uint8_t kHpackLastIntegerShift = 57;

// The initial states are 0, so a zeroed decoder is ready to start an integer or a string.
enum HpackIntegerState { kHpackIntegerInit = 0, kHpackIntegerValue = 1 };
enum HpackStringState { kHpackStringInit = 0, kHpackStringLength = 1, kHpackStringValue = 2 };

int HpackDecoderFail(zyl_hpack_decoder* decoder, const char* reason, int error) {
  ZYL_LOGF_ERROR(ZYL_LS_HTTP_DECODER, "id=%p [HPACK]: %s", decoder->log_id, reason);
  return zyl_raise_error(error);
}

// Leaves the first octet unread, because its low bits are the start of the name index. The prefix
// size is saved since that integer may finish in a later call.
void HpackBeginLiteral(zyl_hpack_decoder* decoder, uint8_t prefix_size,
                       zyl_http_header_compression compression) {
  decoder->progress_entry.state = ZYL_HPACK_ENTRY_STATE_LITERAL_BEGIN;
  decoder->progress_entry.u.literal.prefix_size = prefix_size;
  decoder->progress_entry.u.literal.compression = compression;
}

}  // namespace

extern "C" {

void zyl_hpack_decoder_init(zyl_hpack_decoder* decoder, zyl_allocator* allocator,
                            const void* log_id) {
  *decoder = zyl_hpack_decoder{};
  decoder->log_id = log_id;
  zyl_huffman_decoder_init(&decoder->huffman_decoder, zyl_hpack_get_coder());
  zyl_huffman_decoder_allow_growth(&decoder->huffman_decoder, true);
  zyl_hpack_context_init(&decoder->context, allocator, ZYL_LS_HTTP_DECODER, log_id);
  // This ceiling is separate from the table's current limit: after an update to 0, a later update
  // back to 4096 is still accepted.
  decoder->dynamic_table_protocol_max_size_setting = decoder->context.max_size;
  zyl_byte_buf_init(&decoder->working_buffer, allocator, kHpackWorkingBufferRoom);
}

void zyl_hpack_decoder_clean_up(zyl_hpack_decoder* decoder) {
  zyl_hpack_context_clean_up(&decoder->context);
  zyl_byte_buf_clean_up(&decoder->working_buffer);
  *decoder = zyl_hpack_decoder{};
}

// Must run before each header block, or a size update opening the next block is rejected because
// of fields in the previous one.
void zyl_hpack_decoder_begin_header_block(zyl_hpack_decoder* decoder) {
  decoder->block_has_fields = false;
}

// The partial sum lives in *integer, so after an incomplete return the caller must pass the same
// storage again, unchanged. With a 5-bit prefix, the octets 0x1F 0x85 0x02 give 31 + 5 + (2 << 7)
// = 292.
int zyl_hpack_decode_integer(zyl_hpack_decoder* decoder, zyl_byte_cursor* to_decode,
                             uint8_t prefix_size, size_t* integer, bool* complete) {
  *complete = false;
  auto& progress = decoder->progress_integer;
  // A 5-bit prefix gives 0xFF >> 3 = 0x1F, which removes the flag bits sharing the octet.
  const uint8_t mask = static_cast<uint8_t>(0xFFu >> (8 - prefix_size));
  uint8_t octet = 0;
  while (zyl_byte_cursor_read_u8(to_decode, &octet)) {
    if (progress.state == kHpackIntegerInit) {
      *integer = octet & mask;
      // A prefix with all bits set means more octets follow, so the value 31 itself takes two
      // octets with a 5-bit prefix: 0x1F 0x00.
      if (*integer < mask) {
        *complete = true;
        return 0;
      }
      progress.state = kHpackIntegerValue;
      progress.bit_count = 0;
      continue;
    }
    const size_t addend = static_cast<size_t>(octet & 0x7F) << progress.bit_count;
    // The shift may drop bits, and the sum may wrap; either means the integer does not fit.
    if ((addend >> progress.bit_count) != static_cast<size_t>(octet & 0x7F) ||
        *integer + addend < *integer) {
      return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    }
    *integer += addend;
    if ((octet & 0x80) == 0) {
      progress.state = kHpackIntegerInit;
      progress.bit_count = 0;
      *complete = true;
      return 0;
    }
    progress.bit_count = static_cast<uint8_t>(progress.bit_count + 7);
    if (progress.bit_count > kHpackLastIntegerShift) {
      return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    }
  }
  return 0;
}

// Appends to output without clearing it, which lets a value land right behind its name. On an
// incomplete return, the text decoded so far is already in output.
int zyl_hpack_decode_string(zyl_hpack_decoder* decoder, zyl_byte_cursor* to_decode,
                            zyl_byte_buf* output, bool* complete) {
  *complete = false;
  auto& progress = decoder->progress_string;
  while (to_decode->len > 0) {
    switch (progress.state) {
      case kHpackStringInit:
        // Only peeks: the Huffman flag is the top bit of the octet whose low 7 bits begin the
        // length, so the integer decoder still has to read it.
        progress.use_huffman = (*to_decode->ptr & 0x80) != 0;
        zyl_huffman_decoder_reset(&decoder->huffman_decoder);
        progress.state = kHpackStringLength;
        progress.length = 0;
        break;
      case kHpackStringLength: {
        bool length_complete = false;
        if (zyl_hpack_decode_integer(decoder, to_decode, 7, &progress.length, &length_complete) !=
            0) {
          return -1;
        }
        if (!length_complete) return 0;
        // An empty string ends here, as the value state would otherwise wait for an octet that
        // belongs to the next entry.
        if (progress.length == 0) {
          progress.state = kHpackStringInit;
          *complete = true;
          return 0;
        }
        progress.state = kHpackStringValue;
        break;
      }
      case kHpackStringValue: {
        // Length counts encoded octets, not decoded ones. With 10 left and 4 available, 4 are
        // taken and 6 remain for the next call.
        const size_t take = progress.length < to_decode->len ? progress.length : to_decode->len;
        zyl_byte_cursor chunk = zyl_byte_cursor_advance(to_decode, take);
        if (progress.use_huffman) {
          if (zyl_huffman_decode(&decoder->huffman_decoder, &chunk, output) != 0) {
            ZYL_LOGF_ERROR(ZYL_LS_HTTP_DECODER, "id=%p [HPACK]: Error from Huffman decoder: %s",
                           decoder->log_id, zyl_error_name(zyl_last_error()));
            return -1;
          }
          // The Huffman decoder leaves octets unread only if it stopped at an end-of-string
          // symbol.
          if (chunk.len > 0) {
            return HpackDecoderFail(decoder, "Huffman encoded end-of-string symbol is illegal",
                                    ZYL_ERROR_INVALID_ARGUMENT);
          }
        } else if (zyl_byte_buf_append_dynamic(output, &chunk) != 0) {
          return -1;
        }
        progress.length -= take;
        if (progress.length == 0) {
          progress.state = kHpackStringInit;
          *complete = true;
          return 0;
        }
        break;
      }
    }
  }
  return 0;
}

// A return of 0 with a blank result means the input ended inside an entry. A returned field
// borrows its text from the table or the working buffer, so the caller must use or copy it before
// decoding on.
int zyl_hpack_decode(zyl_hpack_decoder* decoder, zyl_byte_cursor* to_decode,
                     zyl_hpack_decode_result* result) {
  *result = zyl_hpack_decode_result{};
  auto& entry = decoder->progress_entry;
  while (to_decode->len > 0) {
    switch (entry.state) {
      case ZYL_HPACK_ENTRY_STATE_INIT: {
        entry.u = {};
        // Each entry starts with an empty buffer, which overwrites the text of a literal returned
        // earlier.
        zyl_byte_buf_reset(&decoder->working_buffer, false);
        const uint8_t first = *to_decode->ptr;
        // The highest set bit decides, so the order of tests matters: 0xC0 is an indexed field
        // although its 0x40 bit is set too. The octet stays unread for the integer decoder.
        if (first & 0x80) {
          entry.state = ZYL_HPACK_ENTRY_STATE_INDEXED;
        } else if (first & 0x40) {
          HpackBeginLiteral(decoder, 6, ZYL_HTTP_HEADER_COMPRESSION_DEFAULT);
        } else if (first & 0x20) {
          // A size update belongs at the head of a block; after a field it is an error.
          if (decoder->block_has_fields) {
            return HpackDecoderFail(decoder, "Dynamic table size update after a header field",
                                    ZYL_ERROR_INVALID_ARGUMENT);
          }
          entry.state = ZYL_HPACK_ENTRY_STATE_DYNAMIC_TABLE_RESIZE;
        } else {
          HpackBeginLiteral(decoder, 4,
                            (first & 0x10) ? ZYL_HTTP_HEADER_COMPRESSION_NEVER_INDEX
                                           : ZYL_HTTP_HEADER_COMPRESSION_NO_INDEX);
        }
        break;
      }
      case ZYL_HPACK_ENTRY_STATE_INDEXED: {
        bool complete = false;
        if (zyl_hpack_decode_integer(decoder, to_decode, 7, &entry.u.integer, &complete) != 0) {
          return -1;
        }
        if (!complete) return 0;
        const zyl_http_header* header = zyl_hpack_get_header(&decoder->context, entry.u.integer);
        if (header == nullptr) return -1;
        result->type = ZYL_HPACK_DECODE_HEADER_FIELD;
        result->data.header_field = *header;
        // The stored entry may carry another compression value; a field received by index is
        // reported as DEFAULT.
        result->data.header_field.compression = ZYL_HTTP_HEADER_COMPRESSION_DEFAULT;
        decoder->block_has_fields = true;
        entry.state = ZYL_HPACK_ENTRY_STATE_INIT;
        return 0;
      }
      case ZYL_HPACK_ENTRY_STATE_LITERAL_BEGIN: {
        bool complete = false;
        if (zyl_hpack_decode_integer(decoder, to_decode, entry.u.literal.prefix_size,
                                     &entry.u.literal.name_index, &complete) != 0) {
          return -1;
        }
        if (!complete) return 0;
        // Index 0 is no table entry here; it says that the name follows as a string.
        if (entry.u.literal.name_index == 0) {
          entry.state = ZYL_HPACK_ENTRY_STATE_LITERAL_NAME_STRING;
          break;
        }
        const zyl_http_header* named =
            zyl_hpack_get_header(&decoder->context, entry.u.literal.name_index);
        if (named == nullptr) return -1;
        // The name is copied because inserting this field may evict the very entry it came from.
        if (zyl_byte_buf_append_dynamic(&decoder->working_buffer, &named->name) != 0) return -1;
        entry.u.literal.name_length = named->name.len;
        entry.state = ZYL_HPACK_ENTRY_STATE_LITERAL_VALUE_STRING;
        break;
      }
      case ZYL_HPACK_ENTRY_STATE_LITERAL_NAME_STRING: {
        bool complete = false;
        if (zyl_hpack_decode_string(decoder, to_decode, &decoder->working_buffer, &complete) !=
            0) {
          return -1;
        }
        if (!complete) return 0;
        // The buffer holds nothing but the name at this point, so its length marks where the value
        // will begin.
        entry.u.literal.name_length = decoder->working_buffer.len;
        entry.state = ZYL_HPACK_ENTRY_STATE_LITERAL_VALUE_STRING;
        break;
      }
      case ZYL_HPACK_ENTRY_STATE_LITERAL_VALUE_STRING: {
        bool complete = false;
        if (zyl_hpack_decode_string(decoder, to_decode, &decoder->working_buffer, &complete) !=
            0) {
          return -1;
        }
        if (!complete) return 0;
        const size_t name_length = entry.u.literal.name_length;
        zyl_http_header header;
        // The cursors are made only now, because appending the value may have grown and moved the
        // buffer.
        header.name = zyl_byte_cursor_from_array(decoder->working_buffer.buffer, name_length);
        header.value = zyl_byte_cursor_from_array(decoder->working_buffer.buffer + name_length,
                                                  decoder->working_buffer.len - name_length);
        header.compression = entry.u.literal.compression;
        // Only DEFAULT literals enter the table. The insert makes its own copy, so the result can
        // keep pointing into the working buffer even if the field was too large to store.
        if (header.compression == ZYL_HTTP_HEADER_COMPRESSION_DEFAULT &&
            zyl_hpack_insert_header(&decoder->context, &header) != 0) {
          return -1;
        }
        result->type = ZYL_HPACK_DECODE_HEADER_FIELD;
        result->data.header_field = header;
        decoder->block_has_fields = true;
        entry.state = ZYL_HPACK_ENTRY_STATE_INIT;
        return 0;
      }
      case ZYL_HPACK_ENTRY_STATE_DYNAMIC_TABLE_RESIZE: {
        bool complete = false;
        if (zyl_hpack_decode_integer(decoder, to_decode, 5, &entry.u.integer, &complete) != 0) {
          return -1;
        }
        if (!complete) return 0;
        if (entry.u.integer > decoder->dynamic_table_protocol_max_size_setting) {
          return HpackDecoderFail(decoder,
                                  "Dynamic table update size is larger than the protocal setting",
                                  ZYL_ERROR_INVALID_ARGUMENT);
        }
        ZYL_LOGF_TRACE(ZYL_LS_HTTP_DECODER, "id=%p [HPACK]: Dynamic table size update %zu",
                       decoder->log_id, entry.u.integer);
        // Applied before returning, so that later entries in the block resolve their indices
        // against the resized table.
        if (zyl_hpack_resize_dynamic_table(&decoder->context, entry.u.integer) != 0) return -1;
        result->type = ZYL_HPACK_DECODE_TABLE_SIZE_UPDATE;
        result->data.dynamic_table_resize = entry.u.integer;
        entry.state = ZYL_HPACK_ENTRY_STATE_INIT;
        return 0;
      }
    }
  }
  return 0;
}

}  // extern "C"
