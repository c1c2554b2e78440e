/*
 * Decodes HTTP/1 messages piece by piece from input that may be split at any byte. zyl_h1_decode
 * calls the current state function until the input is used up or a message is done; the line state
 * gathers a full line and gives it to the line processor, which picks the next processor or body
 * state. The headers set the framing fields, and the blank line after them decides from these how
 * the body is read. Results go out through the vtable while decoding runs, and the state is reset
 * after each message.
 */
#include <zyl/http/h1_decoder.h>

#include <cstring>

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

// One state function reads the cursor (a line, a Content-Length body, chunk data, or a body that
// runs to the close); lines go to the current line processor. A message that completes inside
// one call stops the call right after its last byte.

typedef int(H1StateFn)(zyl_h1_decoder* decoder, zyl_byte_cursor* input);
// Gets one line without its CRLF. A processor that succeeds must select a next step, clear
// scratch_space or finish the message, or the next line could be joined to the old one.
typedef int(H1LineFn)(zyl_h1_decoder* decoder, zyl_byte_cursor line);

struct zyl_h1_decoder {
  zyl_allocator* alloc;
  // Holds the start of a line whose end hasn't arrived. A line that lies whole in the input is
  // read there and leaves this empty.
  zyl_byte_buf scratch_space;
  H1StateFn* run_state;
  H1LineFn* process_line;
  // Bits of the codings named so far, gathered over all Transfer-Encoding headers of the message.
  uint32_t transfer_encoding;
  // Body bytes seen without chunking. It is compared with content_length where there is one, and
  // is a plain count for a body that runs to the close.
  uint64_t content_processed;
  uint64_t content_length;
  uint64_t chunk_processed;
  uint64_t chunk_size;
  // Set after the last chunk: H1LineHeader then reads trailers, and the next blank line ends the
  // message and doesn't start a body.
  bool doing_trailers;
  // Ends the loop in zyl_h1_decode, which then resets the decoder.
  bool is_done;
  // The framing headers are still parsed and checked, but the message ends at its blank line
  // whatever they say.
  bool body_headers_ignored;
  // Set for 204 and 1xx. Here, unlike with ignored headers, a Content-Length above 0 or a
  // Transfer-Encoding is an error.
  bool body_headers_forbidden;
  // Guards the Content-Length mends: differing repeats, and the close-delimited response body.
  bool has_content_length;
  // Separates a close between messages, which is harmless, from one that cuts a message short.
  bool message_begun;
  // A 304 must keep its body ignored when the connection sets the HEAD flag again mid-message.
  bool status_ignores_body;
  enum zyl_http_header_block header_block;
  void* logging_id;
  zyl_h1_decoder_callbacks vtable;
  bool is_decoding_requests;
  void* user_data;
};

#define ZYL_H1_DECODER_LOGF(level, decoder, text, ...) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: " text, (decoder)->logging_id, __VA_ARGS__)
#define ZYL_H1_DECODER_LOG(level, decoder, text) \
  ZYL_LOGF_##level(ZYL_LS_HTTP_STREAM, "id=%p: " text, (decoder)->logging_id)

namespace {

int H1StateReadLine(zyl_h1_decoder* decoder, zyl_byte_cursor* input);
int H1StateUnchunkedBody(zyl_h1_decoder* decoder, zyl_byte_cursor* input);
int H1StateChunkBody(zyl_h1_decoder* decoder, zyl_byte_cursor* input);
int H1StateBodyUntilClose(zyl_h1_decoder* decoder, zyl_byte_cursor* input);
int H1LineRequest(zyl_h1_decoder* decoder, zyl_byte_cursor line);
int H1LineStatus(zyl_h1_decoder* decoder, zyl_byte_cursor line);
int H1LineHeader(zyl_h1_decoder* decoder, zyl_byte_cursor line);
int H1LineChunkSize(zyl_h1_decoder* decoder, zyl_byte_cursor line);
int H1LineChunkTerminator(zyl_h1_decoder* decoder, zyl_byte_cursor line);

// The precision of %.*s is an int, so longer lengths are cut to 2147483647 and can't turn
// negative.
int H1CursorLen(zyl_byte_cursor cursor) {
  return cursor.len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cursor.len);
}
const char* H1CursorText(zyl_byte_cursor cursor) {
  return reinterpret_cast<const char*>(cursor.ptr);
}

int H1ProtocolError() { return zyl_raise_error(ZYL_ERROR_HTTP_PROTOCOL_ERROR); }

// Clears all that belongs to one message. The allocator, callbacks, user data, logging id and the
// line buffer's memory are kept. body_headers_ignored is cleared too, so the user has to set it
// again for the next message.
void H1ResetForNextMessage(zyl_h1_decoder* decoder) {
  decoder->scratch_space.len = 0;
  decoder->run_state = H1StateReadLine;
  decoder->process_line = decoder->is_decoding_requests ? H1LineRequest : H1LineStatus;
  decoder->transfer_encoding = 0;
  decoder->content_processed = 0;
  decoder->content_length = 0;
  decoder->chunk_processed = 0;
  decoder->chunk_size = 0;
  decoder->doing_trailers = false;
  decoder->is_done = false;
  decoder->body_headers_ignored = false;
  decoder->body_headers_forbidden = false;
  decoder->has_content_length = false;
  decoder->message_begun = false;
  decoder->status_ignores_body = false;
  decoder->header_block = ZYL_HTTP_HEADER_BLOCK_MAIN;
}

// Call this once the current line is no longer needed: its bytes may lie in scratch_space, which
// the next line overwrites.
void H1SetLineProcessor(zyl_h1_decoder* decoder, H1LineFn* processor) {
  decoder->scratch_space.len = 0;
  decoder->run_state = H1StateReadLine;
  decoder->process_line = processor;
}

// process_line keeps its old value, which does no harm, as each way back to reading lines sets it
// anew.
void H1SetBodyState(zyl_h1_decoder* decoder, H1StateFn* state) {
  decoder->scratch_space.len = 0;
  decoder->run_state = state;
}

// Only marks the end. The reset waits until the callback has returned, so on_done can still ask
// for the header block of the message that just ended.
int H1MarkDone(zyl_h1_decoder* decoder) {
  decoder->is_done = true;
  return decoder->vtable.on_done != nullptr ? decoder->vtable.on_done(decoder->user_data) : 0;
}

// finished is true for the last piece, which may be empty: after chunks or at the close, the end
// is known only when no data is left.
int H1DeliverBody(zyl_h1_decoder* decoder, zyl_byte_cursor data, bool finished) {
  return decoder->vtable.on_body != nullptr ? decoder->vtable.on_body(&data, finished, decoder->user_data)
                                            : 0;
}

// A line end is CRLF; a lone LF is line content. The CR before an LF that opens the input is the
// last byte already buffered.
int H1StateReadLine(zyl_h1_decoder* decoder, zyl_byte_cursor* input) {
  const uint8_t* begin = input->ptr;
  const uint8_t* end = input->ptr + input->len;
  const uint8_t* line_end = nullptr;
  // Each LF found is tested and a lone one is stepped over. If "Host: a\r" comes first and "\n"
  // opens the next input, 8 bytes are buffered, the LF matches the buffered CR, and the 9 bytes
  // give a line of 7.
  for (const uint8_t* search = begin; search < end;) {
    const void* found = std::memchr(search, '\n', static_cast<size_t>(end - search));
    if (found == nullptr) {
      break;
    }
    const uint8_t* lf = static_cast<const uint8_t*>(found);
    const bool after_cr = lf > begin ? lf[-1] == '\r'
                                     : decoder->scratch_space.len > 0 &&
                                           decoder->scratch_space.buffer[decoder->scratch_space.len - 1] == '\r';
    if (after_cr) {
      line_end = lf + 1;
      break;
    }
    search = lf + 1;
  }
  const size_t taken_len = line_end != nullptr ? static_cast<size_t>(line_end - begin) : input->len;
  // The limit counts the CRLF and what is already buffered, and is tested before anything is
  // copied, so a line without an end can't make the buffer grow on and on.
  if (decoder->scratch_space.len + taken_len > ZYL_H1_DECODER_MAX_LINE_SIZE) {
    ZYL_H1_DECODER_LOGF(ERROR, decoder, "Incoming line exceeds the limit of %u bytes.",
                        ZYL_H1_DECODER_MAX_LINE_SIZE);
    return H1ProtocolError();
  }
  zyl_byte_cursor taken = zyl_byte_cursor_advance(input, taken_len);
  decoder->message_begun = true;
  zyl_byte_cursor line = taken;
  // Copying is needed only if the line began in an earlier input or doesn't end in this one.
  if (decoder->scratch_space.len > 0 || line_end == nullptr) {
    if (zyl_byte_buf_append_dynamic(&decoder->scratch_space, &taken) != 0) {
      const int error = zyl_last_error();
      ZYL_H1_DECODER_LOGF(ERROR, decoder, "Internal buffer write failed with error code %d (%s)",
                          error, zyl_error_name(error));
      return -1;
    }
    line = zyl_byte_cursor_from_buf(&decoder->scratch_space);
  }
  // All input is taken and buffered, so the decode loop ends and the search goes on with the next
  // input.
  if (line_end == nullptr) {
    return 0;
  }
  // At least 2 bytes are there, since a line end was accepted only with a CR before the LF.
  line.len -= 2;
  return decoder->process_line(decoder, line);
}

int H1LineRequest(zyl_h1_decoder* decoder, zyl_byte_cursor line) {
  zyl_byte_cursor pieces[3] = {};
  size_t count = 0;
  zyl_byte_cursor piece = {};
  while (zyl_byte_cursor_next_split(&line, ' ', &piece)) {
    // Pieces past the third are counted but not stored, so a line with too many spaces is seen
    // without writing beyond the array.
    if (count < 3) {
      pieces[count] = piece;
    }
    ++count;
  }
  const char* failure = nullptr;
  if (count != 3) {
    failure = "Incoming request line has wrong number of spaces.";
  } else if (pieces[0].len == 0 || pieces[1].len == 0 || pieces[2].len == 0) {
    // Two spaces in a row can still give three pieces: "GET  HTTP/1.1" has an empty path and is
    // refused here.
    failure = "Incoming request line has empty values.";
  } else if (!zyl_http_is_valid_token(pieces[0])) {
    failure = "Incoming request has invalid method.";
  } else if (!zyl_http_is_valid_request_path(pieces[1])) {
    failure = "Incoming request has invalid path.";
  }
  if (failure != nullptr) {
    ZYL_H1_DECODER_LOGF(ERROR, decoder, "%s", failure);
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad request line is: '%.*s'", H1CursorLen(line),
                        H1CursorText(line));
    return H1ProtocolError();
  }
  // Requests must be HTTP/1.1, while H1LineStatus also takes 1.0 from a server.
  if (!zyl_byte_cursor_eq_c_str(&pieces[2], "HTTP/1.1")) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming request uses unsupported HTTP version.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Unsupported version is: '%.*s'", H1CursorLen(pieces[2]),
                        H1CursorText(pieces[2]));
    return H1ProtocolError();
  }
  if (decoder->vtable.on_request != nullptr &&
      decoder->vtable.on_request(zyl_http_str_to_method(pieces[0]), &pieces[0], &pieces[1],
                                 decoder->user_data) != 0) {
    return -1;
  }
  H1SetLineProcessor(decoder, H1LineHeader);
  return 0;
}

// Splits at the first two spaces only, as the reason phrase may hold more. In "HTTP/1.1 200 OK"
// they are at 8 and 12, which gives 8 bytes of version, 3 of code and 2 of phrase. The phrase may
// be empty, but the space before it is required.
int H1LineStatus(zyl_h1_decoder* decoder, zyl_byte_cursor line) {
  const uint8_t* end = line.ptr + line.len;
  const uint8_t* first_sp =
      line.len > 0 ? static_cast<const uint8_t*>(std::memchr(line.ptr, ' ', line.len)) : nullptr;
  const uint8_t* second_sp =
      first_sp != nullptr
          ? static_cast<const uint8_t*>(std::memchr(first_sp + 1, ' ', static_cast<size_t>(end - first_sp - 1)))
          : nullptr;
  if (second_sp == nullptr) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming response status line is invalid.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad status line is: '%.*s'", H1CursorLen(line),
                        H1CursorText(line));
    return H1ProtocolError();
  }
  const zyl_byte_cursor version = {static_cast<size_t>(first_sp - line.ptr), line.ptr};
  const zyl_byte_cursor code = {static_cast<size_t>(second_sp - first_sp - 1), const_cast<uint8_t*>(first_sp + 1)};
  const zyl_byte_cursor phrase = {static_cast<size_t>(end - second_sp - 1), const_cast<uint8_t*>(second_sp + 1)};
  if (!zyl_byte_cursor_eq_c_str(&version, "HTTP/1.1") && !zyl_byte_cursor_eq_c_str(&version, "HTTP/1.0")) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming response uses unsupported HTTP version.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Unsupported version is: '%.*s'", H1CursorLen(version),
                        H1CursorText(version));
    return H1ProtocolError();
  }
  if (!zyl_http_is_valid_reason_phrase(phrase)) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming response has invalid reason phrase.");
    return H1ProtocolError();
  }
  uint64_t status = 0;
  if (code.len != 3 || zyl_byte_cursor_parse_u64(code, &status) != 0 || status > 999) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming response has invalid status code.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad status code is: '%.*s'", H1CursorLen(code),
                        H1CursorText(code));
    return H1ProtocolError();
  }
  // The flags are set before on_response runs, because that callback may call
  // zyl_h1_decoder_set_body_headers_ignored, which needs status_ignores_body to keep a 304 without
  // a body.
  decoder->status_ignores_body = status == 304;
  decoder->body_headers_ignored = decoder->body_headers_ignored || decoder->status_ignores_body;
  decoder->body_headers_forbidden = status == 204 || (status >= 100 && status <= 199);
  if (status >= 100 && status <= 199) {
    // An informational response ends as a message of its own; the reset then puts the block back
    // to main for the response that follows.
    decoder->header_block = ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL;
  }
  if (decoder->vtable.on_response != nullptr &&
      decoder->vtable.on_response(static_cast<int>(status), decoder->user_data) != 0) {
    return -1;
  }
  H1SetLineProcessor(decoder, H1LineHeader);
  return 0;
}

// Decides at the blank line how the message goes on. Trailers and ignored bodies end it; otherwise
// chunked comes first, then a Content-Length above 0, then a response body that runs to the close.
// A 200 with "Content-Length: 0" ends here, while a 200 with neither header reads on.
int H1EndOfHeaderBlock(zyl_h1_decoder* decoder) {
  if (!decoder->doing_trailers && !decoder->body_headers_ignored) {
    if ((decoder->transfer_encoding & ZYL_H1_TRANSFER_CODING_CHUNKED) != 0) {
      H1SetLineProcessor(decoder, H1LineChunkSize);
      return 0;
    }
    if (decoder->content_length > 0) {
      H1SetBodyState(decoder, H1StateUnchunkedBody);
      return 0;
    }
    // A response framed by neither header runs until the peer closes (a request has no body).
    if (!decoder->is_decoding_requests && !decoder->has_content_length &&
        !decoder->body_headers_forbidden) {
      H1SetBodyState(decoder, H1StateBodyUntilClose);
      return 0;
    }
  }
  return H1MarkDone(decoder);
}

int H1HeaderContentLength(zyl_h1_decoder* decoder, zyl_byte_cursor value) {
  const char* both = "Incoming headers for both content-length and transfer-encoding received. This is illegal.";
  // This also refuses a Content-Length among the trailers, since the chunked bit is still set
  // while they are read.
  if (decoder->transfer_encoding != 0) {
    ZYL_H1_DECODER_LOGF(ERROR, decoder, "%s", both);
    return H1ProtocolError();
  }
  uint64_t length = 0;
  if (zyl_byte_cursor_parse_u64(value, &length) != 0) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming content-length header has invalid value.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad content-length value is: '%.*s'", H1CursorLen(value),
                        H1CursorText(value));
    return H1ProtocolError();
  }
  // Two lengths that disagree leave the body's end in doubt; a repeat of one value is harmless.
  if (decoder->has_content_length && length != decoder->content_length) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming headers hold differing content-length values.");
    return H1ProtocolError();
  }
  decoder->has_content_length = true;
  decoder->content_length = length;
  // A length of 0 agrees with having no body and is let through, even for 204 and 1xx.
  if (decoder->body_headers_forbidden && length > 0) {
    ZYL_H1_DECODER_LOG(ERROR, decoder,
                       "Incoming headers for content-length received, but it is illegal for this message to have a body");
    return H1ProtocolError();
  }
  return 0;
}

// Returns 0 for an unknown name, which the caller treats as an error. The "x-" names share the
// flag of the plain ones.
uint32_t H1TransferCodingFlag(zyl_byte_cursor coding) {
  struct CodingName {
    const char* name;
    uint32_t flag;
  };
  static const CodingName kH1CodingNames[] = {
      {"chunked", ZYL_H1_TRANSFER_CODING_CHUNKED},   {"compress", ZYL_H1_TRANSFER_CODING_COMPRESS},
      {"x-compress", ZYL_H1_TRANSFER_CODING_COMPRESS}, {"deflate", ZYL_H1_TRANSFER_CODING_DEFLATE},
      {"gzip", ZYL_H1_TRANSFER_CODING_GZIP},         {"x-gzip", ZYL_H1_TRANSFER_CODING_GZIP},
  };
  for (const CodingName& entry : kH1CodingNames) {
    if (zyl_byte_cursor_eq_c_str_ignore_case(&coding, entry.name)) {
      return entry.flag;
    }
  }
  return 0;
}

// Adds each coding of the list to the bits. Only the chunked framing is undone by this decoder;
// data in other codings reaches on_body as it was sent.
int H1HeaderTransferEncoding(zyl_h1_decoder* decoder, zyl_byte_cursor value) {
  if (decoder->content_length > 0) {
    ZYL_H1_DECODER_LOG(ERROR, decoder,
                       "Incoming headers for both content-length and transfer-encoding received. This is illegal.");
    return H1ProtocolError();
  }
  if (decoder->body_headers_forbidden) {
    ZYL_H1_DECODER_LOG(ERROR, decoder,
                       "Incoming headers for transfer-encoding received, but it is illegal for this message to have a body");
    return H1ProtocolError();
  }
  zyl_byte_cursor piece = {};
  while (zyl_byte_cursor_next_split(&value, ',', &piece)) {
    const zyl_byte_cursor coding = zyl_http_trim_whitespace(piece);
    // Empty list elements are skipped, so "gzip,,chunked" reads like "gzip, chunked".
    if (coding.len == 0) {
      continue;
    }
    const uint32_t flag = H1TransferCodingFlag(coding);
    if (flag == 0) {
      ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming transfer-encoding header lists unrecognized coding.");
      ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Unrecognized coding is: '%.*s'", H1CursorLen(coding),
                          H1CursorText(coding));
      return H1ProtocolError();
    }
    const uint32_t before = decoder->transfer_encoding;
    decoder->transfer_encoding |= flag;
    // 'chunked' must come last, as it marks the end of the body. For "chunked, gzip" the second
    // round finds the chunked bit in before and a new bit added, and fails. The bits outlast one
    // header line, so this holds across lines too.
    if ((before & ZYL_H1_TRANSFER_CODING_CHUNKED) != 0 && decoder->transfer_encoding != before) {
      ZYL_H1_DECODER_LOG(ERROR, decoder,
                         "Incoming transfer-encoding header lists a coding after 'chunked', this is illegal.");
      ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Misplaced coding is '%.*s'", H1CursorLen(coding),
                          H1CursorText(coding));
      return H1ProtocolError();
    }
  }
  return 0;
}

// The quoted line of a bad header keeps a credential's value out of the log.
void H1LogBadHeader(zyl_h1_decoder* decoder, const char* failure, const zyl_h1_decoded_header& header) {
  const zyl_byte_cursor name = header.name_data;
  const zyl_byte_cursor line = header.data;
  ZYL_H1_DECODER_LOGF(ERROR, decoder, "%s", failure);
  // A blank before the colon makes the name invalid, yet the value may still be a credential.
  if (name.len > 0 && zyl_http_header_is_secret(zyl_http_trim_whitespace(name))) {
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad header is: '%.*s: (%zu bytes, not shown)'",
                        H1CursorLen(name), H1CursorText(name), header.value_data.len);
  } else {
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad header is: '%.*s'", H1CursorLen(line), H1CursorText(line));
  }
}

// Serves both the head and the trailers; a blank line ends either. The first colon splits the
// line, so "Host: a:80" gives the name "Host" and the value "a:80" once the blank is trimmed.
int H1LineHeader(zyl_h1_decoder* decoder, zyl_byte_cursor line) {
  if (line.len == 0) {
    return H1EndOfHeaderBlock(decoder);
  }
  zyl_h1_decoded_header header = {};
  header.data = line;
  const void* colon = std::memchr(line.ptr, ':', line.len);
  if (colon == nullptr) {
    H1LogBadHeader(decoder, "Invalid incoming header, missing colon.", header);
    return H1ProtocolError();
  }
  header.name_data = {static_cast<size_t>(static_cast<const uint8_t*>(colon) - line.ptr), line.ptr};
  const zyl_byte_cursor raw_value = {line.len - header.name_data.len - 1,
                                     line.ptr + header.name_data.len + 1};
  // Filled in before the name is checked, because H1LogBadHeader needs the value's length if the
  // name turns out bad.
  header.value_data = zyl_http_trim_whitespace(raw_value);
  if (!zyl_http_is_valid_token(header.name_data)) {
    H1LogBadHeader(decoder, "Invalid incoming header, bad name.", header);
    return H1ProtocolError();
  }
  if (!zyl_http_is_valid_header_value(header.value_data)) {
    H1LogBadHeader(decoder, "Invalid incoming header, bad value.", header);
    return H1ProtocolError();
  }
  header.name = zyl_http_str_to_header_name(header.name_data);
  // The framing headers are checked before on_header, so a length or coding that is refused
  // doesn't reach the user.
  if (header.name == ZYL_HTTP_HEADER_CONTENT_LENGTH &&
      H1HeaderContentLength(decoder, header.value_data) != 0) {
    return -1;
  }
  if (header.name == ZYL_HTTP_HEADER_TRANSFER_ENCODING &&
      H1HeaderTransferEncoding(decoder, header.value_data) != 0) {
    return -1;
  }
  if (decoder->vtable.on_header != nullptr && decoder->vtable.on_header(&header, decoder->user_data) != 0) {
    return -1;
  }
  // The next line goes to this same processor, so clearing the buffer is enough. It waits until
  // after on_header, whose cursors may point into it.
  decoder->scratch_space.len = 0;
  return 0;
}

// Anything after a semicolon is an extension and is dropped: "1a;x=1" gives a chunk of 26 bytes. A
// size of 0 is the last chunk and leads to the trailers.
int H1LineChunkSize(zyl_h1_decoder* decoder, zyl_byte_cursor line) {
  zyl_byte_cursor size_text = line;
  const void* semicolon = line.len > 0 ? std::memchr(line.ptr, ';', line.len) : nullptr;
  if (semicolon != nullptr) {
    size_text.len = static_cast<size_t>(static_cast<const uint8_t*>(semicolon) - line.ptr);
  }
  if (zyl_byte_cursor_parse_hex_u64(size_text, &decoder->chunk_size) != 0) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Failed to parse size of incoming chunk.");
    ZYL_H1_DECODER_LOGF(DEBUG, decoder, "Bad chunk size is: '%.*s'", H1CursorLen(size_text),
                        H1CursorText(size_text));
    return H1ProtocolError();
  }
  decoder->chunk_processed = 0;
  if (decoder->chunk_size > 0) {
    H1SetBodyState(decoder, H1StateChunkBody);
    return 0;
  }
  // The body is reported finished here, before the trailers are read; on_done follows only after
  // them.
  if (H1DeliverBody(decoder, zyl_byte_cursor{}, true) != 0) {
    return -1;
  }
  decoder->doing_trailers = true;
  H1SetLineProcessor(decoder, H1LineHeader);
  return 0;
}

// Reads the line end that follows a chunk's data. With a size of 3 and data "abcd", the leftover
// "d" makes this line non-empty and the message fails.
int H1LineChunkTerminator(zyl_h1_decoder* decoder, zyl_byte_cursor line) {
  if (line.len != 0) {
    ZYL_H1_DECODER_LOG(ERROR, decoder, "Incoming chunk is invalid, does not end with CRLF.");
    return H1ProtocolError();
  }
  H1SetLineProcessor(decoder, H1LineChunkSize);
  return 0;
}

// The input's bytes up to `expected`, counted into `processed`.
zyl_byte_cursor H1TakeBody(zyl_byte_cursor* input, uint64_t expected, uint64_t* processed) {
  // Compared as 64-bit values before the cast, so a large length isn't cut short where size_t is
  // smaller. With 10 expected, 7 processed and 8 bytes of input, 3 are taken and 5 stay for what
  // follows.
  const uint64_t left = expected - *processed;
  const size_t take = left < input->len ? static_cast<size_t>(left) : input->len;
  *processed += take;
  return zyl_byte_cursor_advance(input, take);
}

// A piece is never marked as finished, as even a full chunk may be followed by another; only the
// chunk of size 0 ends the body.
int H1StateChunkBody(zyl_h1_decoder* decoder, zyl_byte_cursor* input) {
  const zyl_byte_cursor piece = H1TakeBody(input, decoder->chunk_size, &decoder->chunk_processed);
  if (H1DeliverBody(decoder, piece, false) != 0) {
    return -1;
  }
  if (decoder->chunk_processed == decoder->chunk_size) {
    H1SetLineProcessor(decoder, H1LineChunkTerminator);
  }
  return 0;
}

// Entered only with a length above 0. The last piece carries the finished flag, and the message is
// marked done right after it, which leaves any bytes beyond the length in the input.
int H1StateUnchunkedBody(zyl_h1_decoder* decoder, zyl_byte_cursor* input) {
  const zyl_byte_cursor piece = H1TakeBody(input, decoder->content_length, &decoder->content_processed);
  const bool finished = decoder->content_processed == decoder->content_length;
  if (H1DeliverBody(decoder, piece, finished) != 0) {
    return -1;
  }
  return finished ? H1MarkDone(decoder) : 0;
}

// Takes all there is, since no byte in the input can mark the end; zyl_h1_decoder_on_end_of_input
// ends this body.
int H1StateBodyUntilClose(zyl_h1_decoder* decoder, zyl_byte_cursor* input) {
  const zyl_byte_cursor piece = zyl_byte_cursor_advance(input, input->len);
  decoder->content_processed += piece.len;
  return H1DeliverBody(decoder, piece, false);
}

}  // namespace

// Returns null if memory runs out, with nothing left allocated. The callbacks are copied and
// user_data is kept as a plain pointer, which zyl_h1_decoder_destroy doesn't release.
zyl_h1_decoder* zyl_h1_decoder_new(const zyl_h1_decoder_params* params) {
  auto* decoder = static_cast<zyl_h1_decoder*>(zyl_mem_calloc(params->alloc, 1, sizeof(zyl_h1_decoder)));
  if (decoder == nullptr) {
    return nullptr;
  }
  decoder->alloc = params->alloc;
  if (zyl_byte_buf_init(&decoder->scratch_space, params->alloc, params->scratch_space_initial_size) != 0) {
    zyl_mem_release(params->alloc, decoder);
    return nullptr;
  }
  decoder->is_decoding_requests = params->is_decoding_requests;
  decoder->user_data = params->user_data;
  decoder->vtable = params->vtable;
  // Must follow the assignment of is_decoding_requests, which decides whether the first line is
  // read as a request or a status line.
  H1ResetForNextMessage(decoder);
  return decoder;
}

void zyl_h1_decoder_destroy(zyl_h1_decoder* decoder) {
  if (decoder == nullptr) {
    return;
  }
  zyl_byte_buf_clean_up(&decoder->scratch_space);
  zyl_mem_release(decoder->alloc, decoder);
}

// Decodes until the input is used up or one message is done. With messages of 50 and 70 bytes in
// the cursor, it returns after the first and leaves 70 for another call.
int zyl_h1_decode(zyl_h1_decoder* decoder, zyl_byte_cursor* data) {
  // On failure the caller gets its cursor back unmoved, but the decoder's state and the callbacks
  // already made are not undone, so the same bytes can't be offered to it again.
  const zyl_byte_cursor backup = *data;
  while (data->len > 0 && !decoder->is_done) {
    if (decoder->run_state(decoder, data) != 0) {
      *data = backup;
      return -1;
    }
  }
  if (decoder->is_done) {
    H1ResetForNextMessage(decoder);
  }
  return 0;
}

// Ends a body that runs to the close with an empty last piece and on_done. Between messages it
// does nothing and returns 0; in any other place the message is cut short and an error is raised.
int zyl_h1_decoder_on_end_of_input(zyl_h1_decoder* decoder) {
  if (decoder->run_state == H1StateBodyUntilClose) {
    if (H1DeliverBody(decoder, zyl_byte_cursor{}, true) != 0 || H1MarkDone(decoder) != 0) {
      return -1;
    }
    // zyl_h1_decode isn't running here to do the reset, so it is done at once after on_done.
    H1ResetForNextMessage(decoder);
    return 0;
  }
  if (!decoder->message_begun) {
    return 0;
  }
  ZYL_H1_DECODER_LOG(ERROR, decoder, "Connection closed before the incoming message was complete.");
  return zyl_raise_error(ZYL_ERROR_HTTP_CONNECTION_CLOSED);
}

// True from the first byte taken until the reset after the message, so it still holds inside
// on_done.
bool zyl_h1_decoder_is_message_in_progress(const zyl_h1_decoder* decoder) {
  return decoder->message_begun;
}

enum zyl_http_header_block zyl_h1_decoder_get_header_block(const zyl_h1_decoder* decoder) {
  return decoder->header_block;
}

// Read when the headers end, so a call after the blank line no longer affects that message.
void zyl_h1_decoder_set_body_headers_ignored(zyl_h1_decoder* decoder, bool body_headers_ignored) {
  decoder->body_headers_ignored = body_headers_ignored || decoder->status_ignores_body;
}

void zyl_h1_decoder_set_logging_id(zyl_h1_decoder* decoder, void* id) { decoder->logging_id = id; }
