/*
 * Builds the list of results the matrix reads and writes the SQLite file behind them. Each entry
 * joins a name and connection keys to a callable that issues one ODBC call, narrow or wide, on the
 * statement it is given. Making the list calls no ODBC function: the calls happen when an entry is
 * run, so the database must have been written by then. The texts of a call are converted inside
 * the callable and live until the call returns.
 */
#include "result_sources.h"

#include <sqlite3.h>
#include <sqlucode.h>

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "oracle_cells.h"
#include "utf16_text.h"

namespace quarlo::testing {
namespace {

// The schema "default": a value of each type at its edges, cells the fetch cannot read as their
// column's type, and a table whose name holds a quote and a comma and sorts first, so that it is
// the first value of SHOW TABLES, whose result file is tab-separated lines with no header row:
// its first line reads as CSV too, and only the statement's kind tells the format.
constexpr const char* kDefaultDatabase = R"sql(
CREATE TABLE typed_values (
  id INTEGER NOT NULL, flag BOOLEAN, tiny TINYINT, small SMALLINT, big BIGINT,
  price DECIMAL(10,2), exact TEXT DECIMAL(38,9), ratio DOUBLE, ratio_real REAL,
  label VARCHAR(40), code CHAR(3), note STRING, day DATE, at TIMESTAMP, clock TIME,
  payload VARBINARY);
INSERT INTO typed_values VALUES
  (1, 1, 7, 1234, 9000000000, 12345.67, '12345678901234567890123456789.123456789', 3.5, 0.25,
   'plain text', 'abc', 'first row', '2024-01-31', '2024-01-31 23:59:59.123', '12:30:00.000',
   X'0a1bff'),
  (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (3, 0, 0, 0, 0, 0, '0.000000000', 0.0, 0.0, '', '', '', '1970-01-01', '1970-01-01 00:00:00.000',
   '00:00:00.000', X''),
  (4, 1, -128, -32768, -9223372036854775808, -99999999.99, '-0.000000001', -1.0e308, -3.25,
   'Grüße, 世界 — ¿qué?', 'äöü', '😀 emoji and ǅ', '0001-01-01', '0001-01-01 00:00:00.000',
   '23:59:59.999', X'00'),
  (5, 0, 127, 32767, 9223372036854775807, 99999999.99, '99999999999999999999999999999.999999999',
   1.7976931348623157e308, 3.4e38,
   'He said "hi", then' || char(10) || 'left' || char(9) || 'with a \backslash', 'a,b',
   'line one' || char(13) || char(10) || 'line two', '9999-12-31', '9999-12-31 23:59:59.999',
   '01:02:03.004', X'22272c0a0d'),
  (6, 1, 1, 1, 1, 0.01, '0.5', 1e-300, 1e-30, 'long', 'x',
   replace(hex(zeroblob(3000)), '00', 'ab'), '2000-02-29', '2000-02-29 12:00:00.000',
   '06:00:00.500', zeroblob(2048));
CREATE TABLE unreadable (
  id INTEGER NOT NULL, day DATE, at TIMESTAMP, clock TIME, count INTEGER, small SMALLINT);
INSERT INTO unreadable VALUES
  (1, '2024-02-29', '2024-02-29 08:00:00.000', '23:59:59.999', 10, 100),
  (2, '2023-02-29', '2023-01-01 00:00:00.000', '00:00:00.000', 20, 200),
  (3, '2023-03-01', '2023-13-01 00:00:00.000', '12:00:00.000', 30, 300),
  (4, '2023-03-02', '2023-03-02 00:00:00.000', '12:00:00.250', 'forty', 400),
  (5, '2023-03-03', '2023-03-03 00:00:00.000', '12:00:00.000', 50, 70000);
CREATE TABLE "q"",x" (a INTEGER);
)sql";

// Keeps the narrow and wide forms of a call's texts alive until the call returns.
class CallTexts {
 public:
  // ODBC declares its input texts non-const, hence the cast. Nothing is copied, so the caller's
  // text must outlive the call; a null stays null, which a catalog function treats differently
  // from an empty text.
  SQLCHAR* Narrow(const char* text) {
    return text == nullptr ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
  }
  // The pointer stays valid as long as this object does. The cast needs an SQLWCHAR of 16 bits.
  SQLWCHAR* Wide(const char* text) {
    if (text == nullptr) return nullptr;
    wide_.push_back(Utf16Of(text));
    return reinterpret_cast<SQLWCHAR*>(wide_.back().data());
  }
  // An empty text gets SQL_NTS, not the 0 that goes with null, so it reaches the driver as a
  // terminated text of no characters.
  static SQLSMALLINT Length(const char* text) { return text == nullptr ? 0 : SQL_NTS; }

 private:
  // A deque leaves its elements in place on push_back. A vector could move them while growing, and
  // a short string keeps its characters inside itself, so pointers already taken for earlier
  // arguments would dangle.
  std::deque<std::u16string> wide_;
};

// SQLExecDirect of `sql`.
std::function<SQLRETURN(SQLHSTMT, bool)> Query(std::string sql) {
  // Captures its own copy of the statement, because the callable outlives the argument of Query.
  return [sql](SQLHSTMT stmt, bool wide) {
    CallTexts texts;
    return wide ? SQLExecDirectW(stmt, texts.Wide(sql.c_str()), SQL_NTS)
                : SQLExecDirect(stmt, texts.Narrow(sql.c_str()), SQL_NTS);
  };
}

// A catalog function of four texts (catalog, schema, name, fourth), narrow or wide.
template <class Narrow, class Wide>
std::function<SQLRETURN(SQLHSTMT, bool)> FourTexts(Narrow narrow, Wide wide, const char* a,
                                                   const char* b, const char* c, const char* d) {
  // Captures the four pointers, not their characters, so the texts must live as long as the
  // callable; string literals do.
  return [=](SQLHSTMT stmt, bool useWide) {
    CallTexts t;
    return useWide ? wide(stmt, t.Wide(a), t.Length(a), t.Wide(b), t.Length(b), t.Wide(c),
                          t.Length(c), t.Wide(d), t.Length(d))
                   : narrow(stmt, t.Narrow(a), t.Length(a), t.Narrow(b), t.Length(b), t.Narrow(c),
                            t.Length(c), t.Narrow(d), t.Length(d));
  };
}

// A catalog function of three texts (catalog, schema, name).
template <class Narrow, class Wide>
std::function<SQLRETURN(SQLHSTMT, bool)> ThreeTexts(Narrow narrow, Wide wide, const char* a,
                                                    const char* b, const char* c) {
  // Holds pointers only, so it too needs texts that outlive it.
  return [=](SQLHSTMT stmt, bool useWide) {
    CallTexts t;
    return useWide
               ? wide(stmt, t.Wide(a), t.Length(a), t.Wide(b), t.Length(b), t.Wide(c), t.Length(c))
               : narrow(stmt, t.Narrow(a), t.Length(a), t.Narrow(b), t.Length(b), t.Narrow(c),
                        t.Length(c));
  };
}

// The arguments follow the field order of ResultSource, which is initialised by position: a field
// added or moved there must be matched here.
ResultSource Source(std::string name, std::string connection,
                    std::function<SQLRETURN(SQLHSTMT, bool)> run, bool large = false,
                    std::vector<KnownCell> known = {}) {
  return ResultSource{std::move(name), std::move(connection), std::move(run), large,
                      std::move(known)};
}

// The order of the list is fixed: the query sources grouped by fetcher, the large one, then the
// catalog functions. The large one exceeds its block size by arithmetic: 5000 zero bytes are 10000
// hex digits, and 1100 such rows make 11,000,000 characters against 10,485,760.
std::vector<ResultSource> MakeSources() {
  std::vector<ResultSource> sources;
  // The query sources under each fetcher; the result file also with its smallest block.
  for (const auto& [fetcher, connection] : MatrixFetchers()) {
    // Keeps the names apart between fetchers, as in "Paged_Empty" and "Streamed_Empty".
    const std::string prefix = fetcher + "_";
    // ORDER BY fixes the row order; without it two reads could differ by order alone.
    sources.push_back(
        Source(prefix + "EdgeValues", connection, Query("SELECT * FROM typed_values ORDER BY id")));
    // Known rows count from 0 and columns from 1, so {1, 2} is the day of id 2, a 29 February in a
    // year that is not a leap year. {0, 4} and {3, 4} are clocks whose milliseconds must survive.
    sources.push_back(Source(
        prefix + "UnreadableCells", connection, Query("SELECT * FROM unreadable ORDER BY id"),
        false, {{0, 4, "23:59:59.999"}, {1, 2, "2023-02-29"}, {3, 4, "12:00:00.250"}}));
    // All three lie below the smallest normal double, about 2.2250738585072014e-308; 5e-324 is the
    // smallest positive one.
    sources.push_back(Source(prefix + "SubnormalLiterals", connection,
                             Query("SELECT 5e-324 AS smallest, -1.5e-310 AS negative, "
                                   "2.225073858507201e-308 AS below_normal")));
    // The ids run from 1 to 6, so no row matches, yet the result still has its columns.
    sources.push_back(
        Source(prefix + "Empty", connection, Query("SELECT * FROM typed_values WHERE id < 0")));
    sources.push_back(
        Source(prefix + "OneRow", connection, Query("SELECT * FROM typed_values WHERE id = 1")));
    sources.push_back(Source(prefix + "ShowTables", connection, Query("SHOW TABLES")));
  }
  // Values of 10 KB over more than one 10 MiB block of the result file, so that one crosses from
  // a block to the next, in more rows than the largest array.
  sources.push_back(
      Source("ResultFileSmallBlocks_ManyRows", "ResultFetcher=Brelk;BrelkResultBlockSize=10485760;",
             Query("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1100) "
                   "SELECT n, replace(hex(zeroblob(5000)), '00', 'ab') || n AS pad FROM c"),
             true));

  // Null catalog, schema and name set no restriction; only the table type does.
  sources.push_back(Source("Tables_TableType", "",
                           FourTexts(SQLTables, SQLTablesW, nullptr, nullptr, nullptr, "TABLE")));
  // "%" as the catalog with empty schema and name is ODBC's request for the list of catalogs.
  // Nulls in place of the empty texts would make it an ordinary table search. The next two sources
  // ask for schemas and table types in the same way.
  sources.push_back(
      Source("Tables_Catalogs", "", FourTexts(SQLTables, SQLTablesW, "%", "", "", nullptr)));
  sources.push_back(
      Source("Tables_Schemas", "", FourTexts(SQLTables, SQLTablesW, "", "%", "", nullptr)));
  sources.push_back(
      Source("Tables_TableTypes", "", FourTexts(SQLTables, SQLTablesW, "", "", "", "%")));
  // Schema, table and column are search patterns here, so the underscore in typed_values matches
  // any one character.
  sources.push_back(Source(
      "Columns", "", FourTexts(SQLColumns, SQLColumnsW, nullptr, "default", "typed_values", "%")));
  // Only the column is a pattern for this function; schema and table are taken literally.
  sources.push_back(Source("ColumnPrivileges", "",
                           FourTexts(SQLColumnPrivileges, SQLColumnPrivilegesW, nullptr, "default",
                                     "typed_values", "%")));
  sources.push_back(
      Source("ProcedureColumns", "",
             FourTexts(SQLProcedureColumns, SQLProcedureColumnsW, nullptr, "%", "%", "%")));
  sources.push_back(
      Source("PrimaryKeys", "",
             ThreeTexts(SQLPrimaryKeys, SQLPrimaryKeysW, nullptr, "default", "typed_values")));
  sources.push_back(Source(
      "TablePrivileges", "",
      ThreeTexts(SQLTablePrivileges, SQLTablePrivilegesW, nullptr, "default", "typed_values")));
  sources.push_back(
      Source("Procedures", "", ThreeTexts(SQLProcedures, SQLProceduresW, nullptr, "%", "%")));
  // Takes six names, too many for the helpers. With only the primary key table named, it asks for
  // the foreign keys that refer to that table.
  sources.push_back(Source("ForeignKeys", "", [](SQLHSTMT stmt, bool wide) {
    CallTexts t;
    return wide ? SQLForeignKeysW(stmt, nullptr, 0, t.Wide("default"), SQL_NTS,
                                  t.Wide("typed_values"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr,
                                  0)
                : SQLForeignKeys(stmt, nullptr, 0, t.Narrow("default"), SQL_NTS,
                                 t.Narrow("typed_values"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr,
                                 0);
  }));
  // SQL_INDEX_ALL asks for every index, not only unique ones; SQL_QUICK accepts missing page and
  // row counts if they are not at hand.
  sources.push_back(Source("Statistics", "", [](SQLHSTMT stmt, bool wide) {
    CallTexts t;
    return wide ? SQLStatisticsW(stmt, nullptr, 0, t.Wide("default"), SQL_NTS,
                                 t.Wide("typed_values"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)
                : SQLStatistics(stmt, nullptr, 0, t.Narrow("default"), SQL_NTS,
                                t.Narrow("typed_values"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
  }));
  // Asks for the columns that best identify a row for the whole session, nullable ones included.
  sources.push_back(Source("SpecialColumns", "", [](SQLHSTMT stmt, bool wide) {
    CallTexts t;
    return wide ? SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, t.Wide("default"), SQL_NTS,
                                     t.Wide("typed_values"), SQL_NTS, SQL_SCOPE_SESSION,
                                     SQL_NULLABLE)
                : SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, t.Narrow("default"), SQL_NTS,
                                    t.Narrow("typed_values"), SQL_NTS, SQL_SCOPE_SESSION,
                                    SQL_NULLABLE);
  }));
  // No text goes in, so no CallTexts is needed; the two forms are still separate entry points.
  sources.push_back(Source("TypeInfo", "", [](SQLHSTMT stmt, bool wide) {
    return wide ? SQLGetTypeInfoW(stmt, SQL_ALL_TYPES) : SQLGetTypeInfo(stmt, SQL_ALL_TYPES);
  }));
  return sources;
}

}  // namespace

const std::vector<MatrixFetcher>& MatrixFetchers() {
  // Each connection text ends with a semicolon, so more keys can be appended directly.
  static const std::vector<MatrixFetcher> fetchers = {
      {"Paged", "ResultFetcher=GetQueryResults;"},
      {"Streamed", "ResultFetcher=GetQueryResultsStream;"},
      {"ResultFile", "ResultFetcher=Brelk;"},
  };
  return fetchers;
}

const std::vector<ResultSource>& ResultSources() {
  // Built on the first call, then shared, so references to its entries stay valid for later
  // callers.
  static const std::vector<ResultSource> sources = MakeSources();
  return sources;
}

// The folder must exist, since SQLite creates the file but not its directory. The tables are
// created unconditionally, so a second run into the same folder throws.
void WriteMatrixDatabases(const std::string& folder) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/default.db").c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    throw std::runtime_error("cannot create the matrix database in " + folder);
  }
  char* error = nullptr;
  const std::string script = kDefaultDatabase + OracleFixtureSql();
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  // Copied before sqlite3_free releases it. The throw waits until the handle is closed too, so a
  // failing script leaks neither.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("matrix database: " + message);
}

}  // namespace quarlo::testing
