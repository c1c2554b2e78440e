#include "driver/result_set_fetcher/stream_row_reader.h"

#include "sdk/core/utils/json/compact_json_row.h"

namespace {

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
  cells_.clear();
  const char* const end = line.data() + line.size();
  const char* at = Zyl::Utils::Json::ScanCompactJsonRow(
      line.data(), end, R"({"data":[)", R"({"varCharValue":")",
      [this](std::string_view text, bool present) { cells_.push_back({text, present}); });
  if (at == nullptr) return false;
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
