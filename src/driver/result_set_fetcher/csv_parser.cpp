#include "driver/result_set_fetcher/csv_parser.h"

#include <cstring>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

enum class CsvParserState { kFieldStart, kInQuotes, kAfterQuote };

// The first line is tried as CSV without joining lines: a tab-separated line may hold a quote.
class CsvFirstLineProbe : public ResultLineSource {
 public:
  bool AppendNextLine(std::string&) override { return false; }
};

void ClearColumnTexts(std::vector<ColumnText>& columns) {
  for (ColumnText& column : columns) {
    column.text.clear();
    column.hasValue = false;
  }
}

[[noreturn]] void ThrowUnexpectedNumberOfColumns() {
  THROW_SQL_EXCEPTION("Unexpected number of columns.", "HY000");
}

[[noreturn]] void ThrowOpenQuotedValue() {
  THROW_SQL_EXCEPTION("The result file ends inside a quoted value.", "HY000");
}

}  // namespace

bool CheckColumnsBoundaryOrClean(size_t index, const std::string& line,
                                 std::vector<ColumnText>& columns) {
  if (index < columns.size()) {
    columns[index].text.clear();
    columns[index].hasValue = false;
    return true;
  }
  LOG_MSG("Wrong # of columns in line:", line);
  return false;
}

CsvLineVerdict ParseCsvLine(ResultLineSource& source, std::string& line,
                            std::vector<ColumnText>& columns) {
  ClearColumnTexts(columns);
  if (line.empty()) {
    // One empty unquoted field: column 0 is NULL.
    return columns.size() <= 1 ? CsvLineVerdict::kAccepted : CsvLineVerdict::kFewerFields;
  }
  if (!CheckColumnsBoundaryOrClean(0, line, columns)) return CsvLineVerdict::kNotCsv;
  CsvParserState state = CsvParserState::kFieldStart;
  size_t column = 0;
  size_t at = 0;
  while (true) {
    if (at == line.size()) {
      if (state != CsvParserState::kInQuotes) break;
      // A line break inside quotes: the value goes on with the next line of the file.
      line.push_back('\n');
      if (!source.AppendNextLine(line)) {
        line.pop_back();
        LOG_MSG("Failed to parse line:", line);
        return CsvLineVerdict::kOpenQuote;
      }
      continue;
    }
    const char ch = line[at];
    switch (state) {
      case CsvParserState::kFieldStart:
        if (ch == ',') {
          // An empty unquoted field: it stays NULL.
          if (!CheckColumnsBoundaryOrClean(++column, line, columns)) return CsvLineVerdict::kNotCsv;
        } else if (ch == '"') {
          columns[column].hasValue = true;
          state = CsvParserState::kInQuotes;
        } else {
          LOG_MSG("Failed to parse line:", line);
          return CsvLineVerdict::kNotCsv;
        }
        ++at;
        break;
      case CsvParserState::kInQuotes: {
        // Everything up to the next quote belongs to the value, in one append.
        const char* start = line.data() + at;
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', line.size() - at));
        const size_t length = quote != nullptr ? static_cast<size_t>(quote - start) : line.size() - at;
        columns[column].text.append(start, length);
        at += length;
        if (quote != nullptr) {
          state = CsvParserState::kAfterQuote;
          ++at;
        }
        break;
      }
      case CsvParserState::kAfterQuote:
        if (ch == ',') {
          if (!CheckColumnsBoundaryOrClean(++column, line, columns)) return CsvLineVerdict::kNotCsv;
          state = CsvParserState::kFieldStart;
        } else if (ch == '"') {
          // A doubled quote inside the value.
          columns[column].text.push_back('"');
          state = CsvParserState::kInQuotes;
        }
        // Anything else between a closing quote and the next comma (a carriage return) is dropped.
        ++at;
        break;
    }
  }
  return column + 1 < columns.size() ? CsvLineVerdict::kFewerFields : CsvLineVerdict::kAccepted;
}

bool ParseTabSeparatedLine(std::string_view line, std::vector<ColumnText>& columns) {
  if (columns.empty()) return line.empty();
  size_t column = 0;
  size_t start = 0;
  while (true) {
    if (column >= columns.size()) return false;
    const auto* tab = static_cast<const char*>(
        std::memchr(line.data() + start, '\t', line.size() - start));
    const size_t end = tab != nullptr ? static_cast<size_t>(tab - line.data()) : line.size();
    columns[column].text.assign(line.data() + start, end - start);
    columns[column].hasValue = true;
    if (tab == nullptr) break;
    ++column;
    start = end + 1;
  }
  return column + 1 == columns.size();
}

void ResultLineParser::Parse(ResultLineSource& source, std::string& line,
                             std::vector<ColumnText>& columns) {
  switch (format_) {
    case ResultLineFormat::kCsv:
      switch (ParseCsvLine(source, line, columns)) {
        case CsvLineVerdict::kAccepted:
          return;
        case CsvLineVerdict::kOpenQuote:
          ThrowOpenQuotedValue();
        default:
          ThrowUnexpectedNumberOfColumns();
      }
    case ResultLineFormat::kTabSeparated:
      LOG_MSG("current line:", line);
      if (!ParseTabSeparatedLine(line, columns)) ThrowUnexpectedNumberOfColumns();
      return;
    case ResultLineFormat::kUndecided:
      break;
  }
  CsvFirstLineProbe probe;
  const CsvLineVerdict verdict = ParseCsvLine(probe, line, columns);
  if (verdict == CsvLineVerdict::kAccepted) {
    format_ = ResultLineFormat::kCsv;
    return;
  }
  if (ParseTabSeparatedLine(line, columns)) {
    format_ = ResultLineFormat::kTabSeparated;
    return;
  }
  if (verdict != CsvLineVerdict::kOpenQuote) ThrowUnexpectedNumberOfColumns();
  // A quoted value with a line break in the first line: CSV after all.
  format_ = ResultLineFormat::kCsv;
  Parse(source, line, columns);
}
