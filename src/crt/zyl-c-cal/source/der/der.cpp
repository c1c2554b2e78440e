/*
 * Builds DER into a buffer of fixed capacity and splits a DER document into a flat list of
 * elements. The encoder writes through one current-buffer pointer: opening a sequence points it at
 * a fresh buffer, and closing one writes that body, whose length is now known, as a single element
 * into the buffer outside. The decoder parses in its constructor, recursing into containers, and
 * the caller then steps an index through the list. Decoded values point into the caller's input,
 * so that memory must outlive the decoder and the cursors it hands out.
 */
#include <zyl/cal/cal.h>
#include <zyl/cal/der.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

namespace {

// Deeper nesting than this is refused: fifteen nested containers are the most accepted.
constexpr int kMaxDepth = 16;

struct DerTlv {
  uint8_t tag;
  uint32_t length;
  uint32_t count;  // direct children of a container
  const uint8_t* value;
};

// Allocated singly, with only its pointer on the stack: the encoder's buffer field points inside
// this struct, and a growing list would move a struct stored in it.
struct OpenContainer {
  uint8_t tag;
  zyl_byte_buf buffer;
};

}  // namespace

// Between calls, buffer is &storage exactly when the stack is empty. As it may point into this
// very struct, an encoder must not be copied.
struct zyl_der_encoder {
  zyl_allocator* allocator;
  zyl_byte_buf storage;
  zyl_byte_buf* buffer;  // the storage or the innermost open container's buffer
  zyl_array_list stack;  // OpenContainer*
};

struct zyl_der_decoder {
  zyl_allocator* allocator;
  zyl_array_list tlvs;  // DerTlv in document order
  int tlv_idx;
  zyl_byte_cursor input;
  int depth;
  int container;  // index of the container being filled, -1 at the top
};

namespace {

// Must keep the same limits as WriteLength, because WriteTlv checks the room with this and then
// ignores the write results. For example, 127 takes one byte (7F), 200 takes two (81 C8) and 300
// takes three (82 01 2C).
size_t LengthOfLength(size_t length) {
  if (length < 0x80) return 1;
  if (length < 0x100) return 2;
  if (length < 0x10000) return 3;
  return 5;  // 0x84 and four bytes: the three-byte form is never written
}

bool WriteLength(zyl_byte_buf* buf, size_t length) {
  if (length < 0x80) return zyl_byte_buf_write_u8(buf, static_cast<uint8_t>(length));
  if (length < 0x100) {
    return zyl_byte_buf_write_u8(buf, 0x81) &&
           zyl_byte_buf_write_u8(buf, static_cast<uint8_t>(length));
  }
  if (length < 0x10000) {
    return zyl_byte_buf_write_u8(buf, 0x82) &&
           zyl_byte_buf_write_be16(buf, static_cast<uint16_t>(length));
  }
  return zyl_byte_buf_write_u8(buf, 0x84) &&
         zyl_byte_buf_write_be32(buf, static_cast<uint32_t>(length));
}

int WriteTlv(zyl_byte_buf* buf, uint8_t tag, zyl_byte_cursor value) {
  size_t prefix = 0;
  switch (tag) {
    case ZYL_DER_BOOLEAN:
      value.len = value.len == 0 ? 0 : 1;
      break;
    case ZYL_DER_INTEGER:
      // DER integers are signed, so a high first bit would read back as negative: the byte 80 is
      // written as 02 02 00 80.
      prefix = value.len > 0 && (value.ptr[0] & 0x80) ? 1 : 0;
      break;
    case ZYL_DER_BIT_STRING:
      prefix = 1;  // no unused bits
      break;
    case ZYL_DER_NULL:
      value.len = 0;
      break;
    case ZYL_DER_OCTET_STRING:
    case ZYL_DER_OBJECT_IDENTIFIER:
    case ZYL_DER_UTF8_STRING:
    case ZYL_DER_PRINTABLE_STRING:
    case ZYL_DER_IA5_STRING:
    case ZYL_DER_BMP_STRING:
    case ZYL_DER_SEQUENCE:
    case ZYL_DER_SET:
      break;
    default:
      return zyl_raise_error(ZYL_ERROR_CAL_MISMATCHED_DER_TYPE);
  }
  const size_t length = value.len + prefix;
  // The room for the whole element is tested once, so a refusal leaves the buffer untouched. A
  // 32-byte INTEGER starting with 0x80 has length 33 and needs 1 + 1 + 33 = 35 bytes.
  if (length > UINT32_MAX || buf->capacity - buf->len < 1 + LengthOfLength(length) + length) {
    return zyl_raise_error(ZYL_ERROR_INVALID_BUFFER_SIZE);
  }
  zyl_byte_buf_write_u8(buf, tag);
  WriteLength(buf, length);
  if (tag == ZYL_DER_BOOLEAN) {
    if (value.len == 1) zyl_byte_buf_write_u8(buf, value.ptr[0] != 0 ? 0xFF : 0x00);
    return 0;
  }
  if (prefix == 1) zyl_byte_buf_write_u8(buf, 0x00);
  if (value.len > 0) zyl_byte_buf_write(buf, value.ptr, value.len);
  return 0;
}

OpenContainer* Innermost(const zyl_der_encoder* encoder) {
  OpenContainer* container = nullptr;
  const size_t open = zyl_array_list_length(&encoder->stack);
  if (open > 0) zyl_array_list_get_at(&encoder->stack, &container, open - 1);
  return container;
}

bool ReadLength(zyl_byte_cursor* cursor, uint32_t* length) {
  uint8_t first = 0;
  if (!zyl_byte_cursor_read_u8(cursor, &first)) return false;
  if ((first & 0x80) == 0) {
    *length = first;
    return true;
  }
  const uint8_t count = first & 0x7F;
  if (count == 1) {
    uint8_t value = 0;
    if (!zyl_byte_cursor_read_u8(cursor, &value)) return false;
    *length = value;
    return true;
  }
  if (count == 2) {
    uint16_t value = 0;
    if (!zyl_byte_cursor_read_be16(cursor, &value)) return false;
    *length = value;
    return true;
  }
  if (count == 4) return zyl_byte_cursor_read_be32(cursor, length);
  // Among the forms refused here are 0x80, the indefinite length that DER forbids, and 0x83, which
  // WriteLength never produces.
  return false;
}

// The pointer is good only until the next push, which may move the items; ParseRange therefore
// passes containers on as indexes.
DerTlv* TlvAt(zyl_der_decoder* decoder, int index) {
  void* item = nullptr;
  zyl_array_list_get_at_ptr(&decoder->tlvs, &item, static_cast<size_t>(index));
  return static_cast<DerTlv*>(item);
}

// Appends the elements of one range to the list, each before its children. For 30 06 02 01 05 02
// 01 07 the list is the SEQUENCE with count 2, then 5, then 7.
int ParseRange(zyl_der_decoder* decoder, zyl_byte_cursor range, int depth, int container) {
  if (depth > kMaxDepth) return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
  while (range.len > 0) {
    DerTlv tlv{};
    if (!zyl_byte_cursor_read_u8(&range, &tlv.tag) || !ReadLength(&range, &tlv.length) ||
        tlv.length > range.len) {
      return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    const zyl_byte_cursor value = zyl_byte_cursor_advance(&range, tlv.length);
    tlv.value = value.ptr;
    if (tlv.tag == ZYL_DER_INTEGER) {
      if (tlv.length == 0) return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
      if (tlv.value[0] & 0x80) return zyl_raise_error(ZYL_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT);
      // Drops the sign byte that WriteTlv adds, so 00 80 comes back as 80. A lone 00 is kept, so
      // zero has length 1.
      if (tlv.length > 1 && tlv.value[0] == 0x00) {
        ++tlv.value;
        --tlv.length;
      }
    } else if (tlv.tag == ZYL_DER_BIT_STRING) {
      if (tlv.length == 0) return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
      ++tlv.value;
      --tlv.length;
    } else if (tlv.tag == ZYL_DER_NULL) {
      tlv.value = nullptr;
    }
    while (range.len > 0 && range.ptr[0] == 0x0A) zyl_byte_cursor_advance(&range, 1);

    if (zyl_array_list_push_back(&decoder->tlvs, &tlv) != 0) {
      return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    }
    const int index = static_cast<int>(zyl_array_list_length(&decoder->tlvs)) - 1;
    if (container >= 0) ++TlvAt(decoder, container)->count;
    // Bit 0x20 marks a constructed tag, such as 0x30 or 0x31.
    if (tlv.tag & 0x20) {
      // A failure inside a container is raised again as malformed, so a nested negative INTEGER
      // ends with that code, while one at the top level keeps its own.
      if (ParseRange(decoder, value, depth + 1, index) != 0) {
        return zyl_raise_error(ZYL_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
      }
    }
  }
  return 0;
}

// The asserts fail before the first step and after a step that returned false.
DerTlv* Current(zyl_der_decoder* decoder) {
  ZYL_FATAL_ASSERT(decoder->tlv_idx >= 0);
  ZYL_FATAL_ASSERT(decoder->tlv_idx < (int)decoder->tlvs.length);
  return TlvAt(decoder, decoder->tlv_idx);
}

}  // namespace

extern "C" {

zyl_der_encoder* zyl_der_encoder_new(zyl_allocator* allocator, size_t capacity) {
  auto* encoder =
      static_cast<zyl_der_encoder*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_der_encoder)));
  encoder->allocator = allocator;
  if (zyl_byte_buf_init(&encoder->storage, allocator, capacity) != 0 ||
      zyl_array_list_init_dynamic(&encoder->stack, allocator, 4, sizeof(OpenContainer*)) != 0) {
    zyl_byte_buf_clean_up(&encoder->storage);
    zyl_mem_release(allocator, encoder);
    return nullptr;
  }
  encoder->buffer = &encoder->storage;
  return encoder;
}

void zyl_der_encoder_destroy(zyl_der_encoder* encoder) {
  if (encoder == nullptr) return;
  for (OpenContainer* open = Innermost(encoder); open != nullptr; open = Innermost(encoder)) {
    zyl_byte_buf_clean_up_secure(&open->buffer);
    zyl_mem_release(encoder->allocator, open);
    zyl_array_list_pop_back(&encoder->stack);
  }
  zyl_array_list_clean_up(&encoder->stack);
  zyl_byte_buf_clean_up_secure(&encoder->storage);
  zyl_mem_release(encoder->allocator, encoder);
}

int zyl_der_encoder_begin_sequence(zyl_der_encoder* encoder) {
  auto* open =
      static_cast<OpenContainer*>(zyl_mem_calloc(encoder->allocator, 1, sizeof(OpenContainer)));
  open->tag = ZYL_DER_SEQUENCE;
  // The inner buffer is as large as the whole storage, so an oversized body may show only on
  // closing: with capacity 10, nine bytes fit inside, but the finished element needs 11.
  if (zyl_byte_buf_init(&open->buffer, encoder->allocator, encoder->storage.capacity) != 0 ||
      zyl_array_list_push_back(&encoder->stack, &open) != 0) {
    zyl_byte_buf_clean_up(&open->buffer);
    zyl_mem_release(encoder->allocator, open);
    return -1;
  }
  encoder->buffer = &open->buffer;
  return 0;
}

int zyl_der_encoder_end_sequence(zyl_der_encoder* encoder) {
  OpenContainer* open = Innermost(encoder);
  if (open == nullptr) return zyl_raise_error(ZYL_ERROR_LIST_EMPTY);
  // Popped first, so that Innermost now finds the surrounding container. The closed one is freed
  // even when WriteTlv fails, so its body is lost and the call cannot be retried.
  zyl_array_list_pop_back(&encoder->stack);
  OpenContainer* outer = Innermost(encoder);
  encoder->buffer = outer != nullptr ? &outer->buffer : &encoder->storage;
  const int result = WriteTlv(encoder->buffer, open->tag, zyl_byte_cursor_from_buf(&open->buffer));
  zyl_byte_buf_clean_up_secure(&open->buffer);
  zyl_mem_release(encoder->allocator, open);
  return result;
}

int zyl_der_encoder_write_unsigned_integer(zyl_der_encoder* encoder, zyl_byte_cursor integer) {
  ZYL_FATAL_ASSERT(integer.len <= UINT32_MAX);
  return WriteTlv(encoder->buffer, ZYL_DER_INTEGER, integer);
}

int zyl_der_encoder_get_contents(zyl_der_encoder* encoder, zyl_byte_cursor* contents) {
  if (encoder->storage.len == 0 || encoder->buffer != &encoder->storage) {
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  *contents = zyl_byte_cursor_from_buf(&encoder->storage);
  return 0;
}

zyl_der_decoder* zyl_der_decoder_new(zyl_allocator* allocator, zyl_byte_cursor input) {
  auto* decoder =
      static_cast<zyl_der_decoder*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_der_decoder)));
  decoder->allocator = allocator;
  decoder->tlv_idx = -1;
  decoder->input = input;
  decoder->depth = 1;
  decoder->container = -1;
  if (zyl_array_list_init_dynamic(&decoder->tlvs, allocator, 16, sizeof(DerTlv)) != 0 ||
      ParseRange(decoder, input, 1, -1) != 0) {
    zyl_der_decoder_destroy(decoder);
    return nullptr;
  }
  return decoder;
}

void zyl_der_decoder_destroy(zyl_der_decoder* decoder) {
  if (decoder == nullptr) return;
  zyl_array_list_clean_up(&decoder->tlvs);
  zyl_mem_release(decoder->allocator, decoder);
}

bool zyl_der_decoder_next(zyl_der_decoder* decoder) {
  // The index stops at the length, so further steps keep returning false. The casts keep the test
  // signed, as the index starts at -1.
  if (decoder->tlv_idx < (int)decoder->tlvs.length) ++decoder->tlv_idx;
  return decoder->tlv_idx < (int)decoder->tlvs.length;
}

zyl_der_type zyl_der_decoder_tlv_type(zyl_der_decoder* decoder) {
  return static_cast<zyl_der_type>(Current(decoder)->tag);
}

uint32_t zyl_der_decoder_tlv_length(zyl_der_decoder* decoder) { return Current(decoder)->length; }

uint32_t zyl_der_decoder_tlv_count(zyl_der_decoder* decoder) { return Current(decoder)->count; }

int zyl_der_decoder_tlv_unsigned_integer(zyl_der_decoder* decoder, zyl_byte_cursor* out) {
  const DerTlv* tlv = Current(decoder);
  if (tlv->tag != ZYL_DER_INTEGER) return zyl_raise_error(ZYL_ERROR_CAL_MISMATCHED_DER_TYPE);
  *out = zyl_byte_cursor_from_array(tlv->value, tlv->length);
  return 0;
}

}  // extern "C"
