// The message-framing states of the streaming decoder. A message is
//   total length (be32) | headers length (be32) | CRC32 of the first 8 bytes (be32)
//   | headers | payload | CRC32 of everything before it (be32),
// and arrives in pieces of any size: the states gather it in the decoder's buffer and hand it on
// whole, once both checksums agree and every header is readable.

#include <stdint.h>
#include <string.h>

#include <zyl/checksums/crc.h>
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/event-stream/event_stream.h>

namespace {

constexpr size_t kFramingPreludeLen = 12;
constexpr size_t kFramingCrcLen = 4;
// Also the length of the smallest message, 16 bytes, with neither headers nor payload.
constexpr size_t kFramingOverhead = kFramingPreludeLen + kFramingCrcLen;

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t ReadFramingBe32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint32_t FramingCrc32(const uint8_t* bytes, size_t len) {
  // Lengths are bounded by ZYL_EVENT_STREAM_MAX_MESSAGE_LEN, far inside int.
  return zyl_checksums_crc32(bytes, static_cast<int>(len), 0);
}

// Where a broken stream stays: it takes no bytes and raises the stored code again, without a
// second on_error call, until a reset puts the prelude state back.
int FailedFramingState(zyl_event_stream_streaming_decoder* decoder, const uint8_t*, size_t,
                       size_t*) {
  return zyl_raise_error(decoder->error_code);
}

// The failure is recorded and the buffer emptied before on_error runs, so a reset made inside the
// callback is not overwritten afterwards. The result is non-zero even then, which makes the pump
// drop the rest of its input.
int FailFraming(zyl_event_stream_streaming_decoder* decoder, int error_code) {
  decoder->error_code = error_code;
  decoder->state = FailedFramingState;
  zyl_byte_buf_reset(decoder->message, false);
  if (decoder->on_error != nullptr) decoder->on_error(error_code, decoder->user_data);
  // Raised after the callback, which may have changed the last error itself.
  return zyl_raise_error(error_code);
}

// Copies up to `wanted` bytes in all into the message buffer; true once it holds them.
bool GatherFramingBytes(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data,
                        size_t len, size_t* processed, size_t wanted) {
  zyl_byte_buf* message = decoder->message;
  // The buffer must already have room for `wanted` bytes and hold no more than that: init provides
  // for the prelude, and ReadFramingPrelude reserves the whole message. With 5 of 12 bytes held
  // and 20 arriving, this takes 7 and leaves 13 for the next state.
  size_t take = wanted - message->len;
  if (take > len) take = len;
  memcpy(message->buffer + message->len, data, take);
  message->len += take;
  *processed += take;
  return message->len == wanted;
}

int ReadFramingPrelude(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data,
                       size_t len, size_t* processed);

// Every header of the block must be whole and of a known type.
int CheckFramingHeaders(const uint8_t* headers, size_t len) {
  zyl_event_stream_header header;
  while (len > 0) {
    // The call moves `headers` and `len` past one header, at least 2 bytes, so the loop ends. The
    // error code itself is returned, since FailFraming stores it in the decoder.
    if (zyl_event_stream_read_header(&headers, &len, &header) != 0) return zyl_last_error();
  }
  return 0;
}

// Second state: gathers up to total_len, counting the 12 prelude bytes already in the buffer, then
// checks and delivers the message. A piece that does not complete it returns 0 and the state
// stays.
int ReadFramingRest(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data, size_t len,
                    size_t* processed) {
  if (!GatherFramingBytes(decoder, data, len, processed, decoder->total_len)) return 0;
  const uint8_t* bytes = decoder->message->buffer;
  const size_t total = decoder->total_len;
  // The sum covers the prelude with its own CRC, the headers and the payload, that is, all but the
  // last 4 bytes.
  if (FramingCrc32(bytes, total - kFramingCrcLen) != ReadFramingBe32(bytes + total - kFramingCrcLen)) {
    return FailFraming(decoder, ZYL_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE);
  }
  const uint8_t* headers = bytes + kFramingPreludeLen;
  if (const int error = CheckFramingHeaders(headers, decoder->headers_len); error != 0) {
    return FailFraming(decoder, error);
  }
  zyl_event_stream_decoded_message message;
  message.headers = headers;
  message.headers_len = decoder->headers_len;
  message.payload = headers + decoder->headers_len;
  // Cannot wrap, because the prelude state refused larger header lengths. For a total of 40 with
  // 10 header bytes the payload is 14 bytes, at offsets 22 to 35, and the CRC follows at 36.
  message.payload_len = total - kFramingOverhead - decoder->headers_len;
  // The next message starts before the callback, so a reset from inside it holds.
  decoder->state = ReadFramingPrelude;
  if (decoder->on_message != nullptr) decoder->on_message(&message, decoder->user_data);
  // Emptied only after the callback, whose pointers lead into this buffer. The decoder is still
  // used here, so it has to outlive the callback.
  zyl_byte_buf_reset(decoder->message, false);
  return 0;
}

// First state: gathers 12 bytes and looks at the lengths only once their CRC agrees. The limits
// are checked before any memory is reserved for the message.
int ReadFramingPrelude(zyl_event_stream_streaming_decoder* decoder, const uint8_t* data,
                       size_t len, size_t* processed) {
  if (!GatherFramingBytes(decoder, data, len, processed, kFramingPreludeLen)) return 0;
  const uint8_t* bytes = decoder->message->buffer;
  if (FramingCrc32(bytes, 8) != ReadFramingBe32(bytes + 8)) {
    return FailFraming(decoder, ZYL_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE);
  }
  const uint32_t total = ReadFramingBe32(bytes);
  const uint32_t headers = ReadFramingBe32(bytes + 4);
  // Has to come before the header check below, where total - 16 would wrap around for a smaller
  // total.
  if (total < kFramingOverhead) return FailFraming(decoder, ZYL_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
  if (total > ZYL_EVENT_STREAM_MAX_MESSAGE_LEN) {
    return FailFraming(decoder, ZYL_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED);
  }
  if (headers > total - kFramingOverhead) {
    return FailFraming(decoder, ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
  }
  // The reserve may move the buffer, so `bytes` is not used after it. As total is at least 16, the
  // next state still has 4 or more bytes to gather.
  if (zyl_byte_buf_reserve(decoder->message, total) != 0) return FailFraming(decoder, zyl_last_error());
  decoder->total_len = total;
  decoder->headers_len = headers;
  decoder->state = ReadFramingRest;
  return 0;
}

// The value length of a header type with a fixed size, or -1 for a length-prefixed one and -2
// for an unknown type.
int FixedFramingValueLen(uint8_t type) {
  switch (type) {
    // The type alone tells true from false, so no value bytes follow.
    case ZYL_EVENT_STREAM_HEADER_BOOL_TRUE:
    case ZYL_EVENT_STREAM_HEADER_BOOL_FALSE: return 0;
    case ZYL_EVENT_STREAM_HEADER_BYTE: return 1;
    case ZYL_EVENT_STREAM_HEADER_INT16: return 2;
    case ZYL_EVENT_STREAM_HEADER_INT32: return 4;
    case ZYL_EVENT_STREAM_HEADER_INT64:
    case ZYL_EVENT_STREAM_HEADER_TIMESTAMP: return 8;
    case ZYL_EVENT_STREAM_HEADER_UUID: return 16;
    case ZYL_EVENT_STREAM_HEADER_BYTE_BUF:
    case ZYL_EVENT_STREAM_HEADER_STRING: return -1;
    default: return -2;
  }
}

}  // namespace

extern "C" {

int zyl_event_stream_streaming_decoder_init(zyl_event_stream_streaming_decoder* decoder,
                                            zyl_allocator* allocator,
                                            zyl_event_stream_on_message_fn* on_message,
                                            zyl_event_stream_on_error_fn* on_error,
                                            void* user_data) {
  *decoder = zyl_event_stream_streaming_decoder{};
  // Allocated separately because the decoder holds the buffer by pointer. The decoder is zeroed
  // beforehand, so after a failure here `message` is null and a clean-up releases nothing, but
  // there is no state to pump.
  auto* message = static_cast<zyl_byte_buf*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_byte_buf)));
  if (message == nullptr) return -1;
  if (zyl_byte_buf_init(message, allocator, kFramingPreludeLen) != 0) {
    zyl_mem_release(allocator, message);
    return -1;
  }
  decoder->allocator = allocator;
  decoder->state = ReadFramingPrelude;
  decoder->user_data = user_data;
  decoder->on_message = on_message;
  decoder->on_error = on_error;
  decoder->message = message;
  return 0;
}

// Leaves the decoder zeroed, so a second clean-up does nothing; it needs a new init before it is
// pumped again.
void zyl_event_stream_streaming_decoder_clean_up(zyl_event_stream_streaming_decoder* decoder) {
  if (decoder->message != nullptr) {
    zyl_byte_buf_clean_up(decoder->message);
    zyl_mem_release(decoder->allocator, decoder->message);
  }
  *decoder = zyl_event_stream_streaming_decoder{};
}

// Keeps the callbacks, user_data and the buffer object. When called from on_message, the pump
// carries on with the bytes that follow that message.
void zyl_event_stream_streaming_decoder_reset(zyl_event_stream_streaming_decoder* decoder) {
  if (decoder->message != nullptr) zyl_byte_buf_reset(decoder->message, false);
  decoder->state = ReadFramingPrelude;
  decoder->total_len = 0;
  decoder->headers_len = 0;
  decoder->error_code = 0;
}

bool zyl_event_stream_streaming_decoder_between_messages(
    const zyl_event_stream_streaming_decoder* decoder) {
  // A failed stream has an empty buffer too, hence the test of the error code.
  return decoder->error_code == 0 && (decoder->message == nullptr || decoder->message->len == 0);
}

// A header is a name length (1 byte), the name, a type (1 byte), a be16 value length for byte
// buffers and strings only, and the value. The bytes 01 61 07 00 02 68 69 give the name "a", type
// 7 and the 2-byte value "hi". Work is done on local copies, so a failure leaves `*headers` and
// `*remaining` where they were, though `header` may be partly filled.
int zyl_event_stream_read_header(const uint8_t** headers, size_t* remaining,
                                 zyl_event_stream_header* header) {
  const uint8_t* cursor = *headers;
  size_t left = *remaining;
  // The order matters: the length byte is read, and 1 subtracted, only when there is a byte.
  if (left < 1 || left - 1 < cursor[0]) return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
  header->name_len = cursor[0];
  header->name = cursor + 1;
  cursor += 1 + header->name_len;
  left -= 1 + header->name_len;
  if (left < 1) return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
  const uint8_t type = cursor[0];
  cursor += 1;
  left -= 1;
  int value_len = FixedFramingValueLen(type);
  if (value_len == -2) return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE);
  if (value_len == -1) {
    if (left < 2) return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    // At most 65535, so it fits an int and cannot be mistaken for -1 or -2.
    value_len = (cursor[0] << 8) | cursor[1];
    cursor += 2;
    left -= 2;
  }
  if (left < static_cast<size_t>(value_len)) {
    return zyl_raise_error(ZYL_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
  }
  header->type = static_cast<zyl_event_stream_header_type>(type);
  // Name and value point into the caller's block, so they are valid only as long as it is.
  header->value = cursor;
  header->value_len = static_cast<size_t>(value_len);
  *headers = cursor + value_len;
  *remaining = left - static_cast<size_t>(value_len);
  return 0;
}

}  // extern "C"
