#pragma once
// Listings whose lines a CSV reading would misread or join: names and values that hold quotes,
// tabs and commas, lines of fewer tabs than columns, a header line. Each case is the lines of a
// listing as the service writes them (a line per row in the result file; in the pages and the
// stream a row of one value, the line) and the row every fetcher gives for each line: for one
// column the whole line; for more, the pieces between its tabs (the empty ones too), the columns
// after the last piece NULL, and a line of more pieces than columns a row that fails alone with
// HY000; a carriage return before the line feed is the line break's. Cases the local service can
// be made to write say how.

#include <sql.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "driver/result_set_fetcher/result_set_base.h"

struct ListingRow {
  std::vector<std::optional<std::string>> cells;
  // The row fails alone (SQL_ERROR, HY000); the next fetch gives the row after it.
  bool fails = false;
  bool operator==(const ListingRow& other) const {
    return fails == other.fails && cells == other.cells;
  }
};

inline void PrintTo(const ListingRow& row, std::ostream* out) {
  if (row.fails) {
    *out << "<fails>";
    return;
  }
  *out << "[";
  for (const auto& cell : row.cells) {
    *out << (cell ? "'" + *cell + "'" : std::string("NULL")) << ";";
  }
  *out << "]";
}

struct ListingLines {
  const char* name;
  const char* kind;
  std::vector<std::string> columns;
  std::vector<std::string> lines;
  std::vector<ListingRow> rows;
  // How the local service writes these lines: SHOW TABLES of tables named as the lines, or
  // `statement` over the table that `table` creates. Neither: only a rewritten file holds them.
  bool tablesNamedAsLines = false;
  std::string table{};
  std::string statement{};
  // The file's lines end with a carriage return and a line feed (a file written again so).
  bool crlf = false;
};

inline const std::vector<ListingLines>& ListingLinesTable() {
  const std::optional<std::string> null;
  const ListingRow fails{{}, true};
  const std::vector<std::string> tables = {"tab_name"};
  const std::vector<std::string> described = {"col_name", "data_type", "comment"};
  // Its columns: a quote opened and a tab, a quote closed, a comma, quotes around a name.
  const std::string listed =
      "CREATE TABLE listed (\"\"\"x\ta\" INTEGER, \"y\"\"\" STRING, \"a,b\" DECIMAL(10,2), "
      "\"\"\"q\"\"\")";
  static const std::vector<ListingLines> table = {
      {"a quote opened, closed a line later",
       "SHOW_TABLES",
       tables,
       {"\"a\tb", "c\"", "x"},
       {{{"\"a\tb"}}, {{"c\""}}, {{"x"}}},
       true},
      {"a quoted name, a tab after it",
       "SHOW_TABLES",
       tables,
       {"\"p\"\tq"},
       {{{"\"p\"\tq"}}},
       true},
      {"a tab in a name", "SHOW_TABLES", tables, {"tab\there"}, {{{"tab\there"}}}, true},
      {"quotes opened beside them",
       "SHOW_TABLES",
       tables,
       {"\"a\tb", "\"q1", "c\"", "x", "y"},
       {{{"\"a\tb"}}, {{"\"q1"}}, {{"c\""}}, {{"x"}}, {{"y"}}},
       true},
      {"a name that opens a quote, seven after it",
       "SHOW_TABLES",
       tables,
       {"\"q1", "a", "n1", "n2", "n3", "n4", "n5", "n6", "n7"},
       {{{"\"q1"}}, {{"a"}}, {{"n1"}}, {{"n2"}}, {{"n3"}}, {{"n4"}}, {{"n5"}}, {{"n6"}}, {{"n7"}}},
       true},
      {"names as CSV quotes them",
       "SHOW_TABLES",
       tables,
       {"\"\"", "\"a\" b", "\"x\"\"y\""},
       {{{"\"\""}}, {{"\"a\" b"}}, {{"\"x\"\"y\""}}},
       true},
      {"commas",
       "SHOW_TABLES",
       tables,
       {",lead", "a,b", "q\",\"r"},
       {{{",lead"}}, {{"a,b"}}, {{"q\",\"r"}}},
       true},
      {"an empty name", "SHOW_TABLES", tables, {"", "m", "z"}, {{{""}}, {{"m"}}, {{"z"}}}, true},
      {"a header line and quotes",
       "SHOW_TABLES",
       tables,
       {"\"tab_name\"", "\"a\"", "b"},
       {{{"\"tab_name\""}}, {{"\"a\""}}, {{"b"}}}},
      {"columns of hostile names",
       "SHOW_COLUMNS",
       {"field"},
       {"\"x\ta", "y\"", "a,b", "\"q\""},
       {{{"\"x\ta"}}, {{"y\""}}, {{"a,b"}}, {{"\"q\""}}},
       false,
       listed,
       "SHOW COLUMNS IN listed"},
      {"described names: a tab in one, quotes and a comma",
       "DESCRIBE_TABLE",
       described,
       {"\"x\ta\tinteger\t", "y\"\tvarchar\t", "a,b\tdecimal(10,2)\t", "\"q\"\tvarchar\t"},
       {fails,
        {{"y\"", "varchar", ""}},
        {{"a,b", "decimal(10,2)", ""}},
        {{"\"q\"", "varchar", ""}}},
       false,
       listed,
       "DESCRIBE listed"},
      {"a table's statement, a line a column",
       "SHOW_CREATE_TABLE",
       {"createtab_stmt"},
       {"CREATE TABLE `default`.`listed`(", "  `\"x\ta` integer,", "  `y\"` varchar,",
        "  `a,b` decimal(10,2),", "  `\"q\"` varchar)"},
       {{{"CREATE TABLE `default`.`listed`("}},
        {{"  `\"x\ta` integer,"}},
        {{"  `y\"` varchar,"}},
        {{"  `a,b` decimal(10,2),"}},
        {{"  `\"q\"` varchar)"}}},
       false,
       listed,
       "SHOW CREATE TABLE listed"},
      {"described lines a CSV reading joins",
       "DESCRIBE_TABLE",
       described,
       {"\"x\tint\ta\tb", "y\"\tstring\t"},
       {fails, {{"y\"", "string", ""}}}},
      {"fewer tabs than columns",
       "DESCRIBE_TABLE",
       described,
       {"x\tint", "lone", "", "p\tq\tr"},
       {{{"x", "int", null}}, {{"lone", null, null}}, {{"", null, null}}, {{"p", "q", "r"}}}},
      {"a header line of quoted names",
       "DESCRIBE_TABLE",
       described,
       {"\"col_name\"\t\"data_type\"\t\"comment\"", "\"col_name\",\"data_type\",\"comment\"",
        "x\tint\t"},
       {{{"\"col_name\"", "\"data_type\"", "\"comment\""}},
        {{"\"col_name\",\"data_type\",\"comment\"", null, null}},
        {{"x", "int", ""}}}},
      {"lines ended by a carriage return and a line feed",
       "DESCRIBE_TABLE",
       described,
       {"x\tint\t", "y", "z\rq\t\"\r\""},
       {{{"x", "int", ""}}, {{"y", null, null}}, {{"z\rq", "\"\r\"", null}}},
       false,
       {},
       {},
       true},
      {"two columns, quotes and commas first",
       "SHOW_TABLE_PROPERTIES",
       {"prpt_name", "prpt_value"},
       {"\"q\"\tb", ",\"a\"\tb", "\"a\",\"b\"", "\"a", "b\tc\"", "k\t\"v\tw\""},
       {{{"\"q\"", "b"}},
        {{",\"a\"", "b"}},
        {{"\"a\",\"b\"", null}},
        {{"\"a", null}},
        {{"b", "c\""}},
        fails}},
  };
  return table;
}

// The file of the lines as the service writes a listing: each line ended by a line feed (or a
// carriage return and a line feed).
inline std::string ListingFile(const std::vector<std::string>& lines, bool crlf = false) {
  std::string file;
  for (const std::string& line : lines) file += line + (crlf ? "\r\n" : "\n");
  return file;
}

// The rows a fetcher gives until the end: each cell's text or NULL, or that the row failed alone
// (a failure of another SQLSTATE is a row of that state, so it shows).
inline std::vector<ListingRow> ReadListingRows(ResultSetFetcherBase& fetcher) {
  std::vector<ListingRow> rows;
  while (true) {
    const SQLRETURN rc = fetcher.FetchNextRow();
    if (rc == SQL_NO_DATA) return rows;
    ListingRow row;
    if (rc == SQL_ERROR && fetcher.BadRowState() == "HY000") {
      row.fails = true;
    } else if (rc != SQL_SUCCESS) {
      row.cells.push_back("rc " + std::to_string(rc) + " " + fetcher.BadRowState());
    } else {
      for (const DataColumn& cell : fetcher.DataColumns()) {
        row.cells.push_back(cell.hasValue
                                ? std::optional<std::string>(std::get<std::string>(cell.value))
                                : std::nullopt);
      }
    }
    rows.push_back(std::move(row));
  }
}
