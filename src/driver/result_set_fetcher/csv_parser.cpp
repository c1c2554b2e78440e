#include "driver/result_set_fetcher/csv_parser.h"

#include <cstdint>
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
    column.text = {};
    column.hasValue = false;
  }
}

// The finished values of columns [0, count) that point into the text that began at `from` now
// point at the same bytes of the text that begins at `to`. Addresses only: `from` may be freed.
void MoveTexts(std::vector<ColumnText>& columns, size_t count, uintptr_t from, const char* to) {
  for (size_t i = 0; i < count; ++i) {
    ColumnText& column = columns[i];
    if (!column.hasValue || column.text.data() == column.unquoted.data()) continue;
    const uintptr_t offset = reinterpret_cast<uintptr_t>(column.text.data()) - from;
    column.text = std::string_view(to + offset, column.text.size());
  }
}

[[noreturn]] void ThrowUnexpectedNumberOfColumns() {
  THROW_SQL_EXCEPTION("Unexpected number of columns.", "HY000");
}

[[noreturn]] void ThrowOpenQuotedValue() {
  THROW_SQL_EXCEPTION("The result file ends inside a quoted value.", "HY000");
}

}  // namespace

namespace {

[[gnu::cold, gnu::noinline]] CsvLineVerdict TooManyFields(std::string_view line) {
  LOG_MSG("Wrong # of columns in line:", line);
  return CsvLineVerdict::kNotCsv;
}

}  // namespace

bool CheckColumnsBoundaryOrClean(size_t index, std::string_view line,
                                 std::vector<ColumnText>& columns) {
  if (index < columns.size()) {
    columns[index].text = {};
    columns[index].hasValue = false;
    return true;
  }
  TooManyFields(line);
  return false;
}

CsvLineVerdict ParseCsvLine(ResultLineSource& source, std::string_view line, std::string& joined,
                            std::vector<ColumnText>& columns) {
  ClearColumnTexts(columns);
  if (line.empty()) {
    // One empty unquoted field: column 0 is NULL.
    return columns.size() <= 1 ? CsvLineVerdict::kAccepted : CsvLineVerdict::kFewerFields;
  }
  // Every column was cleared above, so a new field only checks that its column exists.
  if (columns.empty()) return TooManyFields(line);
  std::string_view text = line;
  bool inJoined = false;
  CsvParserState state = CsvParserState::kFieldStart;
  size_t column = 0;
  size_t at = 0;
  // The current quoted value: where its bytes begin and end in `text`, and whether it is being
  // written out into its column's `unquoted` (it holds a doubled quote).
  size_t valueStart = 0;
  size_t valueEnd = 0;
  bool unquoting = false;
  const auto finishValue = [&] {
    ColumnText& value = columns[column];
    value.text = unquoting ? std::string_view(value.unquoted)
                           : text.substr(valueStart, valueEnd - valueStart);
  };
  while (true) {
    if (at == text.size()) {
      if (state != CsvParserState::kInQuotes) break;
      // A line break inside quotes: the value goes on with the next line of the file.
      const auto before = reinterpret_cast<uintptr_t>(text.data());
      if (!inJoined) joined.assign(text.data(), text.size());
      inJoined = true;
      joined.push_back('\n');
      const bool more = source.AppendNextLine(joined);
      MoveTexts(columns, column, before, joined.data());
      text = joined;
      if (!more) {
        joined.pop_back();
        LOG_MSG("Failed to parse line:", joined);
        return CsvLineVerdict::kOpenQuote;
      }
      continue;
    }
    const char ch = text[at];
    switch (state) {
      case CsvParserState::kFieldStart:
        if (ch == ',') {
          // The end of the field before (an empty unquoted one stays NULL).
          if (++column >= columns.size()) return TooManyFields(text);
        } else if (ch == '"') {
          columns[column].hasValue = true;
          valueStart = at + 1;
          const auto* quote = static_cast<const char*>(
              std::memchr(text.data() + valueStart, '"', text.size() - valueStart));
          const size_t close = quote != nullptr ? static_cast<size_t>(quote - text.data()) : 0;
          if (quote != nullptr && (close + 1 == text.size() || text[close + 1] == ',')) {
            // The usual value: quoted, without a quote or a line break inside. The comma after
            // it is read as the start of the next field.
            columns[column].text = text.substr(valueStart, close - valueStart);
            at = close + 1;
            break;
          }
          state = CsvParserState::kInQuotes;
          unquoting = false;
        } else {
          LOG_MSG("Failed to parse line:", text);
          return CsvLineVerdict::kNotCsv;
        }
        ++at;
        break;
      case CsvParserState::kInQuotes: {
        // Everything up to the next quote belongs to the value.
        const char* start = text.data() + at;
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', text.size() - at));
        const size_t length = quote != nullptr ? static_cast<size_t>(quote - start) : text.size() - at;
        if (unquoting) columns[column].unquoted.append(start, length);
        at += length;
        if (quote != nullptr) {
          state = CsvParserState::kAfterQuote;
          valueEnd = at;
          ++at;
        }
        break;
      }
      case CsvParserState::kAfterQuote:
        if (ch == ',') {
          finishValue();
          if (++column >= columns.size()) return TooManyFields(text);
          state = CsvParserState::kFieldStart;
        } else if (ch == '"') {
          // A doubled quote inside the value: from here on the value is written out.
          if (!unquoting) {
            columns[column].unquoted.assign(text.data() + valueStart, valueEnd - valueStart);
            unquoting = true;
          }
          columns[column].unquoted.push_back('"');
          state = CsvParserState::kInQuotes;
        }
        // Anything else between a closing quote and the next comma (a carriage return) is dropped.
        ++at;
        break;
    }
  }
  if (state == CsvParserState::kAfterQuote) finishValue();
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
    columns[column].text = line.substr(start, end - start);
    columns[column].hasValue = true;
    if (tab == nullptr) break;
    ++column;
    start = end + 1;
  }
  return column + 1 == columns.size();
}

void ResultLineParser::Parse(ResultLineSource& source, std::string_view line,
                             std::vector<ColumnText>& columns) {
  switch (format_) {
    case ResultLineFormat::kCsv:
      switch (ParseCsvLine(source, line, joined_, columns)) {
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
  const CsvLineVerdict verdict = ParseCsvLine(probe, line, joined_, columns);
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
