// The two line formats of a result file: the CSV state machine with joined lines, the
// tab-separated split, and the choice of one format per result from its first line.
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
      {R"("a","b","c","d")", {}, CsvLineVerdict::kNotCsv, {}},
      {"a,b,c", {}, CsvLineVerdict::kNotCsv, {}},
      {"x\ty\tz", {}, CsvLineVerdict::kNotCsv, {}},
      // Fewer fields than columns: never the previous row's values.
      {R"("a","b")", {}, CsvLineVerdict::kFewerFields, {}},
      {"", {}, CsvLineVerdict::kFewerFields, {}},
      {"\"a\",\"b\",\"open", {"still open"}, CsvLineVerdict::kOpenQuote, {}},
      {",,", {}, CsvLineVerdict::kAccepted, {std::nullopt, std::nullopt, std::nullopt}},
      {"\"a\",\"b\",\"c\"\r", {}, CsvLineVerdict::kAccepted, {"a", "b", "c"}},
      // A value long enough to be searched on past the quote search's first steps.
      {"\"a\",\"" + std::string(300, 'x') + "\",\"c\"", {}, CsvLineVerdict::kAccepted,
       {"a", std::string(300, 'x'), "c"}},
      // A doubled quote or a line break after plain values: nothing of the first reading stays.
      {"\"a\",\"b\",\"" + std::string(70, 'x') + "\"\"\"", {}, CsvLineVerdict::kAccepted,
       {"a", "b", std::string(70, 'x') + "\""}},
      {"\"a\",\"b\",\"" + std::string(70, 'x'), {"\""}, CsvLineVerdict::kAccepted,
       {"a", "b", std::string(70, 'x') + "\n"}},
      {"\"" + std::string(70, 'x') + "\",,\"c\",", {}, CsvLineVerdict::kNotCsv, {}},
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
  ASSERT_TRUE(ParseTabSeparatedLine(tabLine, tabs));
  EXPECT_EQ(tabs[1].text.data(), tabLine.data() + 3);
}

TEST(CsvParserTest, TabSeparatedLinesOfTwoColumns) {
  struct Case {
    std::string line;
    bool accepted;
    std::vector<CsvCell> cells;
  };
  const std::vector<Case> cases = {
      {"x\ty", true, {"x", "y"}},
      {"x\t", true, {"x", ""}},
      {"\"q\"\t,\r", true, {"\"q\"", ",\r"}},
      {"x", false, {}},
      {"x\ty\tz", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnText> columns(2);
    EXPECT_EQ(ParseTabSeparatedLine(c.line, columns), c.accepted) << c.line;
    if (c.accepted) {
      EXPECT_EQ(CsvCellsOf(columns), c.cells) << c.line;
    }
  }
  std::vector<ColumnText> none;
  EXPECT_FALSE(ParseTabSeparatedLine("x", none));
}

// Each result is read in the format of its first line; a line of the other format, a short line
// or a quote left open at the end is an error, never a merged or misread row.
TEST(CsvParserTest, TheFirstLineChoosesTheFormatOfTheResult) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    ResultLineFormat format;
    // Rows before the failure (all when failure is empty).
    std::vector<std::vector<CsvCell>> rows;
    const char* failure;
    size_t columnCount = 2;
  };
  const std::vector<Case> cases = {
      {"csv", {R"("a","b")", R"(,"d")"}, ResultLineFormat::kCsv,
       {{"a", "b"}, {std::nullopt, "d"}}, nullptr},
      {"tab", {"a\tb", "\"c\"\t"}, ResultLineFormat::kTabSeparated, {{"a", "b"}, {"\"c\"", ""}},
       nullptr},
      {"a tab line in a csv result", {R"("a","b")", "c\td"}, ResultLineFormat::kCsv,
       {{"a", "b"}}, "Unexpected number of columns."},
      {"a csv line in a tab result", {"a\tb", R"("c","d")"}, ResultLineFormat::kTabSeparated,
       {{"a", "b"}}, "Unexpected number of columns."},
      {"a short csv line", {R"("a","b")", R"("c")"}, ResultLineFormat::kCsv, {{"a", "b"}},
       "Unexpected number of columns."},
      // A tab-separated first line with a quote is not joined with the lines after it.
      {"a quote in a tab result", {"\"a\tb", "c\td"}, ResultLineFormat::kTabSeparated,
       {{"\"a", "b"}, {"c", "d"}}, nullptr},
      {"a line break in the first line", {"\"a", "b\",\"c\""}, ResultLineFormat::kCsv,
       {{"a\nb", "c"}}, nullptr},
      {"a quote open at the end", {R"("a","b")", R"("c","d)", "e"}, ResultLineFormat::kCsv,
       {{"a", "b"}}, "The result file ends inside a quoted value."},
      {"neither format", {"a,b"}, ResultLineFormat::kUndecided, {},
       "Unexpected number of columns."},
      // Any line without a tab is a tab-separated row of one column too.
      {"a line break in the first line of one column", {"\"q\"\"", "\"", "\"r\""},
       ResultLineFormat::kCsv, {{"q\"\n"}, {"r"}}, nullptr, 1},
      {"a quote in a one-column tab result", {"q\"", "r"}, ResultLineFormat::kTabSeparated,
       {{"q\""}, {"r"}}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsvLinesOf source({c.lines.begin(), c.lines.end()});
    ResultLineParser parser;
    std::vector<ColumnText> columns(c.columnCount);
    std::vector<std::vector<CsvCell>> rows;
    std::string line;
    try {
      while (source.AppendNextLine(line)) {
        parser.Parse(source, line, columns);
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
    EXPECT_EQ(parser.Format(), c.format);
  }
}

TEST(CsvParserTest, AResultWithoutColumnsRefusesAnyLineWithText) {
  ResultLineParser parser;
  std::vector<ColumnText> none;
  CsvLinesOf source({});
  std::string line = R"("a")";
  EXPECT_THROW(parser.Parse(source, line, none), SqlException);
  ResultLineParser tabs;
  line = "a";
  EXPECT_THROW(tabs.Parse(source, line, none), SqlException);
}

}  // namespace
