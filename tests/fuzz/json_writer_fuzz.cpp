// Strings of any bytes (NUL, control characters, invalid UTF-8) written through the SDK's
// JsonValue writer: the compact print holds no raw control character (JSON escapes them), and
// either print parses again and gives every string back byte for byte, as a member, as an array
// element and as a member of a nested object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "sdk/core/utils/array.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using Zyl::Utils::Json::JsonValue;
using Zyl::Utils::Json::JsonView;

void CheckPrinted(const std::string& printed, const std::string& text, const std::string& head,
                  const std::string& tail) {
  const JsonValue parsed(printed);
  FUZZ_CHECK(parsed.WasParseSuccessful());
  const JsonView view = parsed.View();
  FUZZ_CHECK(view.GetString("text") == text);
  const auto parts = view.GetArray("parts");
  FUZZ_CHECK(parts.GetLength() == 2);
  FUZZ_CHECK(parts[0].AsString() == head && parts[1].AsString() == tail);
  FUZZ_CHECK(view.GetObject("inner").GetString("value") == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string head = text.substr(0, size / 2);
  const std::string tail = text.substr(size / 2);

  JsonValue document;
  // Replaced in place, as the request models overwrite a member they set before.
  document.WithString("text", "placeholder");
  document.WithString("text", text);
  Zyl::Utils::Array<JsonValue> parts(2);
  parts[0].AsString(head);
  parts[1].AsString(tail);
  document.WithArray("parts", std::move(parts));
  JsonValue inner;
  inner.WithString("value", text);
  document.WithObject("inner", inner);

  const std::string compact = document.View().WriteCompact();
  for (const char c : compact) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  CheckPrinted(compact, text, head, tail);
  CheckPrinted(document.View().WriteReadable(), text, head, tail);
  return 0;
}
