/*
 * Expands "{name}" placeholders in a template, asking the caller's resolve function for each
 * value. Expand walks the text from one "{" to the next: the literal text before it goes through
 * AppendLiteral, and the brace is then copied, unescaped or resolved. A QuoteState shared by these
 * steps decides which, because in a JSON template braces outside string literals are structure and
 * must be kept. A failure in a step ends the expansion, and the partly filled buffer is released.
 */
#include <zyl/common/string.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/sdkutils.h>

#include <cstring>

#define TEMPLATE_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_GENERAL, __VA_ARGS__)

namespace {

// Tracks whether the expansion is inside a JSON string literal: a count of double quotes that
// follow no backslash. Plain templates start inside (count 1) and never count.
struct QuoteState {
  bool is_json;
  size_t quotes;
  uint8_t previous;

  void See(uint8_t byte) {
    if (is_json && byte == '"' && previous != '\\') ++quotes;
    previous = byte;
  }
  void See(zyl_byte_cursor text) {
    for (size_t i = 0; i < text.len; ++i) See(text.ptr[i]);
  }
  // An odd count means a string was opened and not yet closed.
  bool InsideString() const { return quotes % 2 == 1; }
};

int Append(zyl_byte_buf* out, const uint8_t* bytes, size_t len) {
  const zyl_byte_cursor piece = zyl_byte_cursor_from_array(bytes, len);
  if (zyl_byte_buf_append_dynamic(out, &piece) != 0) {
    TEMPLATE_LOG("Failed to append to resolved template buffer.");
    return -1;
  }
  return 0;
}

// The literal text before a "{": inside a string "}}" stands for "}" and a lone "}" is an error.
int AppendLiteral(zyl_byte_buf* out, zyl_byte_cursor text, QuoteState* state) {
  for (size_t i = 0; i < text.len; ++i) {
    const uint8_t byte = text.ptr[i];
    state->See(byte);
    // In "a}}b" the first brace is appended and the second skipped, giving "a}b". Outside a JSON
    // string a "}" is structure and is copied unchanged.
    if (byte == '}' && state->InsideString()) {
      if (i + 1 >= text.len || text.ptr[i + 1] != '}') {
        TEMPLATE_LOG("Unmatched or unescaped closing curly.");
        return -1;
      }
      ++i;
    }
    if (Append(out, &byte, 1) != 0) {
      TEMPLATE_LOG("Failed to append to buffer while evaluating templated sting.");
      return -1;
    }
  }
  return 0;
}

int Expand(zyl_byte_buf* out, zyl_byte_cursor rest, zyl_endpoints_template_resolve_fn* resolve,
           void* user_data, bool is_json) {
  QuoteState state{is_json, is_json ? 0u : 1u, 0};
  for (;;) {
    const auto* open =
        rest.len == 0 ? nullptr : static_cast<const uint8_t*>(std::memchr(rest.ptr, '{', rest.len));
    if (open == nullptr) return Append(out, rest.ptr, rest.len);  // the tail is copied as it is

    const size_t before = static_cast<size_t>(open - rest.ptr);
    if (AppendLiteral(out, zyl_byte_cursor_from_array(rest.ptr, before), &state) != 0) return -1;
    zyl_byte_cursor_advance(&rest, before + 1);
    state.previous = '{';

    // In {"u":"{x}"} the first brace is met with a count of 0 and is copied. The three quotes
    // after it make the count odd, so the second brace starts a placeholder.
    if (!state.InsideString()) {
      if (Append(out, open, 1) != 0) return -1;  // JSON structure
      continue;
    }
    // Inside a string "{{" stands for a literal "{"; the second brace is consumed here so that it
    // does not start a placeholder.
    if (rest.len > 0 && rest.ptr[0] == '{') {
      if (Append(out, open, 1) != 0) return -1;
      zyl_byte_cursor_advance(&rest, 1);
      continue;
    }
    const auto* close =
        rest.len == 0 ? nullptr : static_cast<const uint8_t*>(std::memchr(rest.ptr, '}', rest.len));
    if (close == nullptr) {
      TEMPLATE_LOG("Unmatched closing curly.");
      return -1;
    }
    const size_t name_length = static_cast<size_t>(close - rest.ptr);
    zyl_owning_cursor value{};
    // The resolver gets the bytes up to the first "}", so a name cannot contain one, and "{}" asks
    // for an empty name.
    if (resolve(zyl_byte_cursor_from_array(rest.ptr, name_length), user_data, &value) != 0) {
      TEMPLATE_LOG("Failed to resolve template.");
      return -1;
    }
    state.See(value.cur);
    const int appended = Append(out, value.cur.ptr, value.cur.len);
    zyl_string_destroy(value.string);
    if (appended != 0) {
      TEMPLATE_LOG("Failed to append resolved value.");
      return -1;
    }
    zyl_byte_cursor_advance(&rest, name_length + 1);
    state.previous = '}';
  }
}

}  // namespace

extern "C" {

int zyl_byte_buf_init_from_resolved_templated_string(zyl_allocator* allocator,
                                                     zyl_byte_buf* out_buf,
                                                     zyl_byte_cursor templated,
                                                     zyl_endpoints_template_resolve_fn* resolve,
                                                     void* user_data, bool is_json) {
  // The template length is only a starting size, as appends can grow the buffer. The caller owns
  // it on success; on failure it is cleaned up here.
  zyl_byte_buf_init(out_buf, allocator, templated.len);
  if (Expand(out_buf, templated, resolve, user_data, is_json) != 0) {
    zyl_byte_buf_clean_up(out_buf);
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  return 0;
}

}  // extern "C"
