#include "driver/result_set_fetcher/stream_row_reader.h"

#include <cstring>

#include "sdk/core/utils/json/json_plain_text.h"

namespace {

bool StreamRowStarts(const char* at, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - at) >= text.size() &&
         std::memcmp(at, text.data(), text.size()) == 0;
}

// The element's "varCharValue" when it is a string; absent for NULL.
StreamRowCell StreamRowCellOf(const rapidjson::Value& element) {
  if (!element.IsObject()) return {};
  const auto member = element.FindMember("varCharValue");
  if (member == element.MemberEnd() || !member->value.IsString()) return {};
  return {{member->value.GetString(), member->value.GetStringLength()}, true};
}

}  // namespace

bool StreamRowReader::Read(char* line, std::size_t size) {
  return ScanCompact({line, size}) || ParseDocument(line);
}

// The row exactly as the service writes it: no blanks inside, "data" alone in the row,
// "varCharValue" alone in an element, texts without escapes or control characters, blanks only
// after it. Anything else is left to the document parse, which a compact row always passes with
// the same cells.
bool StreamRowReader::ScanCompact(std::string_view line) {
  static constexpr std::string_view kRowStart = R"({"data":[)";
  static constexpr std::string_view kRowEnd = "]}";
  static constexpr std::string_view kEmptyElement = "{}";
  static constexpr std::string_view kElementStart = R"({"varCharValue":")";
  static constexpr std::string_view kElementEnd = R"("})";
  cells_.clear();
  const char* at = line.data();
  const char* const end = at + line.size();
  if (!StreamRowStarts(at, end, kRowStart)) return false;
  at += kRowStart.size();
  if (!StreamRowStarts(at, end, kRowEnd)) {
    for (;;) {
      if (StreamRowStarts(at, end, kEmptyElement)) {
        cells_.push_back({});
        at += kEmptyElement.size();
      } else if (StreamRowStarts(at, end, kElementStart)) {
        at += kElementStart.size();
        const char* const text = at;
        at = Zyl::Utils::Json::SkipPlainJsonText(at, end);
        if (!StreamRowStarts(at, end, kElementEnd)) return false;
        cells_.push_back({{text, static_cast<std::size_t>(at - text)}, true});
        at += kElementEnd.size();
      } else {
        return false;
      }
      if (at < end && *at == ',') {
        ++at;
        continue;
      }
      if (!StreamRowStarts(at, end, kRowEnd)) return false;
      break;
    }
  }
  at += kRowEnd.size();
  while (at < end && (*at == ' ' || *at == '\t' || *at == '\r')) ++at;
  return at == end;
}

bool StreamRowReader::ParseDocument(char* line) {
  // In place: the values are read straight out of the line, with no copy of their text. The
  // iterative parser keeps a deeply nested line off the call stack.
  cells_.clear();
  document_.SetNull();
  parseAllocator_.Clear();
  document_.ParseInsitu<rapidjson::kParseIterativeFlag>(line);
  if (document_.HasParseError() || !document_.IsObject()) return false;
  const auto data = document_.FindMember("data");
  if (data == document_.MemberEnd() || !data->value.IsArray()) return false;
  cells_.reserve(data->value.Size());
  for (const rapidjson::Value& element : data->value.GetArray()) {
    cells_.push_back(StreamRowCellOf(element));
  }
  return true;
}
