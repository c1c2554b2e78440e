// Strings of any bytes (NUL, control characters, invalid UTF-8) written through the SDK's
// JsonValue writer, as a member, as array elements and as a member of a nested object.
//
// Properties: the compact print holds no raw control character (JSON escapes them); either print
// is one JSON document to a reader that keeps a NUL (RapidJSON, as a peer reads the request) and
// gives every string back byte for byte.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "sdk/core/utils/array.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using Zyl::Utils::Json::JsonValue;

bool StringIs(const rapidjson::Value& value, const std::string& expected) {
  return value.IsString() && std::string(value.GetString(), value.GetStringLength()) == expected;
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

void CheckPrinted(const std::string& printed, const std::string& text, const std::string& head,
                  const std::string& tail) {
  rapidjson::Document document;
  document.Parse(printed.data(), printed.size());
  FUZZ_CHECK(!document.HasParseError());
  const rapidjson::Value* member = Member(document, "text");
  FUZZ_CHECK(member != nullptr && StringIs(*member, text));
  const rapidjson::Value* parts = Member(document, "parts");
  FUZZ_CHECK(parts != nullptr && parts->IsArray() && parts->Size() == 2);
  FUZZ_CHECK(StringIs((*parts)[0], head) && StringIs((*parts)[1], tail));
  const rapidjson::Value* inner = Member(document, "inner");
  FUZZ_CHECK(inner != nullptr);
  const rapidjson::Value* value = Member(*inner, "value");
  FUZZ_CHECK(value != nullptr && StringIs(*value, text));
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
