/*
 * Classifies a query twice, by two vocabularies that must not be mixed. Before sending,
 * GetQueryType takes the first token of the text, and the keyword tests compare that token with
 * short word lists. After the run, the statement type reported by the service is turned into a
 * QueryType, and the IsStatementType functions look it up in fixed groups to tell how its result
 * is to be read. WrapQueryWithLimitClause stands apart: it rewrites a query so that it yields
 * columns without rows.
 */
#include "driver/query/query_type.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "driver/query/ascii_text.h"
#include "driver/query/sql_text_state.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

// Compares whole words, so "SHOW" matches but "SHOW_TABLES" does not.
template <size_t N>
bool IsOneOf(const std::string& keyword, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (EqualsIgnoringAsciiCase(keyword, word)) return true;
  }
  return false;
}

// In the order of QueryType.
constexpr std::array<std::string_view, 49> kQueryTypeNames = {
    "SELECT",
    "SHOW_FUNCTIONS",
    "INSERT",
    "UNLOAD",
    "DELETE",
    "UPDATE",
    "MERGE",
    "CREATE_TABLE_AS_SELECT",
    "EXPLAIN",
    "CREATE_DATABASE",
    "CREATE_TABLE",
    "ALTER_DATABASE_PROPERTIES",
    "ALTER_TABLE_RENAME_PARTITION",
    "ALTER_TABLE_ADD_PARTITION",
    "ALTER_TABLE_DROP_PARTITION",
    "ALTER_TABLE_PROPERTIES",
    "ALTER_TABLE_SET_LOCATION",
    "ALTER_TABLE_UNSET_LOCATION",
    "ALTER_TABLE_RENAME",
    "ALTER_TABLE_CHANGE_COLUMN",
    "ALTER_TABLE_ADD_COLUMN",
    "ALTER_TABLE_DROP_COLUMN",
    "ALTER_TABLE_REPLACE_COLUMN",
    "ALTER_VIEW_QUERY",
    "DESCRIBE_TABLE",
    "DROP_DATABASE",
    "DROP_TABLE",
    "SHOW_COLUMNS",
    "SHOW_CREATE_TABLE",
    "SHOW_DATABASES",
    "SHOW_TABLES",
    "SHOW_TABLE_PROPERTIES",
    "SHOW_PARTITIONS",
    "MSCK_REPAIR",
    "CREATE_VIEW",
    "SHOW_CREATE_VIEW",
    "SHOW_CREATE_MATERIALIZED_VIEW",
    "DROP_VIEW",
    "DESC_VIEW",
    "SHOW_VIEWS",
    "CREATE_MATERIALIZED_VIEW",
    "REFRESH_MATERIALIZED_VIEW",
    "DROP_MATERIALIZED_VIEW",
    "PREPARE",
    "EXECUTE",
    "DEALLOCATE",
    "OPTIMIZE_COMPACT",
    "OPTIMIZE_REWRITE",
    "VACUUM_TABLE",
};

// Shares no type with the tab-separated group below or with the header-row types. A type in none
// of them, such as SHOW_FUNCTIONS, gets false from all three tests.
constexpr QueryType kTypesWithoutResultSet[] = {
    QueryType::INSERT,
    QueryType::UNLOAD,
    QueryType::CREATE_TABLE,
    QueryType::CREATE_TABLE_AS_SELECT,
    QueryType::CREATE_VIEW,
    QueryType::DROP_TABLE,
    QueryType::DROP_VIEW,
    QueryType::MSCK_REPAIR,
    QueryType::ALTER_TABLE_ADD_COLUMN,
    QueryType::ALTER_TABLE_DROP_COLUMN,
    QueryType::ALTER_TABLE_REPLACE_COLUMN,
    QueryType::ALTER_DATABASE_PROPERTIES,
    QueryType::ALTER_TABLE_RENAME_PARTITION,
    QueryType::ALTER_TABLE_ADD_PARTITION,
    QueryType::ALTER_TABLE_DROP_PARTITION,
    QueryType::ALTER_TABLE_PROPERTIES,
    QueryType::ALTER_TABLE_SET_LOCATION,
    QueryType::ALTER_TABLE_UNSET_LOCATION,
    QueryType::ALTER_TABLE_RENAME,
    QueryType::ALTER_TABLE_CHANGE_COLUMN,
    QueryType::PREPARE,
    QueryType::DEALLOCATE,
};

constexpr QueryType kTypesWithTabSeparatedResult[] = {
    QueryType::CREATE_DATABASE,
    QueryType::DROP_DATABASE,
    QueryType::DESCRIBE_TABLE,
    QueryType::DESC_VIEW,
    QueryType::SHOW_COLUMNS,
    QueryType::SHOW_CREATE_TABLE,
    QueryType::SHOW_CREATE_VIEW,
    QueryType::SHOW_CREATE_MATERIALIZED_VIEW,
    QueryType::SHOW_DATABASES,
    QueryType::SHOW_TABLES,
    QueryType::SHOW_TABLE_PROPERTIES,
    QueryType::SHOW_PARTITIONS,
    QueryType::SHOW_VIEWS,
};

// A text that names no type throws from the conversion instead of answering false, so callers must
// have the service's statement type before they ask.
template <size_t N>
bool IsTypeOneOf(const std::string& statementType, const QueryType (&types)[N]) {
  const QueryType type = ConvertStringToQueryType(statementType);
  for (QueryType candidate : types) {
    if (candidate == type) return true;
  }
  return false;
}

}  // namespace

std::string GetQueryType(const std::string& query) {
  LOG_MSG("Get query type for:", query);
  const size_t n = query.size();
  bool lineComment = false;
  bool blockComment = false;
  size_t i = 0;
  while (i < n) {
    const char c = query[i];
    if (lineComment) {
      lineComment = c != '\n';
      ++i;
    } else if (blockComment) {
      if (c == '*' && i + 1 < n && query[i + 1] == '/') {
        blockComment = false;
        i += 2;
      } else {
        ++i;
      }
    } else if (c == '-' || c == '/') {
      // Checked before query[i + 1] is read as the second half of a possible comment start.
      if (i + 1 == n) THROW_SQL_EXCEPTION("Failed to parse query string.", "HY000");
      const char next = query[i + 1];
      if (c == '-' && next == '-') {
        lineComment = true;
      } else if (c == '/' && next == '*') {
        blockComment = true;
      } else {
        break;
      }
      i += 2;
    } else if (IsAsciiBlank(c) || c == '(') {
      ++i;
    } else {
      break;
    }
  }
  // The first token as SQL reads it: a word runs while a name can go on; any other character is
  // a token of its own.
  size_t end = i;
  while (end < n && ContinuesSqlName(query[end])) ++end;
  if (end == i && i < n) end = i + 1;
  return query.substr(i, end - i);
}

// Expects the token from GetQueryType, not a statement type reported by the service.
bool IsQueryReturnResultSet(const std::string& queryType) {
  LOG_MSG("query type:", queryType);
  static constexpr std::array<std::string_view, 6> kWords = {"SELECT", "WITH",    "VALUES",
                                                             "SHOW",   "EXPLAIN", "DESCRIBE"};
  return IsOneOf(queryType, kWords);
}

bool IsSelectTypeQuery(const std::string& queryType) {
  LOG_MSG("query type:", queryType);
  static constexpr std::array<std::string_view, 3> kWords = {"SELECT", "WITH", "VALUES"};
  return IsOneOf(queryType, kWords);
}

std::string WrapQueryWithLimitClause(const std::string& query) {
  LOG_MSG("original query", query);
  // The query ends with its last character of SQL: trailing blanks, semicolons and comments would
  // break the outer query (a "--" comment would swallow its closing parenthesis, a ";" inside it
  // is a syntax error), so they stay outside. Quotes are followed, so a ";" or "--" inside a
  // literal is kept.
  SqlTextState state;
  // True from an opening quote through its closing one, so that blanks and semicolons inside a
  // quoted text count as SQL.
  bool quoted = false;
  size_t end = 0;
  // The value of end before the previous character was read. A comment shows itself only at its
  // second character, when the first has already moved end. In "SELECT 1 -- x" the first "-" moves
  // end from 8 to 10, and the second puts it back to 8.
  size_t endBeforePrevious = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    const bool wasPlain = state.InPlainText();
    const size_t endBefore = end;
    state.Read(c);
    if (wasPlain && !state.InPlainText()) {
      quoted = c == '\'' || c == '"';
      // The "-" or "/" before this character opened the comment with it.
      if (!quoted) end = endBeforePrevious;
    }
    // Comment characters never move end, but SQL after a comment does, so a comment in the middle
    // of the query stays in the inner text and only trailing ones fall away.
    if (quoted || (wasPlain && state.InPlainText() && !IsAsciiBlank(c) && c != ';')) end = i + 1;
    if (state.InPlainText()) quoted = false;
    endBeforePrevious = endBefore;
  }
  std::string wrapped = "SELECT * FROM (" + query.substr(0, end) + ") LIMIT 0;";
  LOG_MSG("wrapped query", wrapped);
  return wrapped;
}

// The position in kQueryTypeNames is cast straight to the enum value, so a type added to QueryType
// needs its name at the same position in the table, or the types after it are misread.
QueryType ConvertStringToQueryType(const std::string& text) {
  for (size_t i = 0; i < kQueryTypeNames.size(); ++i) {
    if (EqualsIgnoringAsciiCase(text, kQueryTypeNames[i])) return static_cast<QueryType>(i);
  }
  LOG_MSG("Failed to get query type for:", text);
  throw SqlException("Invalid query type.", "HY000");
}

bool IsStatementTypeWithoutResultSet(const std::string& statementType) {
  return IsTypeOneOf(statementType, kTypesWithoutResultSet);
}

bool IsStatementTypeWithHeaderRow(const std::string& statementType) {
  const QueryType type = ConvertStringToQueryType(statementType);
  return type == QueryType::SELECT || type == QueryType::EXPLAIN || type == QueryType::EXECUTE;
}

bool IsStatementTypeWithTabSeparatedResult(const std::string& statementType) {
  return IsTypeOneOf(statementType, kTypesWithTabSeparatedResult);
}
