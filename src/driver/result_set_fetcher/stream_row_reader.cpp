#include "driver/result_set_fetcher/stream_row_reader.h"

#include <cstring>
#include <string_view>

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

namespace {

constexpr std::string_view kRowStart = R"({"data":[)";
constexpr std::string_view kRowEnd = "]}";
constexpr std::string_view kEmptyElement = "{}";
constexpr std::string_view kValueStart = R"({"varCharValue":")";
constexpr std::string_view kValueEnd = R"("})";
// A value's end and the next value's start, the row's usual step, compared in one go.
constexpr std::string_view kNextValue = R"("},{"varCharValue":")";

bool StartsWith(const char* at, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - at) >= text.size() &&
         std::memcmp(at, text.data(), text.size()) == 0;
}

// The cells of one row, written in place into a vector kept from row to row (grown, never
// shrunk in capacity): no push per cell.
class CellWriter {
 public:
  explicit CellWriter(std::vector<StreamRowCell>& cells) : cells_(cells), room_(cells.size()) {}
  ~CellWriter() { cells_.resize(count_); }
  CellWriter(const CellWriter&) = delete;
  CellWriter& operator=(const CellWriter&) = delete;

  void Put(const char* text, std::size_t size, bool present) {
    if (count_ == room_) Grow();
    cells_[count_++] = {{text, size}, present};
  }

 private:
  [[gnu::noinline]] void Grow() {
    room_ = room_ * 2 + 16;
    cells_.resize(room_);
  }

  std::vector<StreamRowCell>& cells_;
  std::size_t room_;
  std::size_t count_ = 0;
};

// The elements of a row after its opening: the byte after the row's closing brace, or null when
// the row has another form.
const char* ScanCompactElements(const char* at, const char* end, CellWriter& cells) {
  if (StartsWith(at, end, kRowEnd)) return at + kRowEnd.size();
  for (;;) {
    if (StartsWith(at, end, kValueStart)) {
      at += kValueStart.size();
      for (;;) {
        const char* const text = at;
        // The text ends at its first byte that is not plain; the checks below want a quote there.
        at = Zyl::Utils::Json::SkipPlainJsonText(at, end);
        cells.Put(text, static_cast<std::size_t>(at - text), true);
        if (!StartsWith(at, end, kNextValue)) break;
        at += kNextValue.size();
      }
      if (!StartsWith(at, end, kValueEnd)) return nullptr;
      at += kValueEnd.size();
    } else if (StartsWith(at, end, kEmptyElement)) {
      cells.Put(nullptr, 0, false);
      at += kEmptyElement.size();
    } else {
      return nullptr;
    }
    if (at < end && *at == ',') {
      ++at;
      continue;
    }
    if (!StartsWith(at, end, kRowEnd)) return nullptr;
    return at + kRowEnd.size();
  }
}

}  // namespace

// The row exactly as the service writes it: no blanks inside, "data" alone in the row,
// "varCharValue" alone in an element, texts without escapes or control characters, blanks only
// after it. Anything else is left to the document parse, which a compact row always passes with
// the same cells.
bool StreamRowReader::ScanCompact(std::string_view line) {
  const char* const end = line.data() + line.size();
  return ScanCompactAt(line.data(), end) == end;
}

const char* StreamRowReader::ScanCompactAt(const char* at, const char* end) {
  {
    CellWriter cells(cells_);
    if (!StartsWith(at, end, kRowStart)) return nullptr;
    at = ScanCompactElements(at + kRowStart.size(), end, cells);
  }
  if (at == nullptr) return nullptr;
  while (at < end && (*at == ' ' || *at == '\t' || *at == '\r')) ++at;
  return at;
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
