// Bytes from an HTTP/2 peer, through the runtime's frame decoder with header decompression and
// header-block checks behind it, as a client, as a server and with the preface skipped.
//
// Properties: nothing is read past the input (each piece is an exact copy); the outcome and
// every callback are the same whether the input comes whole or in small pieces; no header block
// delivers more than the decoder's documented bound.

#include <zyl/common/allocator.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/http.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

// Turns each decoder callback into a text event and compares the event lists of two runs over the
// same input, one fed whole and one fed in pieces. H2FuzzDecode passes its local H2FuzzRecord to
// the decoder as userdata, the functions in kH2FuzzCallbacks append to it through H2FuzzNote, and
// the list then moves into the H2FuzzOutcome. Each run has its own decoder and record, so a
// difference between two outcomes can come only from how the bytes were split.
struct H2FuzzRecord {
  std::vector<std::string> events;
  size_t block_size = 0;
};

// Copies by length, so NUL bytes survive, and the event still owns its text after the input chunk
// is freed.
std::string H2FuzzText(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Reports success every time, so a failed decode comes from the decoder and not from a callback.
zyl_h2_error_pair H2FuzzNote(void* userdata, std::string event) {
  static_cast<H2FuzzRecord*>(userdata)->events.push_back(std::move(event));
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair H2FuzzField(void* userdata, const zyl_http_header* header, std::string kind) {
  auto* record = static_cast<H2FuzzRecord*>(userdata);
  // HPACK counts 32 octets of overhead per field: ":method" with "GET" adds 7 + 3 + 32 = 42. The
  // sum runs across the fields of one block.
  record->block_size += header->name.len + header->value.len + 32;
  FUZZ_CHECK(record->block_size <= ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE);
  return H2FuzzNote(userdata, kind + H2FuzzText(header->name) + ":" + H2FuzzText(header->value));
}

zyl_h2_error_pair H2FuzzBlockEnd(void* userdata, std::string event) {
  // The bound is per block, so the sum restarts here, for malformed blocks too.
  static_cast<H2FuzzRecord*>(userdata)->block_size = 0;
  return H2FuzzNote(userdata, std::move(event));
}

// The entries are matched to the table's members by position, so their order matters: neighbours
// with the same signature, such as "pa" and "pi", could be swapped without a compile error. The
// distinct prefixes keep events of different kinds from comparing equal.
const zyl_h2_decoder_callbacks kH2FuzzCallbacks = {
    [](uint32_t id, void* u) { return H2FuzzNote(u, "hb" + std::to_string(id)); },
    [](uint32_t, const zyl_http_header* h, zyl_http_header_name, zyl_http_header_block, void* u) {
      return H2FuzzField(u, h, "h ");
    },
    [](uint32_t id, bool malformed, zyl_http_header_block b, void* u) {
      return H2FuzzBlockEnd(u, "he" + std::to_string(id) + (malformed ? "m" : "") +
                                   std::to_string(b));
    },
    [](uint32_t id, uint32_t promised, void* u) {
      return H2FuzzNote(u, "pb" + std::to_string(id) + "/" + std::to_string(promised));
    },
    [](uint32_t, const zyl_http_header* h, zyl_http_header_name, void* u) {
      return H2FuzzField(u, h, "p ");
    },
    [](uint32_t id, bool malformed, void* u) {
      return H2FuzzBlockEnd(u, "pe" + std::to_string(id) + (malformed ? "m" : ""));
    },
    [](uint32_t id, uint32_t len, uint32_t padding, bool end, void* u) {
      return H2FuzzNote(u, "db" + std::to_string(id) + "/" + std::to_string(len) + "/" +
                               std::to_string(padding) + (end ? "e" : ""));
    },
    [](uint32_t, zyl_byte_cursor data, void* u) {
      // Runs may split anywhere: kept one byte per event so that splits compare equal.
      for (size_t i = 0; i < data.len; ++i) H2FuzzNote(u, "d" + std::to_string(data.ptr[i]));
      return zyl_h2_error_pair_success();
    },
    [](uint32_t id, void* u) { return H2FuzzNote(u, "de" + std::to_string(id)); },
    [](uint32_t id, void* u) { return H2FuzzNote(u, "es" + std::to_string(id)); },
    [](uint32_t id, uint32_t code, void* u) {
      return H2FuzzNote(u, "rs" + std::to_string(id) + "/" + std::to_string(code));
    },
    [](uint8_t data[8], void* u) { return H2FuzzNote(u, "pa" + std::string(reinterpret_cast<char*>(data), 8)); },
    [](uint8_t data[8], void* u) { return H2FuzzNote(u, "pi" + std::string(reinterpret_cast<char*>(data), 8)); },
    [](void* u) { return H2FuzzNote(u, "sa"); },
    [](const zyl_http2_setting* settings, size_t count, void* u) {
      // A setting 4 with value 100 gives "s4=100,"; an empty list leaves just "s", still distinct
      // from the "sa" event.
      std::string event = "s";
      for (size_t i = 0; i < count; ++i) {
        event += std::to_string(settings[i].id) + "=" + std::to_string(settings[i].value) + ",";
      }
      return H2FuzzNote(u, event);
    },
    [](uint32_t last, uint32_t code, zyl_byte_cursor debug, void* u) {
      return H2FuzzNote(u, "g" + std::to_string(last) + "/" + std::to_string(code) + "/" +
                               H2FuzzText(debug));
    },
    [](uint32_t id, uint32_t increment, void* u) {
      return H2FuzzNote(u, "w" + std::to_string(id) + "/" + std::to_string(increment));
    },
};

struct H2FuzzOutcome {
  std::vector<std::string> events;
  // Stays 0 unless decoding fails.
  uint64_t result = 0;
};

H2FuzzOutcome H2FuzzDecode(const uint8_t* data, size_t size, bool is_server, bool skip,
                           size_t piece) {
  H2FuzzRecord record;
  zyl_h2_decoder_params params = {};
  params.alloc = zyl_default_allocator();
  params.vtable = &kH2FuzzCallbacks;
  params.userdata = &record;
  params.is_server = is_server;
  params.skip_connection_preface = skip;
  zyl_h2_decoder* decoder = zyl_h2_decoder_create(&params);
  FUZZ_CHECK(decoder != nullptr);
  H2FuzzOutcome outcome;
  size_t offset = 0;
  while (offset < size) {
    // With size 10 and piece 4 the rounds take 4, 4 and 2 bytes; a piece of 0 takes all 10.
    const size_t take = piece == 0 || size - offset < piece ? size - offset : piece;
    // The chunk is freed at the end of each round, so the decoder has to keep for itself whatever
    // it needs of an unfinished frame.
    const std::vector<uint8_t> chunk(data + offset, data + offset + take);
    offset += take;
    zyl_byte_cursor cursor = zyl_byte_cursor_from_array(chunk.data(), chunk.size());
    const zyl_h2_error_pair result = zyl_h2_decoder_decode(decoder, &cursor);
    if (zyl_h2_error_pair_is_failure(result)) {
      outcome.result = result.value;
      // A failed decoder is not called again; the events gathered before the failure are still
      // compared.
      break;
    }
    FUZZ_CHECK(cursor.len == 0);  // the whole input is taken
  }
  zyl_h2_decoder_destroy(decoder);
  outcome.events = std::move(record.events);
  return outcome;
}

}  // namespace

// libFuzzer calls this once, before the first input, so the library is set up before any decoder
// is created.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_http_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Ranges from 1 to 11 and is never 0, which would mean feeding it whole; 25 bytes give pieces of
  // 4. It depends only on the size, so an input replays identically.
  const size_t piece = size % 11 + 1;
  // Each pair is is_server, then skip_connection_preface.
  const bool sides[][2] = {{false, false}, {true, false}, {false, true}};
  for (const auto& side : sides) {
    const H2FuzzOutcome whole = H2FuzzDecode(data, size, side[0], side[1], 0);
    const H2FuzzOutcome pieces = H2FuzzDecode(data, size, side[0], side[1], piece);
    FUZZ_CHECK(whole.result == pieces.result);
    FUZZ_CHECK(whole.events == pieces.events);
  }
  return 0;
}
