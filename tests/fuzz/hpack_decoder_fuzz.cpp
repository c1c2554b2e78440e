// Header blocks from a peer, through the runtime's header-compression decoder.
//
// Properties: any input decodes or fails cleanly without reading past its end; the dynamic
// table never outgrows its maximum and the decoder holds no more than the input explains; the
// input fed in small pieces gives the same fields and the same outcome as fed whole; a size
// update is taken only before the block's first field; and the fields it decoded, encoded
// again, decode to the same list.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/http/hpack.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"

namespace {

struct DecodedField {
  std::string name;
  std::string value;
  int compression;
  bool operator==(const DecodedField& other) const {
    return name == other.name && value == other.value && compression == other.compression;
  }
};

struct DecodeOutcome {
  std::vector<DecodedField> fields;
  std::vector<size_t> size_updates;
  bool failed = false;
};

std::string Text(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// A piece size of 0 feeds the whole input at once.
DecodeOutcome DecodeAll(const uint8_t* data, size_t size, size_t piece) {
  DecodeOutcome outcome;
  zyl_hpack_decoder decoder;
  zyl_hpack_decoder_init(&decoder, zyl_default_allocator(), nullptr);
  size_t offset = 0;
  while (offset < size && !outcome.failed) {
    const size_t take = piece == 0 || size - offset < piece ? size - offset : piece;
    // An exact copy of the piece, so that any read past it is a heap overflow.
    std::vector<uint8_t> chunk(data + offset, data + offset + take);
    offset += take;
    zyl_byte_cursor input = zyl_byte_cursor_from_array(chunk.data(), chunk.size());
    while (input.len > 0) {
      const size_t before = input.len;
      zyl_hpack_decode_result result;
      if (zyl_hpack_decode(&decoder, &input, &result) != 0) {
        outcome.failed = true;
        break;
      }
      FUZZ_CHECK(input.len <= before);
      FUZZ_CHECK(decoder.context.size <= decoder.context.max_size);
      FUZZ_CHECK(decoder.context.max_size <= decoder.dynamic_table_protocol_max_size_setting);
      // A Huffman literal decodes to at most 8/5 of its octets.
      FUZZ_CHECK(decoder.working_buffer.len <= 2 * size + 512);
      if (result.type == ZYL_HPACK_DECODE_HEADER_FIELD) {
        const zyl_http_header& field = result.data.header_field;
        outcome.fields.push_back({Text(field.name), Text(field.value), field.compression});
      } else if (result.type == ZYL_HPACK_DECODE_TABLE_SIZE_UPDATE) {
        FUZZ_CHECK(outcome.fields.empty());  // the input is one block: updates only at its head
        outcome.size_updates.push_back(result.data.dynamic_table_resize);
      } else {
        FUZZ_CHECK(input.len == 0);  // more input needed only once it is used up
      }
    }
  }
  zyl_hpack_decoder_clean_up(&decoder);
  return outcome;
}

void CheckReencoding(const std::vector<DecodedField>& fields) {
  zyl_allocator* alloc = zyl_default_allocator();
  zyl_http_headers* headers = zyl_http_headers_new(alloc);
  for (const DecodedField& field : fields) {
    const zyl_http_header header = {
        zyl_byte_cursor_from_array(field.name.data(), field.name.size()),
        zyl_byte_cursor_from_array(field.value.data(), field.value.size()),
        static_cast<zyl_http_header_compression>(field.compression)};
    // The list refuses empty names and trims values; what it holds is the list to compare.
    zyl_http_headers_insert_header(headers, &header, false);
  }
  std::vector<DecodedField> expected;
  for (size_t i = 0; i < zyl_http_headers_count(headers); ++i) {
    zyl_http_header header;
    zyl_http_headers_get_index(headers, i, &header);
    expected.push_back({Text(header.name), Text(header.value), header.compression});
  }
  zyl_hpack_encoder encoder;
  zyl_hpack_encoder_init(&encoder, alloc, nullptr);
  zyl_byte_buf block;
  zyl_byte_buf_init(&block, alloc, 64);
  FUZZ_CHECK(zyl_hpack_encode_header_block(&encoder, headers, &block) == 0);
  const DecodeOutcome again = DecodeAll(block.buffer, block.len, 0);
  FUZZ_CHECK(!again.failed);
  FUZZ_CHECK(again.fields.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(again.fields[i].name == expected[i].name);
    FUZZ_CHECK(again.fields[i].value == expected[i].value);
    // Indexed fields come back with the default hint; literals keep theirs.
    FUZZ_CHECK(expected[i].compression == ZYL_HTTP_HEADER_COMPRESSION_DEFAULT ||
               again.fields[i].compression == expected[i].compression);
  }
  zyl_byte_buf_clean_up(&block);
  zyl_hpack_encoder_clean_up(&encoder);
  zyl_http_headers_release(headers);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_http_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DecodeOutcome whole = DecodeAll(data, size, 0);
  const size_t piece = size % 7 + 1;
  const DecodeOutcome pieces = DecodeAll(data, size, piece);
  FUZZ_CHECK(pieces.failed == whole.failed);
  FUZZ_CHECK(pieces.fields == whole.fields);
  FUZZ_CHECK(pieces.size_updates == whole.size_updates);
  CheckReencoding(whole.fields);
  return 0;
}
