#pragma once
// The two line formats of a result file: CSV lines whose values are each either in double quotes
// (a quote inside doubled; line breaks allowed) or empty and unquoted (SQL NULL), and
// tab-separated lines of plain texts. A result's format is chosen once, from its first line; a
// later line of the other format is an error, so a stray quote never merges rows and a
// tab-separated line is never read as CSV. A first line whose quoted value goes on past its end is
// CSV unless it holds a tab and reads as a tab-separated row.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One value of the current row and whether it has one (false: SQL NULL). The text is a view into
// the line it came from, valid until the next line is read; only a value whose bytes differ from
// the line's (doubled quotes) is written out, into `unquoted`, kept from row to row for its
// capacity.
struct ColumnText {
  std::string_view text;
  bool hasValue = false;
  std::string unquoted;
};

// Where a quoted value that goes on past the end of its line continues.
class ResultLineSource {
 public:
  virtual ~ResultLineSource() = default;
  // Appends the next line without its line feed; false at the end of the file.
  virtual bool AppendNextLine(std::string& line) = 0;
};

enum class CsvLineVerdict {
  kAccepted,
  // A character outside quotes other than a comma, or more fields than columns.
  kNotCsv,
  kFewerFields,
  // The file ended inside a quoted value.
  kOpenQuote,
};

// Splits `line` into `columns`: every column is cleared first, so nothing of an earlier row
// stays. A quoted line break joins the next lines of `source` to a copy of the line in `joined`,
// and the texts then point into `joined`.
CsvLineVerdict ParseCsvLine(ResultLineSource& source, std::string_view line, std::string& joined,
                            std::vector<ColumnText>& columns);

// Empties the column `index` (text empty, no value); false when the line has more fields than
// there are columns.
bool CheckColumnsBoundaryOrClean(size_t index, std::string_view line,
                                 std::vector<ColumnText>& columns);

// Splits a tab-separated line into the columns, each with a value (an empty field the empty
// text) that points into the line; false unless the line has exactly one field per column.
bool ParseTabSeparatedLine(std::string_view line, std::vector<ColumnText>& columns);

enum class ResultLineFormat { kUndecided, kCsv, kTabSeparated };

// The rows of one result file: the format taken from the first line, every line read in it.
class ResultLineParser {
 public:
  // Fills the columns from `line`, deciding the format on the first call; their texts stay valid
  // until the next call or the next read of `source`. A line that does not fit is SqlException
  // HY000 "Unexpected number of columns."; a file that ends inside a quoted value is SqlException
  // HY000 too.
  void Parse(ResultLineSource& source, std::string_view line, std::vector<ColumnText>& columns);
  ResultLineFormat Format() const { return format_; }

 private:
  ResultLineFormat format_ = ResultLineFormat::kUndecided;
  // A row whose quoted value holds a line break, joined.
  std::string joined_;
};
