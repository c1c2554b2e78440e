#pragma once
// The bridge between the service's SQL and SQLite's: what kind of statement a text is, the
// execution parameters put in place of the "?" markers, and the few forms the driver sends that
// SQLite does not know (typed literals, CAST to DATE/TIME/TIMESTAMP, names qualified with their
// catalog, the listings: SHOW TABLES, SHOW COLUMNS, DESCRIBE, SHOW CREATE TABLE). Dates and
// timestamps compare by the instant they name.

#include <string>
#include <string_view>
#include <vector>

namespace quarlo_local {

enum class TokenKind { kSpace, kComment, kWord, kString, kQuotedName, kNumber, kSymbol };

struct Token {
  TokenKind kind;
  std::string_view text;
};

// Never fails: an unterminated string or comment runs to the end of the text.
std::vector<Token> Tokenize(std::string_view sql);

struct StatementKind {
  bool supported = false;
  std::string statement_type;     // "DDL", "DML" or "UTILITY"
  std::string substatement_type;  // "SELECT", "INSERT", "CREATE_TABLE", ...
  bool has_result_set = true;     // false: an update count and no rows
  bool header_row = false;        // the first result row holds the column names
  // A listing (SHOW TABLES, SHOW COLUMNS, DESCRIBE, SHOW CREATE TABLE): each row is one value,
  // its values joined by tabs, in the pages, and that text a line of the result file.
  bool listing = false;
};

StatementKind ClassifyStatement(std::string_view sql);

struct TranslatedSql {
  std::string sql;
  std::string error;  // not empty: the text cannot run, and why ("NAME: message")
};

// The function that gives the service's type text of a declared SQLite type ("decimal(10,2)",
// "varchar" for none), which the translated text of a listing may name.
inline constexpr const char* kTypeTextFunction = "quarlo_type_text";
// The collation that orders texts by their decimal value, which the translated text may name.
inline constexpr const char* kDecimalCollation = "quarlo_decimal";
// The collation that orders date and timestamp texts by the instant they name, a date as its
// midnight, so a DATE column compares with a TIMESTAMP value as the service compares them.
inline constexpr const char* kInstantCollation = "quarlo_instant";
// The functions a CAST of a value that is not a quoted text to DATE or TIMESTAMP becomes: the
// value's text in the one form of that type (typed_literals.h), NULL for NULL, and the service's
// INVALID_CAST_ARGUMENT failure for a text that names no such value.
inline constexpr const char* kDateFunction = "quarlo_date";
inline constexpr const char* kTimestampFunction = "quarlo_timestamp";

// `context_database` is the database unqualified names and SHOW TABLES without IN refer to;
// `catalogs` are the names a catalog part may have (any case): every catalog serves the same
// databases, so the part is checked and dropped.
TranslatedSql TranslateForSqlite(std::string_view sql, const std::vector<std::string>& parameters,
                                 const std::string& context_database,
                                 const std::vector<std::string>& catalogs = {});

// True when what remains after a statement is only blanks, comments and semicolons.
bool IsEmptyTail(std::string_view tail);

// Table name patterns of SHOW TABLES and ListTableMetadata: "*" matches any run of characters,
// "|" separates alternatives, letter case is ignored.
bool TableNameMatches(std::string_view pattern, std::string_view name);

}  // namespace quarlo_local
