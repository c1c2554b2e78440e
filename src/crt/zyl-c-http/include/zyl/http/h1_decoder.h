#pragma once
// The incoming half of HTTP/1.1: an incremental decoder that turns the bytes a connection reads
// into the start line, header lines, body pieces and trailer lines of one message after
// another, whatever the split of the input. Lines are copied only when they straddle two input
// buffers; body bytes are handed over as cursors into the input.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

struct zyl_allocator;
struct zyl_h1_decoder;

// The longest line (start line, header, trailer or chunk-size line, CRLF included) a peer may
// send; a longer one fails as a protocol error instead of growing the line buffer without end.
#define ZYL_H1_DECODER_MAX_LINE_SIZE (64u * 1024u)

enum zyl_h1_transfer_coding {
  ZYL_H1_TRANSFER_CODING_CHUNKED = 1,
  ZYL_H1_TRANSFER_CODING_GZIP = 2,
  ZYL_H1_TRANSFER_CODING_DEFLATE = 4,
  ZYL_H1_TRANSFER_CODING_COMPRESS = 8,
};

// The cursors point into the input or the line buffer and live only during the callback.
struct zyl_h1_decoded_header {
  enum zyl_http_header_name name;
  struct zyl_byte_cursor name_data;
  struct zyl_byte_cursor value_data;  // trimmed of SP and HTAB
  struct zyl_byte_cursor data;        // the whole line without its CRLF
};

// Each returns 0, or -1 with an error raised, which fails the decode call with that error.
struct zyl_h1_decoder_callbacks {
  int (*on_header)(const struct zyl_h1_decoded_header* header, void* user_data);
  // `finished` on the last piece of a Content-Length body, on the empty call for the last chunk
  // and on the empty call that ends a body delimited by the connection's close.
  int (*on_body)(const struct zyl_byte_cursor* data, bool finished, void* user_data);
  int (*on_request)(enum zyl_http_method method_enum, const struct zyl_byte_cursor* method,
                    const struct zyl_byte_cursor* uri, void* user_data);
  int (*on_response)(int status_code, void* user_data);
  int (*on_done)(void* user_data);
};

struct zyl_h1_decoder_params {
  struct zyl_allocator* alloc;
  size_t scratch_space_initial_size;
  bool is_decoding_requests;
  void* user_data;
  struct zyl_h1_decoder_callbacks vtable;
};

ZYL_EXTERN_C_BEGIN

struct zyl_h1_decoder* zyl_h1_decoder_new(const struct zyl_h1_decoder_params* params);
void zyl_h1_decoder_destroy(struct zyl_h1_decoder* decoder);

// Advances `data` past what it consumed; stops right after a message's last byte so the caller
// calls again for the next one. On failure `data` is as it was and the decoder is not used again.
int zyl_h1_decode(struct zyl_h1_decoder* decoder, struct zyl_byte_cursor* data);

// The peer closed the connection. A response body delimited by the close ends here (an empty
// finished `on_body`, then `on_done`); nothing begun is fine; any other message cut short fails
// with ZYL_ERROR_HTTP_CONNECTION_CLOSED.
int zyl_h1_decoder_on_end_of_input(struct zyl_h1_decoder* decoder);

// True from the first byte of a message until it is complete.
bool zyl_h1_decoder_is_message_in_progress(const struct zyl_h1_decoder* decoder);

enum zyl_http_header_block zyl_h1_decoder_get_header_block(const struct zyl_h1_decoder* decoder);
// Set before each decode call: true when the request being answered was HEAD.
void zyl_h1_decoder_set_body_headers_ignored(struct zyl_h1_decoder* decoder, bool body_headers_ignored);
void zyl_h1_decoder_set_logging_id(struct zyl_h1_decoder* decoder, void* id);

ZYL_EXTERN_C_END
