// The two line formats of a result file: the CSV state machine with joined lines, the
// tab-separated split, CRLF line breaks and short lines, each line read in its file's order of
// readings.
#include "driver/result_set_fetcher/csv_parser.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/sql_exception.h"

namespace {

using CsvCell = std::optional<std::string>;

class CsvLinesOf : public ResultLineSource {
 public:
  explicit CsvLinesOf(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  bool AppendNextLine(std::string& line) override {
    if (lines_.empty()) return false;
    line += lines_.front();
    lines_.pop_front();
    return true;
  }
  size_t Left() const { return lines_.size(); }

 private:
  std::deque<std::string> lines_;
};

std::vector<CsvCell> CsvCellsOf(const std::vector<ColumnText>& columns) {
  std::vector<CsvCell> cells;
  for (const ColumnText& column : columns) {
    cells.push_back(column.hasValue ? CsvCell(std::string(column.text)) : std::nullopt);
  }
  return cells;
}

TEST(CsvParserTest, LinesOfThreeColumns) {
  struct Case {
    std::string line;
    std::deque<std::string> following;
    CsvLineVerdict verdict;
    std::vector<CsvCell> cells;  // for accepted lines
  };
  const std::vector<Case> cases = {
      {R"("a","b","c")", {}, CsvLineVerdict::kAccepted, {"a", "b", "c"}},
      {R"("a",,"c")", {}, CsvLineVerdict::kAccepted, {"a", std::nullopt, "c"}},
      {R"("","b",)", {}, CsvLineVerdict::kAccepted, {"", "b", std::nullopt}},
      {R"("say ""hi""","x,y","")", {}, CsvLineVerdict::kAccepted, {"say \"hi\"", "x,y", ""}},
      // A character between a closing quote and the comma (a carriage return) is dropped.
      {"\"a\"x,\"b\",\"c\"\r", {}, CsvLineVerdict::kAccepted, {"a", "b", "c"}},
      {"\"a\",\"two", {"lines\",\"c\""}, CsvLineVerdict::kAccepted, {"a", "two\nlines", "c"}},
      {"\"a\",\"\t\",\"", {"", "\"", "unused"}, CsvLineVerdict::kAccepted, {"a", "\t", "\n\n"}},
      // The values before a line break keep their bytes however long the joined row grows.
      {R"("a""b","c",")",
       {std::string(5000, 'x'), "\""},
       CsvLineVerdict::kAccepted,
       {"a\"b", "c", "\n" + std::string(5000, 'x') + "\n"}},
      {R"("a","b","c","d")", {}, CsvLineVerdict::kMoreFields, {}},
      {"a,b,c", {}, CsvLineVerdict::kNotCsv, {}},
      {"x\ty\tz", {}, CsvLineVerdict::kNotCsv, {}},
      // Fewer fields than columns: never the previous row's values.
      {R"("a","b")", {}, CsvLineVerdict::kFewerFields, {}},
      {"", {}, CsvLineVerdict::kFewerFields, {}},
      {"\"a\",\"b\",\"open", {"still open"}, CsvLineVerdict::kOpenQuote, {}},
      {",,", {}, CsvLineVerdict::kAccepted, {std::nullopt, std::nullopt, std::nullopt}},
      // CRLF ends a line, also after an empty (NULL) value; a quoted line break keeps its CR.
      {"\"a\",\"b\",\"c\"\r", {}, CsvLineVerdict::kAccepted, {"a", "b", "c"}},
      {"\"a\",\"b\",\r", {}, CsvLineVerdict::kAccepted, {"a", "b", std::nullopt}},
      {",,\r", {}, CsvLineVerdict::kAccepted, {std::nullopt, std::nullopt, std::nullopt}},
      {"\"a\",\"b\r", {"c\",\"d\"\r"}, CsvLineVerdict::kAccepted, {"a", "b\r\nc", "d"}},
      {"\"a\",\r,\"c\"", {}, CsvLineVerdict::kNotCsv, {}},
      // A value long enough to be searched on past the quote search's first steps.
      {"\"a\",\"" + std::string(300, 'x') + "\",\"c\"",
       {},
       CsvLineVerdict::kAccepted,
       {"a", std::string(300, 'x'), "c"}},
      // A doubled quote or a line break after plain values: nothing of the first reading stays.
      {"\"a\",\"b\",\"" + std::string(70, 'x') + "\"\"\"",
       {},
       CsvLineVerdict::kAccepted,
       {"a", "b", std::string(70, 'x') + "\""}},
      {"\"a\",\"b\",\"" + std::string(70, 'x'),
       {"\""},
       CsvLineVerdict::kAccepted,
       {"a", "b", std::string(70, 'x') + "\n"}},
      {"\"" + std::string(70, 'x') + "\",,\"c\",", {}, CsvLineVerdict::kMoreFields, {}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnText> columns(3, ColumnText{"left over", true, {}});
    CsvLinesOf source(c.following);
    std::string joined;
    EXPECT_EQ(ParseCsvLine(source, c.line, joined, columns), c.verdict) << c.line;
    if (c.verdict == CsvLineVerdict::kAccepted) {
      EXPECT_EQ(CsvCellsOf(columns), c.cells) << c.line;
    }
  }
  // One column: an empty line is one NULL value.
  std::vector<ColumnText> one(1, ColumnText{"old", true, {}});
  CsvLinesOf none({});
  std::string joined;
  EXPECT_EQ(ParseCsvLine(none, "", joined, one), CsvLineVerdict::kAccepted);
  EXPECT_EQ(CsvCellsOf(one), std::vector<CsvCell>{std::nullopt});
}

// Quotes are searched for in steps of 16 and 64 bytes: a value of any length, wherever it starts
// and ends against those steps, is split off the same.
TEST(CsvParserTest, ValuesOfEveryLengthAcrossTheSearchSteps) {
  for (size_t length = 0; length < 150; ++length) {
    const std::string x(length, 'x');
    const std::vector<std::pair<std::string, std::vector<CsvCell>>> lines = {
        {"\"" + x + "\",\"b\",\"c\"", {x, "b", "c"}},
        {"\"a\",\"" + x + "\",\"c\"", {"a", x, "c"}},
        {"\"" + x + "\",,\"c\"\r", {x, std::nullopt, "c"}},
        {",\"a\",\"" + x + "\"", {std::nullopt, "a", x}},
        {"\"a\",\"" + x + "\"\"\",", {"a", x + "\"", std::nullopt}},
    };
    for (const auto& [line, cells] : lines) {
      std::vector<ColumnText> columns(3);
      CsvLinesOf none({});
      std::string joined;
      ASSERT_EQ(ParseCsvLine(none, line, joined, columns), CsvLineVerdict::kAccepted) << line;
      EXPECT_EQ(CsvCellsOf(columns), cells) << line;
    }
  }
}

// A value is read where it lies in the line; only one with a doubled quote is written out.
TEST(CsvParserTest, ValuesPointIntoTheLineUnlessTheyHoldADoubledQuote) {
  const std::string line = R"("abc",,"x""y")";
  std::vector<ColumnText> columns(3);
  CsvLinesOf none({});
  std::string joined;
  ASSERT_EQ(ParseCsvLine(none, line, joined, columns), CsvLineVerdict::kAccepted);
  EXPECT_EQ(columns[0].text.data(), line.data() + 1);
  EXPECT_EQ(columns[0].text, "abc");
  EXPECT_FALSE(columns[1].hasValue);
  EXPECT_EQ(columns[2].text, "x\"y");
  EXPECT_EQ(columns[2].text.data(), columns[2].unquoted.data());

  std::vector<ColumnText> tabs(2);
  const std::string tabLine = "ab\tc";
  size_t fields = 0;
  ASSERT_TRUE(ParseTabSeparatedLine(tabLine, tabs, fields));
  EXPECT_EQ(tabs[1].text.data(), tabLine.data() + 3);
}

TEST(CsvParserTest, TabSeparatedLinesOfTwoColumns) {
  struct Case {
    std::string line;
    bool accepted;
    size_t fields;
    std::vector<CsvCell> cells;
  };
  const std::vector<Case> cases = {
      {"x\ty", true, 2, {"x", "y"}},
      {"x\t", true, 2, {"x", ""}},
      // CRLF ends a line: its CR is no part of the last value.
      {"\"q\"\t,\r", true, 2, {"\"q\"", ","}},
      {"x\t\r", true, 2, {"x", ""}},
      {"x\ry\tz", true, 2, {"x\ry", "z"}},
      {"x", true, 1, {"x", std::nullopt}},
      {"x\r", true, 1, {"x", std::nullopt}},
      {"x\ty\tz", false, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnText> columns(2);
    size_t fields = 0;
    EXPECT_EQ(ParseTabSeparatedLine(c.line, columns, fields), c.accepted) << c.line;
    if (c.accepted) {
      EXPECT_EQ(fields, c.fields) << c.line;
      EXPECT_EQ(CsvCellsOf(columns), c.cells) << c.line;
    }
  }
  std::vector<ColumnText> none;
  size_t fields = 0;
  EXPECT_FALSE(ParseTabSeparatedLine("x", none, fields));
}

// A query's line is read as CSV first and as tab-separated when CSV refuses it, whatever the
// lines before it were; a listing's line is its row alone, split at its tabs only; a line that
// reads in neither is an error, never a merged or misread row, and a short line has the number of
// its values. A quote left open at the end of the file takes in no other line.
TEST(CsvParserTest, EachLineReadsInItsFilesOrder) {
  constexpr ResultLineOrder kListing = ResultLineOrder::kListing;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // Rows before the failure (all when failure is empty), each with its number of values.
    std::vector<std::vector<CsvCell>> rows;
    std::vector<size_t> values;
    const char* failure;
    size_t columnCount = 2;
    ResultLineOrder order = ResultLineOrder::kCsvFirst;
  };
  const std::vector<Case> cases = {
      {"csv", {R"("a","b")", R"(,"d")"}, {{"a", "b"}, {std::nullopt, "d"}}, {2, 2}, nullptr},
      // In a query's line what follows a closing quote up to the next comma is dropped, a tab
      // too; a listing's quotes are its values'.
      {"a query's line, a tab after a quoted value",
       {"a\tb", "\"c\"\t"},
       {{"a", "b"}, {"c", std::nullopt}},
       {2, 1},
       nullptr},
      {"tab",
       {"a\tb", "\"c\"\t"},
       {{"a", "b"}, {"\"c\"", ""}},
       {2, 2},
       nullptr,
       2,
       kListing},
      {"a csv line that holds a tab",
       {"\"a\tb\",\"c\"", R"("d","e")"},
       {{"a\tb", "c"}, {"d", "e"}},
       {2, 2},
       nullptr},
      {"csv, then tab-separated",
       {R"("a","b")", "c\td"},
       {{"a", "b"}, {"c", "d"}},
       {2, 2},
       nullptr},
      {"tab-separated, then csv",
       {"c\td", R"("a","b")"},
       {{"c", "d"}, {"a", "b"}},
       {2, 2},
       nullptr},
      {"a short csv line",
       {R"("a","b")", R"("c")"},
       {{"a", "b"}, {"c", std::nullopt}},
       {2, 1},
       nullptr},
      {"a short tab line", {"a\tb", "c"}, {{"a", "b"}, {"c", std::nullopt}}, {2, 1}, nullptr},
      {"a long tab line", {"a\tb\tc"}, {}, {}, "Unexpected number of columns."},
      {"a long csv line", {R"("a","b","c")"}, {}, {}, "Unexpected number of columns."},
      {"a long csv line whose tabs give the columns",
       {"\"a\",\"b\t\",\"c\""},
       {{"\"a\",\"b", "\",\"c\""}},
       {2},
       nullptr},
      {"unquoted commas", {"a,b"}, {{"a,b", std::nullopt}}, {1}, nullptr},
      {"a line break in a value", {"\"a", "b\",\"c\""}, {{"a\nb", "c"}}, {2}, nullptr},
      // Only the open quote's own line is read tab-separated; the lines it took in are read
      // again as lines of their own.
      {"a quote open at the end",
       {R"("a","b")", "\"c\td", "e"},
       {{"a", "b"}, {"\"c", "d"}, {"e", std::nullopt}},
       {2, 2, 1},
       nullptr},
      {"a quote open at the end, tabs in the lines it took in",
       {"\"a\tb", "c\td"},
       {{"\"a", "b"}, {"c", "d"}},
       {2, 2},
       nullptr},
      {"a quote open at the end, a quoted value in a line it took in",
       {"\"a", "\"b\"\"c\"", "d"},
       {{"\"a"}, {"b\"c"}, {"d"}},
       {1, 1, 1},
       nullptr,
       1},
      // A listing's line is never CSV: its quotes and commas are its values'.
      {"a listing's csv line", {R"("a","b")", R"(,"c")"},
       {{R"("a","b")", std::nullopt}, {R"(,"c")", std::nullopt}}, {1, 1}, nullptr, 2, kListing},
      {"a listing's short line", {"k\tv", "k2"}, {{"k", "v"}, {"k2", std::nullopt}}, {2, 1},
       nullptr, 2, kListing},
      {"a listing's quoted value with a tab", {"\"a\tb\"", "c"}, {{"\"a\tb\""}, {"c"}}, {1, 1},
       nullptr, 1, kListing},
      {"a listing's line of too many tabs", {"a\tb\tc"}, {}, {}, "Unexpected number of columns.",
       2, kListing},
      {"a listing's quoted line break", {"\"a", "b\",\"c\"", "d\te"},
       {{"\"a", std::nullopt}, {"b\",\"c\"", std::nullopt}, {"d", "e"}}, {1, 1, 2}, nullptr, 2,
       kListing},
      {"a listing's quote open at the end",
       {"\"a", "b\tc", "d"},
       {{"\"a", std::nullopt}, {"b", "c"}, {"d", std::nullopt}},
       {1, 2, 1},
       nullptr,
       2,
       kListing},
      {"a listing's empty lines", {"", "\r", "a"}, {{""}, {""}, {"a"}}, {1, 1, 1}, nullptr, 1,
       kListing},
      {"crlf lines",
       {"\"a\",\r", ",\"d\"\r"},
       {{"a", std::nullopt}, {std::nullopt, "d"}},
       {2, 2},
       nullptr},
      {"crlf tab lines", {"a\t\r", "c\td\r"}, {{"a", ""}, {"c", "d"}}, {2, 2}, nullptr},
      {"a quote in a one-column tab line", {"q\"", "r"}, {{"q\""}, {"r"}}, {1, 1}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsvLinesOf source({c.lines.begin(), c.lines.end()});
    ResultLineParser parser(c.order);
    std::vector<ColumnText> columns(c.columnCount);
    std::vector<std::vector<CsvCell>> rows;
    std::vector<size_t> values;
    std::string line;
    std::string_view retaken;
    try {
      while (parser.NextRetakenLine(retaken) ? (line.assign(retaken), true)
                                             : source.AppendNextLine(line)) {
        values.push_back(parser.Parse(source, line, columns));
        // What the line lacks is no value.
        for (size_t i = values.back(); i < columns.size(); ++i) columns[i] = ColumnText{};
        rows.push_back(CsvCellsOf(columns));
        line.clear();
      }
      EXPECT_EQ(c.failure, nullptr);
    } catch (const SqlException& e) {
      ASSERT_NE(c.failure, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.failure);
      EXPECT_EQ(e.GetSqlState(), "HY000");
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(values, c.values);
  }
}

// A header's names are passed over whatever they hold: a quoted name's line break takes in the
// next line, and a tab in a name is no field; a quote that stays open to the end of the file
// leaves the lines after the header's own to the rows.
TEST(CsvParserTest, AHeaderIsPassedOverWithTheLinesItTakesIn) {
  CsvLinesOf source({"b\tc\"", R"("1","2")"});
  ResultLineParser parser;
  std::vector<ColumnText> columns(2);
  std::string header = "\"a\t";
  parser.SkipHeader(source, header, columns);
  std::string line;
  ASSERT_TRUE(source.AppendNextLine(line));
  EXPECT_EQ(parser.Parse(source, line, columns), 2u);
  EXPECT_EQ(CsvCellsOf(columns), (std::vector<CsvCell>{"1", "2"}));

  CsvLinesOf rows({R"("1","2")", R"("3","4")"});
  ResultLineParser openHeader;
  openHeader.SkipHeader(rows, "\"a", columns);
  std::vector<std::vector<CsvCell>> read;
  std::string_view retaken;
  while (openHeader.NextRetakenLine(retaken)) {
    const std::string row(retaken);
    ASSERT_EQ(openHeader.Parse(rows, row, columns), 2u);
    read.push_back(CsvCellsOf(columns));
  }
  EXPECT_EQ(read, (std::vector<std::vector<CsvCell>>{{"1", "2"}, {"3", "4"}}));
}

// The lines a quote left open to the end of the file took in are given again from the one text
// that holds them and the open quote's own line: the rest of the file is held once.
TEST(CsvParserTest, AQuoteOpenToTheEndHoldsTheRestOfTheFileOnce) {
  CsvLinesOf source({"b\tc", "d"});
  ResultLineParser parser;
  std::vector<ColumnText> columns(2);
  const std::string open = "\"a";
  ASSERT_EQ(parser.Parse(source, open, columns), 1u);
  EXPECT_EQ(columns[0].text, "\"a");
  std::string_view retaken;
  ASSERT_TRUE(parser.NextRetakenLine(retaken));
  EXPECT_EQ(retaken, "b\tc");
  EXPECT_EQ(retaken.data(), columns[0].text.data() + open.size() + 1);
  ASSERT_TRUE(parser.NextRetakenLine(retaken));
  EXPECT_EQ(retaken, "d");
  EXPECT_FALSE(parser.NextRetakenLine(retaken));
}

TEST(CsvParserTest, AResultWithoutColumnsRefusesAnyLineWithText) {
  ResultLineParser parser;
  std::vector<ColumnText> none;
  CsvLinesOf source({});
  for (std::string line : {R"("a")", "a"}) {
    EXPECT_THROW(parser.Parse(source, line, none), SqlException) << line;
  }
}

}  // namespace
