/*
 * Checks the decoded fields of one header block and passes them to the decoder's callbacks.
 * H2ProcessHeaderField takes the fields one by one: pseudo-headers are stored in the block, cookie
 * values are gathered in a buffer, and other accepted fields go straight out. The first regular
 * field makes H2ProcessPseudoHeaders settle the block type and deliver the stored pseudo-headers,
 * so they come out ahead of it. The gathered cookie waits for H2DeliverCookies, which has to
 * follow the last field. H2ResetHeaderBlock clears the state they share, header_block_in_progress,
 * for the next block.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/http.h>

#include "h2_decoder_state.h"

// The HTTP/2 message rules for the fields of one received header block: pseudo-headers first
// and fitting the block's direction, a valid ":status", lower-case names, no connection-specific
// fields, all "cookie" fields joined into one. A broken rule marks the block malformed (the
// stream resets itself) rather than failing the connection; only what the decoder cannot hold
// fails it.

namespace {

// Charged on top of the name and value lengths, so that fields with very short text still use up
// the limit; ":method" with "GET" counts 7 + 3 + 32 = 42 bytes.
constexpr size_t kH2FieldOverhead = 32;

// Indexed by slot, so the order has to match both the kH2Pseudo constants and the ZYL_HTTP_HEADER_
// values from METHOD to STATUS. The number in an entry is the length of its text.
const zyl_byte_cursor kH2PseudoHeaderNames[kH2PseudoCount] = {
    {7, (uint8_t*)":method"}, {7, (uint8_t*)":scheme"}, {10, (uint8_t*)":authority"},
    {5, (uint8_t*)":path"},   {7, (uint8_t*)":status"},
};

// The success result lets decoding of the block go on; the flag is what keeps later fields from
// being delivered.
zyl_h2_error_pair H2Malformed(zyl_h2_decoder* decoder, const char* text) {
  ZYL_H2_DECODER_LOG(ERROR, decoder, text);
  decoder->header_block_in_progress.malformed = true;
  return zyl_h2_error_pair_success();
}

zyl_h2_error_pair H2DeliverField(zyl_h2_decoder* decoder, const zyl_http_header* header,
                                 zyl_http_header_name name_enum) {
  auto& block = decoder->header_block_in_progress;
  if (block.is_push_promise) {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_push_promise_i, block.stream_id, header, name_enum,
                               decoder->userdata);
  } else {
    ZYL_H2_DECODER_CALL_VTABLE(decoder, on_headers_i, block.stream_id, header, name_enum,
                               block.block_type, decoder->userdata);
  }
  return zyl_h2_error_pair_success();
}

// Nothing is delivered here, because the block type that goes out with a field is known only once
// all pseudo-headers have been seen.
zyl_h2_error_pair H2ProcessPseudoHeader(zyl_h2_decoder* decoder, const zyl_http_header* header,
                                        zyl_http_header_name name_enum) {
  auto& block = decoder->header_block_in_progress;
  const int name_len = static_cast<int>(header->name.len);
  const char* name = reinterpret_cast<const char*>(header->name.ptr);
  if (block.pseudoheaders_done) {
    ZYL_H2_DECODER_LOG(ERROR, decoder, "Pseudo-headers must appear before regular fields.");
    ZYL_H2_DECODER_LOGF(DEBUG, decoder, "Misplaced pseudo-header is '%.*s'", name_len, name);
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  // The known pseudo-headers are treated as one unbroken run of enum values. This range test is
  // also what keeps slot within the arrays it indexes below.
  if (name_enum < ZYL_HTTP_HEADER_METHOD || name_enum > ZYL_HTTP_HEADER_STATUS) {
    ZYL_H2_DECODER_LOG(ERROR, decoder, "Unrecognized pseudo-header");
    ZYL_H2_DECODER_LOGF(DEBUG, decoder, "Unrecognized pseudo-header is '%.*s'", name_len, name);
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  // A pushed request travels to a client, so the push flag makes a request block too. The two
  // flags must differ: a client reading :status in HEADERS gives false and true and passes, while
  // :path there gives false and false and is malformed.
  const bool request_block = decoder->is_server || block.is_push_promise;
  const bool is_status = name_enum == ZYL_HTTP_HEADER_STATUS;
  if (request_block == is_status) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "'%.*s' pseudo-header cannot be in %s header-block to %s",
                        name_len, name, block.is_push_promise ? "PUSH_PROMISE" : "HEADERS",
                        decoder->is_server ? "server" : "client");
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  const int slot = name_enum - ZYL_HTTP_HEADER_METHOD;
  if (block.pseudoheader_values[slot] != nullptr) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "'%.*s' pseudo-header occurred multiple times", name_len,
                        name);
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  // The compression setting is kept beside the value so that the field can be rebuilt for
  // delivery. The string belongs to the block until H2ResetHeaderBlock destroys it.
  block.pseudoheader_compression[slot] = header->compression;
  block.pseudoheader_values[slot] = zyl_string_new_from_cursor(decoder->alloc, &header->value);
  if (block.pseudoheader_values[slot] == nullptr) return zyl_h2_error_pair_from_last_error();
  return zyl_h2_error_pair_success();
}

bool H2IsConnectionSpecific(zyl_http_header_name name_enum) {
  return name_enum == ZYL_HTTP_HEADER_TRANSFER_ENCODING || name_enum == ZYL_HTTP_HEADER_UPGRADE ||
         name_enum == ZYL_HTTP_HEADER_KEEP_ALIVE || name_enum == ZYL_HTTP_HEADER_PROXY_CONNECTION;
}

}  // namespace

zyl_h2_error_pair H2ProcessHeaderField(zyl_h2_decoder* decoder, const zyl_http_header* header) {
  auto& block = decoder->header_block_in_progress;
  // Everything a peer's block makes us hold counts, so a stream of tiny references to large
  // table entries cannot grow it without end.
  block.decoded_size += header->name.len + header->value.len + kH2FieldOverhead;
  // Tested before the malformed shortcut, so a block that has already broken a rule is still held
  // to the limit.
  if (block.decoded_size > ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder, "Header-block exceeds the limit of %u bytes",
                        ZYL_H2_DECODER_MAX_HEADER_BLOCK_SIZE);
    return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_ENHANCE_YOUR_CALM);
  }
  // Later fields of a malformed block are counted and dropped, not refused. HPACK decoding has to
  // go on, because entries these fields add to the dynamic table may be used by later blocks.
  if (block.malformed) return zyl_h2_error_pair_success();
  if (header->name.len == 0) return H2Malformed(decoder, "Header name is blank");
  const zyl_http_header_name name_enum = zyl_http_lowercase_str_to_header_name(header->name);
  if (zyl_http_is_pseudo_header_name(header->name)) {
    return H2ProcessPseudoHeader(decoder, header, name_enum);
  }
  // The first regular field ends the pseudo-header section, and the block type must be set before
  // that field is delivered. The malformed flag needs its own test because a broken rule comes
  // back as success.
  if (!block.pseudoheaders_done) {
    const zyl_h2_error_pair result = H2ProcessPseudoHeaders(decoder);
    if (zyl_h2_error_pair_is_failure(result)) return result;
    if (block.malformed) return zyl_h2_error_pair_success();
  }
  // A recognised name has already matched a known header, so only the others need the character
  // check.
  if (name_enum == ZYL_HTTP_HEADER_UNKNOWN && !zyl_http_is_valid_lowercase_token(header->name)) {
    ZYL_H2_DECODER_LOG(ERROR, decoder, "Header name contains invalid characters");
    ZYL_H2_DECODER_LOGF(DEBUG, decoder, "Bad header name is '%.*s'",
                        static_cast<int>(header->name.len),
                        reinterpret_cast<const char*>(header->name.ptr));
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  // H2ProcessPseudoHeaders, which has run by now, sets the flag for 1xx and 204 responses.
  if (name_enum == ZYL_HTTP_HEADER_CONTENT_LENGTH && block.body_headers_forbidden) {
    return H2Malformed(decoder, "Unexpected Content-Length header found");
  }
  if (H2IsConnectionSpecific(name_enum)) {
    ZYL_H2_DECODER_LOGF(ERROR, decoder,
                        "Connection-specific header ('%.*s') found, not allowed in HTTP/2",
                        static_cast<int>(header->name.len),
                        reinterpret_cast<const char*>(header->name.ptr));
    block.malformed = true;
    return zyl_h2_error_pair_success();
  }
  // Cookie values are held back and joined, so "a=1" and "b=2" become "a=1; b=2". The joined field
  // takes the highest compression value found among its parts.
  if (name_enum == ZYL_HTTP_HEADER_COOKIE) {
    if (header->compression > block.cookie_header_compression_type) {
      block.cookie_header_compression_type = header->compression;
    }
    const zyl_byte_cursor separator = zyl_byte_cursor_from_c_str("; ");
    if ((block.cookies.len > 0 && zyl_byte_buf_append_dynamic(&block.cookies, &separator) != 0) ||
        zyl_byte_buf_append_dynamic(&block.cookies, &header->value) != 0) {
      return zyl_h2_error_pair_from_last_error();
    }
    return zyl_h2_error_pair_success();
  }
  return H2DeliverField(decoder, header, name_enum);
}

// The done flag turns a second call into a no-op. A block of pseudo-headers alone has no regular
// field to trigger this, so it needs a call at the block's end.
zyl_h2_error_pair H2ProcessPseudoHeaders(zyl_h2_decoder* decoder) {
  auto& block = decoder->header_block_in_progress;
  if (block.malformed || block.pseudoheaders_done) return zyl_h2_error_pair_success();
  block.pseudoheaders_done = true;
  const bool has_request_pseudo =
      block.pseudoheader_values[kH2PseudoMethod] != nullptr ||
      block.pseudoheader_values[kH2PseudoScheme] != nullptr ||
      block.pseudoheader_values[kH2PseudoAuthority] != nullptr ||
      block.pseudoheader_values[kH2PseudoPath] != nullptr;
  const zyl_string* status = block.pseudoheader_values[kH2PseudoStatus];
  if (block.is_push_promise && !has_request_pseudo) {
    return H2Malformed(decoder, "PUSH_PROMISE is missing :method");
  }
  if (block.is_push_promise || has_request_pseudo) {
    block.block_type = ZYL_HTTP_HEADER_BLOCK_MAIN;
  } else if (status != nullptr) {
    const zyl_byte_cursor text = zyl_byte_cursor_from_string(status);
    uint64_t code = 0;
    // The length test turns away texts such as "20" or "0200", which would parse as numbers.
    if (text.len != 3 || zyl_byte_cursor_parse_u64(text, &code) != 0) {
      ZYL_H2_DECODER_LOG(ERROR, decoder, ":status header has invalid value");
      ZYL_H2_DECODER_LOGF(DEBUG, decoder, "Bad :status value is '%.*s'",
                          static_cast<int>(text.len), reinterpret_cast<const char*>(text.ptr));
      block.malformed = true;
      return zyl_h2_error_pair_success();
    }
    // A 1xx response such as 103 only precedes the final one, so it cannot end the stream.
    if (code >= 100 && code < 200) {
      block.block_type = ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL;
      if (block.ends_stream) {
        return H2Malformed(decoder, "Informational (1xx) response cannot END_STREAM");
      }
      block.body_headers_forbidden = true;
    } else {
      block.block_type = ZYL_HTTP_HEADER_BLOCK_MAIN;
    }
    if (code == 204) block.body_headers_forbidden = true;
  } else if (block.ends_stream) {
    block.block_type = ZYL_HTTP_HEADER_BLOCK_TRAILING;
  } else {
    return H2Malformed(decoder, "HEADERS appear to be trailer, but lack END_STREAM");
  }
  // Delivery follows slot order, not arrival order: if :path came before :method, :method still
  // goes out first. Adding i to the METHOD value reverses the slot calculation.
  for (int i = 0; i < kH2PseudoCount; ++i) {
    const zyl_string* value = block.pseudoheader_values[i];
    if (value == nullptr) continue;
    const zyl_http_header field = {kH2PseudoHeaderNames[i], zyl_byte_cursor_from_string(value),
                                   block.pseudoheader_compression[i]};
    const zyl_h2_error_pair result =
        H2DeliverField(decoder, &field, static_cast<zyl_http_header_name>(ZYL_HTTP_HEADER_METHOD + i));
    if (zyl_h2_error_pair_is_failure(result)) return result;
  }
  return zyl_h2_error_pair_success();
}

// The block type is already settled here: a cookie is a regular field, so the pseudo-headers were
// processed before its value was stored. The field points into the block's buffer and must be used
// before the block is reset.
zyl_h2_error_pair H2DeliverCookies(zyl_h2_decoder* decoder) {
  auto& block = decoder->header_block_in_progress;
  if (block.malformed || block.cookies.len == 0) return zyl_h2_error_pair_success();
  const zyl_http_header field = {zyl_byte_cursor_from_c_str("cookie"),
                                 zyl_byte_cursor_from_buf(&block.cookies),
                                 block.cookie_header_compression_type};
  return H2DeliverField(decoder, &field, ZYL_HTTP_HEADER_COOKIE);
}

void H2ResetHeaderBlock(zyl_h2_decoder* decoder) {
  auto& block = decoder->header_block_in_progress;
  for (zyl_string*& value : block.pseudoheader_values) {
    zyl_string_destroy(value);
    value = nullptr;
  }
  // The buffer's storage is carried across the clearing with its length at 0, so the next block
  // appends into memory already allocated. The strings had to be destroyed first, since clearing
  // the struct drops the pointers to them.
  zyl_byte_buf cookies = block.cookies;
  cookies.len = 0;
  block = {};
  block.cookies = cookies;
}
