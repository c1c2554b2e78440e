// Bytes from a peer, through the runtime's HTTP/1.1 decoder, as a client (responses) or a server
// (requests); the first byte picks the side and whether the request was HEAD.
//
// Properties: any input decodes or fails cleanly, never consuming past its end nor more than it
// was given; body pieces lie inside the input of the call (they are never copied); header parts
// lie inside their line, which stays within the line bound; and the input fed in small pieces
// gives the same callbacks and the same outcome as fed whole.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/http/h1_decoder.h>
#include <zyl/http/http.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

struct H1FuzzRun {
  zyl_h1_decoder* decoder = nullptr;
  zyl_byte_cursor call_input = {};
  std::vector<std::string> events;
  std::string body;  // joined, since a split input splits body pieces differently
  bool failed = false;
};

bool H1FuzzInside(const zyl_byte_cursor& part, const zyl_byte_cursor& whole) {
  return part.len == 0 || (part.ptr >= whole.ptr && part.ptr + part.len <= whole.ptr + whole.len);
}

void H1FuzzFlushBody(H1FuzzRun* run) {
  if (!run->body.empty()) {
    run->events.push_back("body " + run->body);
    run->body.clear();
  }
}

int H1FuzzOnHeader(const zyl_h1_decoded_header* header, void* user_data) {
  auto* run = static_cast<H1FuzzRun*>(user_data);
  FUZZ_CHECK(header->data.len + 2 <= ZYL_H1_DECODER_MAX_LINE_SIZE);
  FUZZ_CHECK(H1FuzzInside(header->name_data, header->data));
  FUZZ_CHECK(H1FuzzInside(header->value_data, header->data));
  H1FuzzFlushBody(run);
  run->events.push_back("header " + std::string(reinterpret_cast<const char*>(header->data.ptr), header->data.len));
  return 0;
}

int H1FuzzOnBody(const zyl_byte_cursor* data, bool finished, void* user_data) {
  auto* run = static_cast<H1FuzzRun*>(user_data);
  FUZZ_CHECK(H1FuzzInside(*data, run->call_input));
  run->body.append(reinterpret_cast<const char*>(data->ptr), data->len);
  if (finished) {
    H1FuzzFlushBody(run);
    run->events.push_back("body end");
  }
  return 0;
}

int H1FuzzOnRequest(zyl_http_method method, const zyl_byte_cursor* text, const zyl_byte_cursor* uri,
                    void* user_data) {
  static_cast<H1FuzzRun*>(user_data)->events.push_back(
      "request " + std::to_string(method) + " " + std::string(reinterpret_cast<const char*>(text->ptr), text->len) +
      " " + std::string(reinterpret_cast<const char*>(uri->ptr), uri->len));
  return 0;
}

int H1FuzzOnResponse(int status, void* user_data) {
  FUZZ_CHECK(status >= 0 && status <= 999);
  static_cast<H1FuzzRun*>(user_data)->events.push_back("response " + std::to_string(status));
  return 0;
}

int H1FuzzOnDone(void* user_data) {
  auto* run = static_cast<H1FuzzRun*>(user_data);
  H1FuzzFlushBody(run);
  run->events.push_back("done");
  return 0;
}

// A piece size of 0 feeds the whole input at once.
void H1FuzzDecode(H1FuzzRun* run, const uint8_t* data, size_t size, size_t piece, bool requests, bool head) {
  zyl_h1_decoder_params params = {};
  params.alloc = zyl_default_allocator();
  params.scratch_space_initial_size = 16;
  params.is_decoding_requests = requests;
  params.user_data = run;
  params.vtable = {H1FuzzOnHeader, H1FuzzOnBody, H1FuzzOnRequest, H1FuzzOnResponse, H1FuzzOnDone};
  run->decoder = zyl_h1_decoder_new(&params);
  FUZZ_CHECK(run->decoder != nullptr);
  size_t offset = 0;
  while (offset < size && !run->failed) {
    const size_t take = piece == 0 || size - offset < piece ? size - offset : piece;
    zyl_byte_cursor cursor = {take, const_cast<uint8_t*>(data + offset)};
    while (cursor.len > 0 && !run->failed) {
      const zyl_byte_cursor before = cursor;
      run->call_input = cursor;
      zyl_h1_decoder_set_body_headers_ignored(run->decoder, head);
      if (zyl_h1_decode(run->decoder, &cursor) != 0) {
        FUZZ_CHECK(cursor.ptr == before.ptr && cursor.len == before.len);
        run->failed = true;
        break;
      }
      FUZZ_CHECK(cursor.len <= before.len && cursor.ptr == before.ptr + (before.len - cursor.len));
    }
    offset += take;
  }
  if (!run->failed && zyl_h1_decoder_on_end_of_input(run->decoder) != 0) {
    run->events.push_back("cut short");
  }
  H1FuzzFlushBody(run);
  zyl_h1_decoder_destroy(run->decoder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_http_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool requests = (data[0] & 1) != 0;
  const bool head = (data[0] & 2) != 0;
  H1FuzzRun whole;
  H1FuzzDecode(&whole, data + 1, size - 1, 0, requests, head);
  H1FuzzRun pieces;
  H1FuzzDecode(&pieces, data + 1, size - 1, size % 7 + 1, requests, head);
  FUZZ_CHECK(pieces.failed == whole.failed);
  FUZZ_CHECK(pieces.events == whole.events);
  return 0;
}
