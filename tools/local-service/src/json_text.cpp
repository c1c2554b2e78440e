/*
 * Writes JSON straight into a caller's string. JsonWriter appends each token to the shared output
 * and keeps one flag saying whether a comma must come before the next one; keys and strings pass
 * through AppendJsonEscaped, which checks UTF-8 with Utf8SequenceLength. The writer does not check
 * nesting, so the caller must pair Begin with End and follow each Key with one value.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>

namespace quarlo_local {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if (byte >= 0xc2 && byte <= 0xdf) {
    length = 2;
    code = byte & 0x1f;
    min = 0x80;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    length = 3;
    code = byte & 0x0f;
    min = 0x800;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    length = 4;
    code = byte & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (next & 0x3f);
  }
  // The lead byte alone does not rule out a longer form than needed, a surrogate or a value past
  // U+10FFFF. The bytes e0 80 80 decode to 0, below the minimum 0x800, and ed a0 80 decodes to
  // 0xd800, so both are refused.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain_start = 0;
  std::size_t i = 0;
  // Text that needs no change is copied in runs: plain_start marks where the pending run begins,
  // and flush copies up to i. After each replacement plain_start must move past the replaced byte,
  // or that byte would be copied too.
  auto flush = [&] { out.append(text.data() + plain_start, i - plain_start); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
      flush();
      out.append("\xef\xbf\xbd");
      // Only one byte is skipped, so a valid sequence right after a bad byte is still kept.
      ++i;
      plain_start = i;
      continue;
    }
    flush();
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
    ++i;
    plain_start = i;
  }
  flush();
}

void JsonWriter::Separate() {
  if (need_comma_) {
    out_.push_back(',');
  }
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  out_.push_back('"');
  AppendJsonEscaped(out_, key);
  out_.append("\":");
  // The value after the colon must not get a comma; writing that value sets the flag again.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  Separate();
  out_.push_back('"');
  AppendJsonEscaped(out_, value);
  out_.push_back('"');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  Separate();
  // The longest value, the smallest int64_t, takes 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  Separate();
  // JSON has no form for infinities or NaN, so they are written as 0.
  if (!std::isfinite(value)) {
    value = 0;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_.append(value ? "true" : "false");
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
  need_comma_ = true;
  return *this;
}

}  // namespace quarlo_local
