#pragma once
// Classifying queries: from the query text before it is sent (its leading keyword), and from the
// statement type the service reports once it has run.

#include <cstdint>
#include <string>

// The statement types the service reports, in the service's own spelling.
enum class QueryType : int32_t {
  SELECT,
  SHOW_FUNCTIONS,
  INSERT,
  UNLOAD,
  DELETE,
  UPDATE,
  MERGE,
  CREATE_TABLE_AS_SELECT,
  EXPLAIN,
  CREATE_DATABASE,
  CREATE_TABLE,
  ALTER_DATABASE_PROPERTIES,
  ALTER_TABLE_RENAME_PARTITION,
  ALTER_TABLE_ADD_PARTITION,
  ALTER_TABLE_DROP_PARTITION,
  ALTER_TABLE_PROPERTIES,
  ALTER_TABLE_SET_LOCATION,
  ALTER_TABLE_UNSET_LOCATION,
  ALTER_TABLE_RENAME,
  ALTER_TABLE_CHANGE_COLUMN,
  ALTER_TABLE_ADD_COLUMN,
  ALTER_TABLE_DROP_COLUMN,
  ALTER_TABLE_REPLACE_COLUMN,
  ALTER_VIEW_QUERY,
  DESCRIBE_TABLE,
  DROP_DATABASE,
  DROP_TABLE,
  SHOW_COLUMNS,
  SHOW_CREATE_TABLE,
  SHOW_DATABASES,
  SHOW_TABLES,
  SHOW_TABLE_PROPERTIES,
  SHOW_PARTITIONS,
  MSCK_REPAIR,
  CREATE_VIEW,
  SHOW_CREATE_VIEW,
  SHOW_CREATE_MATERIALIZED_VIEW,
  DROP_VIEW,
  DESC_VIEW,
  SHOW_VIEWS,
  CREATE_MATERIALIZED_VIEW,
  REFRESH_MATERIALIZED_VIEW,
  DROP_MATERIALIZED_VIEW,
  PREPARE,
  EXECUTE,
  DEALLOCATE,
  OPTIMIZE_COMPACT,
  OPTIMIZE_REWRITE,
  VACUUM_TABLE,
};

// The first token of the query as written, after blanks, "(" and comments: a word up to the
// first character that cannot go on a name ("SELECT*FROM t" gives "SELECT"), or a single other
// character; empty when there is none. A lone "-" or "/" at the end of the text is SqlException HY000 "Failed to parse query
// string.".
std::string GetQueryType(const std::string& query);

// SELECT, WITH, VALUES, SHOW, EXPLAIN or DESCRIBE, in any letter case.
bool IsQueryReturnResultSet(const std::string& queryType);
// SELECT, WITH or VALUES, in any letter case.
bool IsSelectTypeQuery(const std::string& queryType);

// The query inside an outer query that returns its columns and no rows. Trailing blanks,
// semicolons and comments are left out of the inner query.
std::string WrapQueryWithLimitClause(const std::string& query);

// The service's statement-type text in any letter case; SqlException HY000 "Invalid query type."
// for any other text.
QueryType ConvertStringToQueryType(const std::string& text);
// The statement types whose result is an update count rather than rows.
bool IsStatementTypeWithoutResultSet(const std::string& statementType);
// The statement types whose first result row holds the column names (SELECT, EXPLAIN, EXECUTE).
bool IsStatementTypeWithHeaderRow(const std::string& statementType);
// The statement types whose result file holds tab-separated lines of texts as written: the
// database statements that list or describe (SHOW TABLES, DESCRIBE, SHOW CREATE TABLE and their
// kin) and create or drop a database. Every other result file is CSV.
bool IsStatementTypeWithTabSeparatedResult(const std::string& statementType);
