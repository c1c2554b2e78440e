/*
 * Splits URI text into scheme, user info, host, port, path and query, builds such text from
 * separate parts, and percent-encodes and decodes. A parsed record owns one copy of the text in
 * uri_str, and its component cursors point into that copy, so they are valid only until clean-up.
 * Parsing is a state machine that moves forward through the text, each step consuming its part
 * from a shared cursor and choosing the next state. The builder writes its text and then goes
 * through the same parser. Query parameters are split on demand, not while parsing.
 */
#include <zyl/common/array_list.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/uri.h>

#include <cstdio>
#include <cstring>

namespace {

enum class ParseState { kScheme, kAuthority, kPath, kQuery, kFinished, kError };

struct Parser {
  zyl_uri* uri;
  zyl_byte_cursor rest;
  ParseState state;
};

// memchr must not be given a null pointer, which an empty cursor may hold, so length 0 returns
// early.
const uint8_t* FindByte(const zyl_byte_cursor& cursor, uint8_t byte) {
  if (cursor.len == 0) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(cursor.ptr, byte, cursor.len));
}

zyl_byte_cursor Span(const uint8_t* begin, const uint8_t* end) {
  return zyl_byte_cursor_from_array(begin, static_cast<size_t>(end - begin));
}

void ParseScheme(Parser* parser) {
  zyl_byte_cursor& rest = parser->rest;
  const uint8_t* colon = FindByte(rest, ':');
  const uint8_t* end = rest.ptr + rest.len;
  // Without "://" the colon belongs to a port.
  if (colon == nullptr || colon + 1 >= end || colon[1] != '/') {
    parser->state = ParseState::kAuthority;
    return;
  }
  if (end - colon < 3 || colon[2] != '/') {
    parser->state = ParseState::kError;
    return;
  }
  parser->uri->scheme = Span(rest.ptr, colon);
  zyl_byte_cursor_advance(&rest, static_cast<size_t>(colon - rest.ptr) + 3);
  parser->state = ParseState::kAuthority;
}

// Five digits at most keep the value below 100000, so the 32-bit sum cannot overflow, and the
// check after the loop catches 65536 to 99999. Empty text, as after "host:", gives port 0.
bool ParsePort(zyl_byte_cursor text, uint16_t* port) {
  if (text.len > 5) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < text.len; ++i) {
    if (text.ptr[i] < '0' || text.ptr[i] > '9') return false;
    value = value * 10 + (text.ptr[i] - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Takes "bob:pw@h:80" apart into user bob, password pw, host h and port 80. The user info has to
// come off first, because its colon would otherwise be read as the start of the port. Port 0
// stands for none given. The result is false for a bracket that is not closed or a bad port.
bool SplitAuthority(zyl_uri* uri) {
  const zyl_byte_cursor authority = uri->authority;
  const uint8_t* end = authority.ptr + authority.len;
  zyl_byte_cursor host_part = authority;
  if (const uint8_t* at = FindByte(authority, '@')) {
    uri->userinfo = Span(authority.ptr, at);
    host_part = Span(at + 1, end);
    if (const uint8_t* colon = FindByte(uri->userinfo, ':')) {
      uri->user = Span(uri->userinfo.ptr, colon);
      uri->password = Span(colon + 1, uri->userinfo.ptr + uri->userinfo.len);
    } else {
      uri->user = uri->userinfo;
    }
  }
  zyl_byte_cursor port_search = host_part;
  if (host_part.len > 0 && host_part.ptr[0] == '[') {
    const uint8_t* bracket = FindByte(host_part, ']');
    if (bracket == nullptr) return false;
    // Searching from the closing bracket on passes over the colons of an IPv6 literal: in
    // "[::1]:80" only the last colon is found. The host name keeps its brackets.
    port_search = Span(bracket, end);
  }
  const uint8_t* colon = FindByte(port_search, ':');
  if (colon == nullptr) {
    uri->host_name = host_part;
    uri->port = 0;
    return true;
  }
  uri->host_name = Span(host_part.ptr, colon);
  return ParsePort(Span(colon + 1, end), &uri->port);
}

// Text that starts with "/" has an empty authority, which is accepted and not split further, while
// having no text left at all is an error.
void ParseAuthority(Parser* parser) {
  zyl_byte_cursor& rest = parser->rest;
  if (rest.len == 0) {
    parser->state = ParseState::kError;
    return;
  }
  const uint8_t* slash = FindByte(rest, '/');
  const uint8_t* question = FindByte(rest, '?');
  zyl_uri* uri = parser->uri;
  if (slash == nullptr && question == nullptr) {
    uri->authority = rest;
    uri->path = zyl_byte_cursor{};
    uri->path_and_query = zyl_byte_cursor{};
    zyl_byte_cursor_advance(&rest, rest.len);
    parser->state = ParseState::kFinished;
  } else {
    // A "/" ends the authority even when a "?" comes first.
    const uint8_t* stop = slash != nullptr ? slash : question;
    parser->state = slash != nullptr ? ParseState::kPath : ParseState::kQuery;
    uri->authority = Span(rest.ptr, stop);
    // The delimiter stays unread: the path includes its leading "/", and ParseQuery steps over the
    // "?" itself.
    zyl_byte_cursor_advance(&rest, uri->authority.len);
  }
  if (uri->authority.len > 0 && !SplitAuthority(uri)) parser->state = ParseState::kError;
}

void ParsePath(Parser* parser) {
  zyl_byte_cursor& rest = parser->rest;
  zyl_uri* uri = parser->uri;
  // Taken before anything is consumed, so that it spans the path, the "?" and the query together.
  uri->path_and_query = rest;
  const uint8_t* question = FindByte(rest, '?');
  if (question == nullptr) {
    uri->path = rest;
    zyl_byte_cursor_advance(&rest, rest.len);
    parser->state = ParseState::kFinished;
    return;
  }
  uri->path = Span(rest.ptr, question);
  zyl_byte_cursor_advance(&rest, uri->path.len);
  parser->state = ParseState::kQuery;
}

void ParseQuery(Parser* parser) {
  zyl_byte_cursor& rest = parser->rest;
  zyl_uri* uri = parser->uri;
  // Still null when the query followed the authority directly, as in "h?a=1". The span then starts
  // at the "?", whereas query_string leaves that byte out.
  if (uri->path_and_query.ptr == nullptr) uri->path_and_query = rest;
  if (rest.len > 0) uri->query_string = Span(rest.ptr + 1, rest.ptr + rest.len);
  zyl_byte_cursor_advance(&rest, rest.len);
  parser->state = ParseState::kFinished;
}

// Needs uri_str filled and the component fields zeroed, because the steps write only the parts
// they find. On error the whole record is cleaned up, text included, so the caller has nothing
// left to release.
int ParseBuffer(zyl_uri* uri) {
  Parser parser{uri, zyl_byte_cursor_from_buf(&uri->uri_str), ParseState::kScheme};
  while (parser.state != ParseState::kFinished && parser.state != ParseState::kError) {
    switch (parser.state) {
      case ParseState::kScheme:
        ParseScheme(&parser);
        break;
      case ParseState::kAuthority:
        ParseAuthority(&parser);
        break;
      case ParseState::kPath:
        ParsePath(&parser);
        break;
      case ParseState::kQuery:
        ParseQuery(&parser);
        break;
      default:
        break;
    }
  }
  if (parser.state == ParseState::kError) {
    zyl_uri_clean_up(uri);
    return zyl_raise_error(ZYL_ERROR_MALFORMED_INPUT_STRING);
  }
  return 0;
}

void ResetRecord(zyl_uri* uri, zyl_allocator* allocator) {
  std::memset(static_cast<void*>(uri), 0, sizeof(*uri));
  uri->self_size = sizeof(zyl_uri);
  uri->allocator = allocator;
}

bool IsUnreserved(uint8_t byte, bool keep_slash) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
    return true;
  return byte == '-' || byte == '.' || byte == '_' || byte == '~' || (keep_slash && byte == '/');
}

// One byte becomes at most three, so the room is reserved up front and the writes in the loop go
// unchecked. The multiplication is checked because a huge length times 3 could wrap to a small
// reservation. A space becomes %20, and "/" becomes %2F unless keep_slash is set.
int AppendEncoded(zyl_byte_buf* buffer, const zyl_byte_cursor* cursor, bool keep_slash) {
  size_t room = 0;
  if (zyl_mul_size_checked(cursor->len, 3, &room) != 0) return -1;
  if (zyl_byte_buf_reserve_relative(buffer, room) != 0) return -1;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < cursor->len; ++i) {
    const uint8_t byte = cursor->ptr[i];
    if (IsUnreserved(byte, keep_slash)) {
      zyl_byte_buf_write_u8(buffer, byte);
    } else {
      const uint8_t escaped[3] = {'%', static_cast<uint8_t>(kHex[byte >> 4]),
                                  static_cast<uint8_t>(kHex[byte & 0xF])};
      zyl_byte_buf_write(buffer, escaped, sizeof(escaped));
    }
  }
  return 0;
}

int AppendCursor(zyl_byte_buf* buffer, zyl_byte_cursor cursor) {
  return zyl_byte_buf_append_dynamic(buffer, &cursor);
}

int AppendText(zyl_byte_buf* buffer, const char* text) {
  return AppendCursor(buffer, zyl_byte_cursor_from_c_str(text));
}

}  // namespace

extern "C" {

int zyl_uri_init_parse(zyl_uri* uri, zyl_allocator* allocator, const zyl_byte_cursor* uri_str) {
  ZYL_FATAL_ASSERT_NOT_NULL(uri);
  ResetRecord(uri, allocator);
  if (zyl_byte_buf_init_copy_from_cursor(&uri->uri_str, allocator, *uri_str) != 0) return -1;
  return ParseBuffer(uri);
}

// Joins the parts as given, without encoding them, and parses the result, so the cursors refer to
// the record's own buffer and not to the options. query_string and query_params would fill the
// same place, so giving both is refused.
int zyl_uri_init_from_builder_options(zyl_uri* uri, zyl_allocator* allocator,
                                      zyl_uri_builder_options* options) {
  ZYL_FATAL_ASSERT_NOT_NULL(uri);
  ResetRecord(uri, allocator);
  if (options->query_string.len > 0 && options->query_params != nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  // The length is an upper bound: 3 for "://", 6 for ":" and five digits, 1 for "?", and 2 per
  // parameter for "=" and "&". Scheme http, host h, port 80, path /a and one parameter k=v reserve
  // 7 + 1 + 6 + 3 + 4 = 21 bytes for 17 characters.
  size_t length = options->scheme.len + (options->scheme.len > 0 ? 3 : 0);
  length = zyl_add_size_saturating(length, options->host_name.len);
  length = zyl_add_size_saturating(length, options->port != 0 ? 6 : 0);
  length = zyl_add_size_saturating(length, options->path.len + 1);
  if (options->query_params != nullptr) {
    for (size_t i = 0; i < zyl_array_list_length(options->query_params); ++i) {
      zyl_uri_param* param = nullptr;
      zyl_array_list_get_at_ptr(options->query_params, reinterpret_cast<void**>(&param), i);
      length = zyl_add_size_saturating(length, param->key.len);
      length = zyl_add_size_saturating(length, param->value.len + 2);
    }
  } else {
    length = zyl_add_size_saturating(length, options->query_string.len);
  }
  // A saturated sum stays at SIZE_MAX through later additions, so one check after the loop is
  // enough.
  if (length == SIZE_MAX) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  zyl_byte_buf* text = &uri->uri_str;
  if (zyl_byte_buf_init(text, allocator, length) != 0) return -1;
  // Collects the results of the appends, so that one test at the end handles a failure in any of
  // them and releases the partly written text.
  int failed = 0;
  if (options->scheme.len > 0) {
    failed |= AppendCursor(text, options->scheme);
    failed |= AppendText(text, "://");
  }
  failed |= AppendCursor(text, options->host_name);
  if (options->port != 0) {
    char port[8];
    std::snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(options->port));
    failed |= AppendText(text, port);
  }
  failed |= AppendCursor(text, options->path);
  if (options->query_params != nullptr) {
    failed |= AppendText(text, "?");
    for (size_t i = 0; i < zyl_array_list_length(options->query_params); ++i) {
      zyl_uri_param* param = nullptr;
      zyl_array_list_get_at_ptr(options->query_params, reinterpret_cast<void**>(&param), i);
      if (i > 0) failed |= AppendText(text, "&");
      failed |= AppendCursor(text, param->key);
      failed |= AppendText(text, "=");
      failed |= AppendCursor(text, param->value);
    }
  } else if (options->query_string.len > 0) {
    failed |= AppendText(text, "?");
    failed |= AppendCursor(text, options->query_string);
  }
  if (failed != 0) {
    zyl_uri_clean_up(uri);
    return -1;
  }
  return ParseBuffer(uri);
}

// The component cursors would dangle once the buffer is gone, hence the zeroing. It also clears
// the buffer's allocator, so a second call finds nothing to release.
void zyl_uri_clean_up(zyl_uri* uri) {
  if (uri->uri_str.allocator != nullptr) zyl_byte_buf_clean_up(&uri->uri_str);
  std::memset(static_cast<void*>(uri), 0, sizeof(*uri));
}

const zyl_byte_cursor* zyl_uri_host_name(const zyl_uri* uri) { return &uri->host_name; }
const zyl_byte_cursor* zyl_uri_path(const zyl_uri* uri) { return &uri->path; }
const zyl_byte_cursor* zyl_uri_query_string(const zyl_uri* uri) { return &uri->query_string; }

// The position of the walk is kept in param itself: pass a zeroed one to start, then the same one
// unchanged to go on. For "a=1&&b" it yields a with value 1, skips the empty piece, yields b with
// an empty value, and then returns false.
bool zyl_uri_query_string_next_param(const zyl_uri* uri, zyl_uri_param* param) {
  const zyl_byte_cursor query = uri->query_string;
  if (query.len == 0) return false;
  // Resume after the previous parameter (key start to value end).
  zyl_byte_cursor piece{};
  if (param->key.ptr != nullptr) {
    const uint8_t* previous_end = param->value.ptr + param->value.len;
    const uint8_t* query_end = query.ptr + query.len;
    if (previous_end >= query_end) return false;
    // Point the splitter at the separator that ended the previous piece.
    piece = Span(param->key.ptr, previous_end);
  }
  do {
    if (!zyl_byte_cursor_next_split(&query, '&', &piece)) return false;
  } while (piece.len == 0);
  const uint8_t* equals = FindByte(piece, '=');
  if (equals == nullptr) {
    param->key = piece;
    // The empty value still points at the end of its piece, because the next call works out where
    // to resume from value.ptr + value.len.
    param->value = zyl_byte_cursor_from_array(piece.ptr + piece.len, 0);
  } else {
    param->key = Span(piece.ptr, equals);
    param->value = Span(equals + 1, piece.ptr + piece.len);
  }
  return true;
}

// Adds to whatever the list already holds, and parameters added before a failed append stay in it.
// The entries are cursors into the URI's text, so they must not be used after the record is
// cleaned up.
int zyl_uri_query_string_params(const zyl_uri* uri, zyl_array_list* out_params) {
  zyl_uri_param param{};
  while (zyl_uri_query_string_next_param(uri, &param)) {
    if (zyl_array_list_push_back(out_params, &param) != 0) return -1;
  }
  return 0;
}

int zyl_byte_buf_append_encoding_uri_path(zyl_byte_buf* buffer, const zyl_byte_cursor* cursor) {
  return AppendEncoded(buffer, cursor, true);
}

int zyl_byte_buf_append_encoding_uri_param(zyl_byte_buf* buffer, const zyl_byte_cursor* cursor) {
  return AppendEncoded(buffer, cursor, false);
}

// Decoding does not lengthen text, so cursor->len is room enough: "a%2Fb" shrinks from 5 bytes to
// 3. A "%" without a hex pair after it is an error, and the bytes decoded before it stay in the
// buffer. A "+" is copied unchanged.
int zyl_byte_buf_append_decoding_uri(zyl_byte_buf* buffer, const zyl_byte_cursor* cursor) {
  if (zyl_byte_buf_reserve_relative(buffer, cursor->len) != 0) return -1;
  zyl_byte_cursor rest = *cursor;
  uint8_t byte = 0;
  while (zyl_byte_cursor_read_u8(&rest, &byte)) {
    if (byte == '%' && !zyl_byte_cursor_read_hex_u8(&rest, &byte)) {
      return zyl_raise_error(ZYL_ERROR_MALFORMED_INPUT_STRING);
    }
    zyl_byte_buf_write_u8(buffer, byte);
  }
  return 0;
}

}  // extern "C"
