// The result file's line parsers over arbitrary files: the first byte gives the number of
// columns and the order of readings. They never crash; a CSV row written out again in CSV reads
// back the same, a query's tab-separated value never holds a tab, a listing's line is its row's
// values joined by tabs, and a column a line lacks has no value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/result_set_fetcher/csv_parser.h"
#include "driver/sql_exception.h"
#include "fuzz_check.h"

namespace {

class FuzzLines : public ResultLineSource {
 public:
  explicit FuzzLines(std::string text) : text_(std::move(text)) {}
  bool AppendNextLine(std::string& line) override {
    if (at_ >= text_.size()) return false;
    const auto* end = static_cast<const char*>(std::memchr(text_.data() + at_, '\n', text_.size() - at_));
    const size_t stop = end != nullptr ? static_cast<size_t>(end - text_.data()) : text_.size();
    line.append(text_, at_, stop - at_);
    at_ = stop + 1;
    return true;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

std::string FuzzCsvLineOf(const std::vector<ColumnText>& columns) {
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ',';
    if (!columns[i].hasValue) continue;
    line += '"';
    for (char c : columns[i].text) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<ColumnText> columns(data[0] % 16);
  FuzzLines lines(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const bool listing = (data[0] & 0x10) != 0;
  ResultLineParser parser(listing ? ResultLineOrder::kListing : ResultLineOrder::kCsvFirst);
  std::string line;
  std::string_view retaken;
  try {
    while (parser.NextRetakenLine(retaken) ? (line.assign(retaken), true)
                                           : lines.AppendNextLine(line)) {
      const size_t values = parser.Parse(lines, line, columns);
      FUZZ_CHECK(values <= columns.size());
      for (size_t i = values; i < columns.size(); ++i) FUZZ_CHECK(!columns[i].hasValue);
      if (parser.LastLineWasCsv() && !columns.empty()) {
        std::vector<ColumnText> again(columns.size());
        FuzzLines none("");
        std::string written = FuzzCsvLineOf(columns);
        // A single NULL column is an empty line, which is one NULL value again.
        std::string joined;
        FUZZ_CHECK(ParseCsvLine(none, written, joined, again) == CsvLineVerdict::kAccepted);
        for (size_t i = 0; i < columns.size(); ++i) {
          FUZZ_CHECK(again[i].hasValue == columns[i].hasValue);
          FUZZ_CHECK(!columns[i].hasValue || again[i].text == columns[i].text);
        }
      }
      if (listing) {
        // The line is the row, whole: its values joined by tabs give it back (less the carriage
        // return of a CRLF line break).
        FUZZ_CHECK(columns.size() != 1 || values == 1);
        std::string joined;
        for (size_t i = 0; i < values; ++i) {
          FUZZ_CHECK(columns[i].hasValue);
          joined += (i > 0 ? "\t" : "") + std::string(columns[i].text);
        }
        std::string_view read = line;
        if (!read.empty() && read.back() == '\r') read.remove_suffix(1);
        FUZZ_CHECK(joined == read);
      } else if (!parser.LastLineWasCsv()) {
        for (size_t i = 0; i < values; ++i) {
          FUZZ_CHECK(columns[i].hasValue && columns[i].text.find('\t') == std::string_view::npos);
        }
      }
      line.clear();
    }
  } catch (const SqlException& e) {
    FUZZ_CHECK(e.GetSqlState() == "HY000");
  }
  return 0;
}
