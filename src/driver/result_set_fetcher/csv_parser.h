#pragma once
// The two line formats of a result file: CSV lines whose values are each either in double quotes
// (a quote inside doubled; line breaks allowed) or empty and unquoted (SQL NULL), and
// tab-separated lines of plain texts. A query's file is CSV, each line that CSV refuses read
// tab-separated. A listing's (SHOW TABLES, DESCRIBE and their kin) is one line per row, its values
// as written: each line is read as the paged results give the same row, one value that holds the
// row's values between tabs, so CSV never reads it and no line joins another. A line break is a
// line feed, or a carriage return and a line feed, in both.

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
  // A character outside quotes other than a comma.
  kNotCsv,
  kMoreFields,
  kFewerFields,
  // The file ended inside a quoted value.
  kOpenQuote,
};

// Splits `line` into `columns`: every column is cleared first, so nothing of an earlier row
// stays. A quoted line break joins the next lines of `source` to a copy of the line in `joined`,
// and the texts then point into `joined`. A carriage return that ends the line outside quotes is
// its line break's. `fields`, when given, takes the number of fields of an accepted or short line;
// `read`, when given, the text read: the line, or the lines joined.
CsvLineVerdict ParseCsvLine(ResultLineSource& source, std::string_view line, std::string& joined,
                            std::vector<ColumnText>& columns, size_t* fields = nullptr,
                            std::string_view* read = nullptr);

// Empties the column `index` (text empty, no value); false when the line has more fields than
// there are columns.
bool CheckColumnsBoundaryOrClean(size_t index, std::string_view line,
                                 std::vector<ColumnText>& columns);

// Splits a tab-separated line (less the carriage return that ends it) into the columns, each with
// a value (an empty field the empty text) that points into the line; `fields` takes the number of
// fields. False when the line has more fields than there are columns.
bool ParseTabSeparatedLine(std::string_view line, std::vector<ColumnText>& columns, size_t& fields);

// Splits a listing's line (less the carriage return of a CRLF line break) into the columns as the
// paged results re-split a row's one value: one column takes the whole line (tabs, quotes and
// commas included); more take the pieces between its tabs, the empty ones too, each with a value,
// pointing into the line; the columns after the last piece have none. Returns the number of
// values; more pieces than columns is BadRowError HY000 "Unexpected number of columns.", a row
// that fails alone.
size_t ParseListingLine(std::string_view line, std::vector<ColumnText>& columns);

// How a result file's lines are read.
enum class ResultLineOrder {
  // CSV, and tab-separated where CSV refuses the line.
  kCsvFirst,
  // A listing's: every line one row (ParseListingLine).
  kListing,
};

// The rows of one result file.
class ResultLineParser {
 public:
  explicit ResultLineParser(ResultLineOrder order = ResultLineOrder::kCsvFirst) : order_(order) {}

  // The next of the lines that a quote left open at the end of the file took in, which are read
  // again as lines of their own before any further line of the source; false when none is left.
  // The text stays valid until the next call or the next Parse.
  bool NextRetakenLine(std::string_view& line) {
    if (retakenNext_ == std::string::npos) return false;
    return TakeRetakenLine(line);
  }
  // Fills the columns from `line`, read in the parser's order (for a query's file the lines a
  // quoted line break took in included; a listing's line is one row alone), and returns the number
  // of values it had, at most one per column (the columns after them are left without a value);
  // the texts stay valid until the next call or the next read of `source`. A quote still open at
  // the end of the file hands only `line` to the tab-separated reading. A line that reads in
  // neither, with more values than columns, is SqlException HY000 "Unexpected number of
  // columns."; so is a CSV line of more fields than columns whose tabs do not give exactly one
  // value per column, and a listing's line of more pieces than columns.
  size_t Parse(ResultLineSource& source, std::string_view line, std::vector<ColumnText>& columns);
  // Passes over a header line of column names, read as a CSV record, with the lines a quoted
  // name's line breaks take in (unless its quote stays open to the end of the file); the names are
  // not checked.
  void SkipHeader(ResultLineSource& source, std::string_view line,
                  std::vector<ColumnText>& columns);
  // Whether the line last parsed read as CSV.
  bool LastLineWasCsv() const { return lastCsv_; }

 private:
  // Gives the retaken lines, then the source's.
  class RetakenThenSource;

  size_t ParseCsvOrElseTabSeparated(ResultLineSource& source, std::string_view line,
                                    std::vector<ColumnText>& columns);
  CsvLineVerdict ParseCsv(ResultLineSource& source, std::string_view line,
                          std::vector<ColumnText>& columns, size_t* fields,
                          std::string_view* read);
  bool TakeRetakenLine(std::string_view& line);

  ResultLineOrder order_;
  // A row whose quoted value holds a line break, joined.
  std::string joined_;
  // The open quote's own line and the lines it took in, joined by line feeds (the joined row,
  // taken over, not copied), and where the next line to give begins (npos: none left).
  std::string retaken_;
  size_t retakenNext_ = std::string::npos;
  bool lastCsv_ = false;
};
