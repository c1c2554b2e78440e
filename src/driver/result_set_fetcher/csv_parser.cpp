#include "driver/result_set_fetcher/csv_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

enum class CsvParserState { kFieldStart, kInQuotes, kAfterQuote };

// The line without the carriage return of a CRLF line break.
std::string_view WithoutLineBreakReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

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

// The quotes of a line, found 64 bytes at a time: bit i of bits_ is set when the byte at
// base_ + i is a quote. One pass of compares per window stands in for a search per value.
class LineQuotes {
 public:
  static constexpr size_t kNone = std::string_view::npos;

  explicit LineQuotes(std::string_view line) : line_(line) { Load(0); }

  // The first quote at `from` or after it; kNone when the line has none there.
  size_t NextFrom(size_t from) {
    if (const size_t offset = from - base_; offset < kWindow) {
      if (const uint64_t ahead = bits_ >> offset; ahead != 0) {
        return from + static_cast<size_t>(__builtin_ctzll(ahead));
      }
      from = base_ + kWindow;
    }
    if (from >= line_.size()) return kNone;
    Load(from);
    if (bits_ != 0) return from + static_cast<size_t>(__builtin_ctzll(bits_));
    // A long value: the rest of it is searched at memchr's pace.
    const size_t after = from + kWindow;
    if (after >= line_.size()) return kNone;
    const auto* quote =
        static_cast<const char*>(std::memchr(line_.data() + after, '"', line_.size() - after));
    if (quote == nullptr) return kNone;
    const auto found = static_cast<size_t>(quote - line_.data());
    Load(found);
    return found;
  }

 private:
  static constexpr size_t kWindow = 64;

  void Load(size_t from) {
    base_ = from;
    bits_ = 0;
    const char* const start = line_.data() + from;
    const size_t count = std::min(kWindow, line_.size() - from);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const auto quotesAt = [&](const char* at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))));
    };
    if (count == kWindow) {
      bits_ = quotesAt(start) | quotesAt(start + 16) << 16 | quotesAt(start + 32) << 32 |
              quotesAt(start + 48) << 48;
      return;
    }
    for (; i + 16 <= count; i += 16) bits_ |= quotesAt(start + i) << i;
    if (i == count) return;
    if (line_.size() >= 16) {
      // The window's last bytes end the line: the sixteen that end it are read instead, so
      // nothing past the line is touched.
      const size_t rest = count - i;
      bits_ |= (quotesAt(start + count - 16) >> (16 - rest)) << i;
      return;
    }
#endif
    for (; i < count; ++i) bits_ |= static_cast<uint64_t>(start[i] == '"') << i;
  }

  std::string_view line_;
  size_t base_ = 0;
  uint64_t bits_ = 0;
};

// The usual line, read in one pass: one field per column, each a quoted value without a quote
// inside or empty (NULL), commas between and nothing after. Any other line is left (false) to the
// state machine, which reads every line; the columns may then hold parts of this one.
bool ParsePlainCsvLine(std::string_view line, std::vector<ColumnText>& columns) {
  LineQuotes quotes(line);
  const char* const data = line.data();
  const size_t size = line.size();
  ColumnText* column = columns.data();
  ColumnText* const last = column + columns.size() - 1;
  // A field starts at `at`, inside the line.
  size_t at = 0;
  while (true) {
    if (data[at] == '"') {
      const size_t close = quotes.NextFrom(at + 1);
      if (close == LineQuotes::kNone) return false;
      column->text = std::string_view(data + at + 1, close - at - 1);
      column->hasValue = true;
      at = close + 1;
      if (at == size) return column == last;
      if (data[at] != ',') return false;
    } else if (data[at] == ',') {
      column->text = {};
      column->hasValue = false;
    } else {
      return false;
    }
    if (column == last) return false;
    ++column;
    if (++at == size) {
      // The line ends with a comma: its last field is empty.
      column->text = {};
      column->hasValue = false;
      return column == last;
    }
  }
}

// The line is read: the row fails alone.
[[noreturn]] void ThrowUnexpectedNumberOfColumns() {
  LOG_MSG("A row of the result file does not fit its columns.");
  throw BadRowError("Unexpected number of columns.", "HY000");
}

}  // namespace

namespace {

[[gnu::cold, gnu::noinline]] CsvLineVerdict TooManyFields(std::string_view line) {
  LOG_MSG("Wrong # of columns in line:", line);
  return CsvLineVerdict::kMoreFields;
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
                            std::vector<ColumnText>& columns, size_t* fields,
                            std::string_view* read) {
  size_t fieldCount = 1;
  if (fields == nullptr) fields = &fieldCount;
  std::string_view readText;
  if (read == nullptr) read = &readText;
  *read = line;
  *fields = columns.size();
  if (line.empty() || line == "\r") {
    ClearColumnTexts(columns);
    // One empty unquoted field: column 0 is NULL; a result without columns has no field.
    *fields = columns.empty() ? 0 : 1;
    return columns.size() <= 1 ? CsvLineVerdict::kAccepted : CsvLineVerdict::kFewerFields;
  }
  if (columns.empty()) return TooManyFields(line);
  if (ParsePlainCsvLine(line, columns)) return CsvLineVerdict::kAccepted;
  // Nothing of the fast read or an earlier row stays; a new field then only checks that its
  // column exists.
  ClearColumnTexts(columns);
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
      *read = text;
      if (!more) {
        joined.pop_back();
        *read = joined;
        LOG_MSG("Failed to parse line:", joined);
        return CsvLineVerdict::kOpenQuote;
      }
      continue;
    }
    const char ch = text[at];
    switch (state) {
      case CsvParserState::kFieldStart:
        if (ch == '\r' && at + 1 == text.size()) {
          // The line break of a CRLF line after an empty field: the step below ends the line.
        } else if (ch == ',') {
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
  *fields = column + 1;
  return column + 1 < columns.size() ? CsvLineVerdict::kFewerFields : CsvLineVerdict::kAccepted;
}

bool ParseTabSeparatedLine(std::string_view line, std::vector<ColumnText>& columns,
                           size_t& fields) {
  line = WithoutLineBreakReturn(line);
  fields = 0;
  // A result without columns has only empty lines.
  if (columns.empty()) return line.empty();
  size_t start = 0;
  while (true) {
    if (fields >= columns.size()) return false;
    const auto* tab = static_cast<const char*>(
        std::memchr(line.data() + start, '\t', line.size() - start));
    const size_t end = tab != nullptr ? static_cast<size_t>(tab - line.data()) : line.size();
    columns[fields].text = line.substr(start, end - start);
    columns[fields].hasValue = true;
    ++fields;
    if (tab == nullptr) break;
    start = end + 1;
  }
  // Nothing of an earlier row stays in the columns the line lacks.
  for (size_t i = fields; i < columns.size(); ++i) {
    columns[i].text = {};
    columns[i].hasValue = false;
  }
  return true;
}

size_t ParseListingLine(std::string_view line, std::vector<ColumnText>& columns) {
  line = WithoutLineBreakReturn(line);
  if (columns.size() == 1) {
    columns[0].text = line;
    columns[0].hasValue = true;
    return 1;
  }
  // A result without columns has only empty lines.
  if (columns.empty()) {
    if (line.empty()) return 0;
    ThrowUnexpectedNumberOfColumns();
  }
  size_t values = 0;
  size_t start = 0;
  while (true) {
    if (values == columns.size()) ThrowUnexpectedNumberOfColumns();
    const auto* tab =
        static_cast<const char*>(std::memchr(line.data() + start, '\t', line.size() - start));
    const size_t end = tab != nullptr ? static_cast<size_t>(tab - line.data()) : line.size();
    columns[values].text = line.substr(start, end - start);
    columns[values].hasValue = true;
    ++values;
    if (tab == nullptr) break;
    start = end + 1;
  }
  // Nothing of an earlier row stays in the columns the line lacks.
  for (size_t i = values; i < columns.size(); ++i) {
    columns[i].text = {};
    columns[i].hasValue = false;
  }
  return values;
}

class ResultLineParser::RetakenThenSource : public ResultLineSource {
 public:
  RetakenThenSource(ResultLineParser& parser, ResultLineSource& source)
      : parser_(parser), source_(source) {}
  bool AppendNextLine(std::string& line) override {
    std::string_view retaken;
    if (!parser_.NextRetakenLine(retaken)) return source_.AppendNextLine(line);
    line.append(retaken);
    return true;
  }

 private:
  ResultLineParser& parser_;
  ResultLineSource& source_;
};

bool ResultLineParser::TakeRetakenLine(std::string_view& line) {
  const std::string_view rest = std::string_view(retaken_).substr(retakenNext_);
  const size_t end = rest.find('\n');
  line = rest.substr(0, end);
  retakenNext_ = end == std::string_view::npos ? std::string::npos : retakenNext_ + end + 1;
  return true;
}

CsvLineVerdict ResultLineParser::ParseCsv(ResultLineSource& source, std::string_view line,
                                          std::vector<ColumnText>& columns, size_t* fields,
                                          std::string_view* read) {
  RetakenThenSource retakenFirst(*this, source);
  ResultLineSource& from = retakenNext_ == std::string::npos ? source : retakenFirst;
  const CsvLineVerdict verdict = ParseCsvLine(from, line, joined_, columns, fields, read);
  if (verdict == CsvLineVerdict::kOpenQuote && joined_.size() > line.size()) {
    // The lines after `line` are read again on their own, so that one stray quote cannot take in
    // the rest of the file. None of them ends inside quotes again (from the open quote to the end
    // of each line the quotes are odd in number, so within each later line even): each is read
    // once more, not once for every line before it. The joined text is taken over whole, so the
    // rest of the file is held once; `line`'s own copy at its start is what the tab-separated
    // reading gets.
    retaken_.swap(joined_);
    retakenNext_ = line.size() + 1;
    if (read != nullptr) *read = std::string_view(retaken_).substr(0, line.size());
  }
  return verdict;
}

size_t ResultLineParser::ParseCsvOrElseTabSeparated(ResultLineSource& source,
                                                    std::string_view line,
                                                    std::vector<ColumnText>& columns) {
  size_t fields = 0;
  std::string_view read = line;
  // A line of more CSV fields than columns is no short row: its values would be lost in one text.
  bool wide = false;
  switch (ParseCsv(source, line, columns, &fields, &read)) {
    case CsvLineVerdict::kAccepted:
    case CsvLineVerdict::kFewerFields:
      lastCsv_ = true;
      return fields;
    case CsvLineVerdict::kMoreFields:
      wide = true;
      break;
    case CsvLineVerdict::kOpenQuote:
    case CsvLineVerdict::kNotCsv:
      break;
  }
  lastCsv_ = false;
  LOG_MSG("current line:", read);
  if (!ParseTabSeparatedLine(read, columns, fields) || (wide && fields != columns.size())) {
    ThrowUnexpectedNumberOfColumns();
  }
  return fields;
}

size_t ResultLineParser::Parse(ResultLineSource& source, std::string_view line,
                               std::vector<ColumnText>& columns) {
  if (order_ == ResultLineOrder::kListing) {
    // A listing's values are written as they are: a quote or a comma in one is its own.
    lastCsv_ = false;
    return ParseListingLine(line, columns);
  }
  // A line that starts with neither a quote nor a comma is no CSV (nor is it empty): straight to
  // the tab-separated reading, which rewrites every column.
  const char first = line.empty() ? '"' : line.front();
  if (first == '"' || first == ',' || line == "\r") {
    return ParseCsvOrElseTabSeparated(source, line, columns);
  }
  LOG_MSG("Failed to parse line:", line);
  lastCsv_ = false;
  LOG_MSG("current line:", line);
  size_t fields = 0;
  if (!ParseTabSeparatedLine(line, columns, fields)) ThrowUnexpectedNumberOfColumns();
  return fields;
}

void ResultLineParser::SkipHeader(ResultLineSource& source, std::string_view line,
                                  std::vector<ColumnText>& columns) {
  // Whatever the names hold is theirs; a quoted one's line breaks take in the lines after it.
  ParseCsv(source, line, columns, nullptr, nullptr);
}
