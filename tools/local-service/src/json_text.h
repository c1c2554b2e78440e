#pragma once
// Writing JSON text by hand: the result pages are large, and building them as trees would cost
// more than sending them.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarlo_local {

// Appends `text` escaped for use inside a JSON string (without the quotes). Bytes that are not
// valid UTF-8 become U+FFFD, so every page stays valid JSON whatever a database holds.
void AppendJsonEscaped(std::string& out, std::string_view text);

// A small writer that keeps track of commas; keys and strings are escaped.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Number(double value);
  JsonWriter& Bool(bool value);
  // Text that is already valid JSON (a nested document or pre-escaped string with its quotes).
  JsonWriter& Raw(std::string_view json);

 private:
  void Separate();

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace quarlo_local
