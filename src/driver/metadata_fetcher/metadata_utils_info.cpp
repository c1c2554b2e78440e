/*
 * Answers SQLGetInfo requests from one constant table. A request brings an information type; the
 * entry function finds which of five sets holds it and passes it to the function for that width,
 * which looks up the row by type and kind and stores the answer in infoValue. Three texts are
 * computed from the connection's settings at the time of the call, and the other answers are
 * constants. The only code returned is SQL_SUCCESS: a type without an answer ends in an exception
 * with SQLSTATE HY096.
 */
#include "driver/metadata_fetcher/metadata_utils_info.h"

#include <sqlext.h>

#include <string>
#include <string_view>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"

namespace {

// Common end of every failed lookup. The caller's text and the number of the type go only to the
// log; the application gets the same message whichever step failed. Because the function is
// noreturn, callers may use a row pointer straight after their null check without an else branch.
[[noreturn]] void ThrowInvalidInfoType(const char* kind, SQLUSMALLINT infoType) {
  LOG_ERROR(kind, infoType);
  THROW_SQL_EXCEPTION("Invalid information type", "HY096");
}

// The SQL_CONVERT_* masks.
constexpr SQLUINTEGER kConvertNumbers = SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
                                        SQL_CVT_DOUBLE | SQL_CVT_VARCHAR | SQL_CVT_BIT |
                                        SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_WVARCHAR;
// The flags add up as 0x9C for DECIMAL, INTEGER, SMALLINT and DOUBLE, 0x100 for VARCHAR, 0x7000
// for BIT, TINYINT and BIGINT, and 0x800000 for WVARCHAR. Seven rows of the table share the mask,
// so the check stops the build when an edit would change all of those answers at once.
static_assert(kConvertNumbers == 0x0080719C);

// The ODBC width an answer is written in.
enum InfoKind { kUInt, kUSmallint, kString, kInt, kSmallint };

// The answers that depend on the connection.
std::string DataSourceName(const ConnectionSettings& settings) { return settings.GetValue("DSN"); }

std::string DatabaseName(const ConnectionSettings& settings) {
  // Read from the settings on each request, so the answer is the value the settings hold at that
  // moment.
  return settings.GetValue("Catalog");
}

// The digit after the prefix of a verified connection's engine-version text; before the
// verification, or for a text of another form, the major version stays 0.
std::string DbmsVersion(const ConnectionSettings& settings) {
  // ODBC wants a version that starts in the form ##.##.####. Only the second character is ever
  // replaced, so the text keeps that form and its ten characters.
  std::string value = "00.00.0000";
  const std::string engine = settings.GetConnectionCheckText();
  const size_t at = EngineVersionPrefix.size();
  // The size test comes first so that a text no longer than the prefix is not read past its end;
  // an empty text fails it and leaves the zeros. The range test accepts a single decimal digit: if
  // the character after the prefix is 3, the answer is 03.00.0000, and if it is a letter, the
  // answer stays 00.00.0000.
  if (engine.size() > at && engine[at] >= '0' && engine[at] <= '9') value[1] = engine[at];
  return value;
}

// One answer of the driver. The table lists its rows by position, so the order of these members is
// part of its format and a new member means editing the rows. A new answer needs a row here and
// also its type in the set for the same kind, because the entry function asks the sets before the
// table is searched. The number is 64 bits wide so that it can hold both the unsigned 32-bit masks
// and the signed kinds without loss.
struct InfoRow {
  SQLUSMALLINT infoType;
  InfoKind kind;
  // The answer of a number kind.
  int64_t number;
  // The answer of a text kind, unless `compute` gives it.
  std::string_view text;
  // Null for constant answers. When it is set, it takes precedence over `text`, and it is looked
  // at only for the text kind, so a number cannot be computed this way.
  std::string (*compute)(const ConnectionSettings&);
};

// clang-format off
constexpr InfoRow kInfoRows[] = {
    {SQL_DEFAULT_TXN_ISOLATION, kUInt, SQL_TXN_READ_UNCOMMITTED, {}, nullptr},
    {SQL_SCROLL_OPTIONS, kUInt, SQL_SO_FORWARD_ONLY, {}, nullptr},
    {SQL_CONVERT_FUNCTIONS, kUInt, SQL_FN_CVT_CAST, {}, nullptr},
    {SQL_NUMERIC_FUNCTIONS, kUInt, 0x00FFFFFF, {}, nullptr},
    {SQL_STRING_FUNCTIONS, kUInt, 0x00955FFF, {}, nullptr},
    {SQL_SYSTEM_FUNCTIONS, kUInt, 0, {}, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, kUInt, 0x001FFFFF, {}, nullptr},
    {SQL_CONVERT_BIGINT, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_BIT, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_DECIMAL, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_DOUBLE, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_INTEGER, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_SMALLINT, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_TINYINT, kUInt, kConvertNumbers, {}, nullptr},
    {SQL_CONVERT_CHAR, kUInt, 0x00A00101, {}, nullptr},
    {SQL_CONVERT_DATE, kUInt, 0x00808100, {}, nullptr},
    {SQL_CONVERT_TIMESTAMP, kUInt, 0x00828100, {}, nullptr},
    {SQL_CONVERT_VARBINARY, kUInt, SQL_CVT_VARBINARY, {}, nullptr},
    {SQL_CONVERT_VARCHAR, kUInt, 0x00A2F99D, {}, nullptr},
    {SQL_CONVERT_GUID, kUInt, 0x01E00F01, {}, nullptr},
    {SQL_CONVERT_BINARY, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_FLOAT, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_LONGVARCHAR, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_NUMERIC, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_REAL, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_TIME, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_LONGVARBINARY, kUInt, 0, {}, nullptr},
    {SQL_TXN_ISOLATION_OPTION, kUInt, SQL_TXN_READ_UNCOMMITTED, {}, nullptr},
    {SQL_CORRELATION_NAME, kUInt, SQL_CN_ANY, {}, nullptr},
    {SQL_POS_OPERATIONS, kUInt, 0, {}, nullptr},
    // No SQL_GD_BLOCK: without SQLSetPos a row of a block cannot be made current.
    {SQL_GETDATA_EXTENSIONS, kUInt, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND, {},
     nullptr},
    {SQL_BOOKMARK_PERSISTENCE, kUInt, 0, {}, nullptr},
    {SQL_ALTER_TABLE, kUInt, 0x40, {}, nullptr},
    {SQL_SCHEMA_USAGE, kUInt, SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION, {}, nullptr},
    {SQL_CATALOG_USAGE, kUInt, SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION, {}, nullptr},
    {SQL_SUBQUERIES, kUInt, 0x1F, {}, nullptr},
    {SQL_UNION, kUInt, SQL_U_UNION | SQL_U_UNION_ALL, {}, nullptr},
    {SQL_MAX_INDEX_SIZE, kUInt, 0, {}, nullptr},
    {SQL_MAX_ROW_SIZE, kUInt, 0, {}, nullptr},
    {SQL_MAX_STATEMENT_LEN, kUInt, 0, {}, nullptr},
    {SQL_MAX_CHAR_LITERAL_LEN, kUInt, 0, {}, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS, kUInt, 0, {}, nullptr},
    {SQL_TIMEDATE_DIFF_INTERVALS, kUInt, 0, {}, nullptr},
    {SQL_MAX_BINARY_LITERAL_LEN, kUInt, 32767, {}, nullptr},
    {SQL_OJ_CAPABILITIES, kUInt, 0x7F, {}, nullptr},
    {SQL_ALTER_DOMAIN, kUInt, 0, {}, nullptr},
    {SQL_SQL_CONFORMANCE, kUInt, SQL_SC_SQL92_ENTRY, {}, nullptr},
    {SQL_DATETIME_LITERALS, kUInt, SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIMESTAMP, {}, nullptr},
    {SQL_BATCH_ROW_COUNT, kUInt, 0, {}, nullptr},
    {SQL_BATCH_SUPPORT, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_INTERVAL_DAY_TIME, kUInt, 0, {}, nullptr},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, kUInt, 0, {}, nullptr},
    {SQL_CREATE_ASSERTION, kUInt, 0, {}, nullptr},
    {SQL_CREATE_CHARACTER_SET, kUInt, 0, {}, nullptr},
    {SQL_CREATE_COLLATION, kUInt, 0, {}, nullptr},
    {SQL_CREATE_DOMAIN, kUInt, 0, {}, nullptr},
    {SQL_CREATE_TRANSLATION, kUInt, 0, {}, nullptr},
    {SQL_CREATE_VIEW, kUInt, 0, {}, nullptr},
    {SQL_CREATE_SCHEMA, kUInt, SQL_CS_CREATE_SCHEMA, {}, nullptr},
    {SQL_CREATE_TABLE, kUInt, SQL_CT_CREATE_TABLE, {}, nullptr},
    {SQL_DROP_ASSERTION, kUInt, 0, {}, nullptr},
    {SQL_DROP_CHARACTER_SET, kUInt, 0, {}, nullptr},
    {SQL_DROP_COLLATION, kUInt, 0, {}, nullptr},
    {SQL_DROP_DOMAIN, kUInt, 0, {}, nullptr},
    {SQL_DROP_TRANSLATION, kUInt, 0, {}, nullptr},
    {SQL_DROP_VIEW, kUInt, 0, {}, nullptr},
    {SQL_DROP_SCHEMA, kUInt, SQL_DS_DROP_SCHEMA | SQL_DS_RESTRICT | SQL_DS_CASCADE, {}, nullptr},
    {SQL_DROP_TABLE, kUInt, SQL_DT_DROP_TABLE, {}, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, kUInt, 0, {}, nullptr},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, kUInt, 0, {}, nullptr},
    // The one cursor fetches forward only; it has no SQLSetPos, bookmarks or positioned updates.
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, kUInt, SQL_CA1_NEXT, {}, nullptr},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, kUInt, 0, {}, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, kUInt, 0, {}, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, kUInt, 0, {}, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, kUInt, 0, {}, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, kUInt, 0, {}, nullptr},
    {SQL_INDEX_KEYWORDS, kUInt, SQL_IK_NONE, {}, nullptr},
    {SQL_INFO_SCHEMA_VIEWS, kUInt, 0, {}, nullptr},
    {SQL_ODBC_INTERFACE_CONFORMANCE, kUInt, SQL_OIC_CORE, {}, nullptr},
    {SQL_PARAM_ARRAY_ROW_COUNTS, kUInt, SQL_PARC_BATCH, {}, nullptr},
    {SQL_PARAM_ARRAY_SELECTS, kUInt, SQL_PAS_NO_SELECT, {}, nullptr},
    {SQL_SQL92_DATETIME_FUNCTIONS, kUInt, SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME | SQL_SDF_CURRENT_TIMESTAMP, {}, nullptr},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, kUInt, 0, {}, nullptr},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, kUInt, 0, {}, nullptr},
    {SQL_SQL92_GRANT, kUInt, 0x10, {}, nullptr},
    {SQL_SQL92_REVOKE, kUInt, 0x10, {}, nullptr},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, kUInt, 0, {}, nullptr},
    {SQL_SQL92_PREDICATES, kUInt, 0x3F07, {}, nullptr},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, kUInt, 0x015A, {}, nullptr},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, kUInt, 0x0F, {}, nullptr},
    {SQL_SQL92_STRING_FUNCTIONS, kUInt, 6, {}, nullptr},
    {SQL_SQL92_VALUE_EXPRESSIONS, kUInt, 0x0F, {}, nullptr},
    {SQL_STANDARD_CLI_CONFORMANCE, kUInt, SQL_SCC_ISO92_CLI, {}, nullptr},
    {SQL_AGGREGATE_FUNCTIONS, kUInt, 0x7F, {}, nullptr},
    {SQL_DDL_INDEX, kUInt, 0, {}, nullptr},
    {SQL_INSERT_STATEMENT, kUInt, 7, {}, nullptr},
    {SQL_CURSOR_SENSITIVITY, kUInt, SQL_UNSPECIFIED, {}, nullptr},
    // Every call runs to its end on the caller's thread: no asynchronous execution.
    {SQL_ASYNC_MODE, kUInt, SQL_AM_NONE, {}, nullptr},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, kUInt, 0, {}, nullptr},
    {SQL_ASYNC_DBC_FUNCTIONS, kUInt, SQL_ASYNC_DBC_NOT_CAPABLE, {}, nullptr},
    {SQL_DRIVER_AWARE_POOLING_SUPPORTED, kUInt, 0, {}, nullptr},
    {SQL_ASYNC_NOTIFICATION, kUInt, SQL_ASYNC_NOTIFICATION_NOT_CAPABLE, {}, nullptr},
    {SQL_MAX_DRIVER_CONNECTIONS, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_CONCURRENT_ACTIVITIES, kUSmallint, 0, {}, nullptr},
    {SQL_CONCAT_NULL_BEHAVIOR, kUSmallint, SQL_CB_NULL, {}, nullptr},
    {SQL_CURSOR_COMMIT_BEHAVIOR, kUSmallint, SQL_CB_CLOSE, {}, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, kUSmallint, SQL_CB_CLOSE, {}, nullptr},
    {SQL_IDENTIFIER_CASE, kUSmallint, SQL_IC_MIXED, {}, nullptr},
    {SQL_MAX_COLUMN_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_CURSOR_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_CATALOG_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_SCHEMA_NAME_LEN, kUSmallint, 256, {}, nullptr},
    {SQL_TXN_CAPABLE, kUSmallint, SQL_TC_NONE, {}, nullptr},
    {SQL_NON_NULLABLE_COLUMNS, kUSmallint, SQL_NNC_NULL, {}, nullptr},
    {SQL_FILE_USAGE, kUSmallint, SQL_FILE_NOT_SUPPORTED, {}, nullptr},
    {SQL_NULL_COLLATION, kUSmallint, SQL_NC_LOW, {}, nullptr},
    {SQL_GROUP_BY, kUSmallint, SQL_GB_GROUP_BY_CONTAINS_SELECT, {}, nullptr},
    {SQL_QUOTED_IDENTIFIER_CASE, kUSmallint, SQL_IC_SENSITIVE, {}, nullptr},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_COLUMNS_IN_SELECT, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_TABLES_IN_SELECT, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_USER_NAME_LEN, kUSmallint, 0, {}, nullptr},
    {SQL_CATALOG_LOCATION, kUSmallint, SQL_CL_START, {}, nullptr},
    {SQL_ACTIVE_ENVIRONMENTS, kUSmallint, 0, {}, nullptr},
    {SQL_MAX_IDENTIFIER_LEN, kUSmallint, 255, {}, nullptr},
    {SQL_DATA_SOURCE_NAME, kString, 0, {}, DataSourceName},
    {SQL_DATABASE_NAME, kString, 0, {}, DatabaseName},
    {SQL_DBMS_VER, kString, 0, {}, DbmsVersion},
    {SQL_DRIVER_NAME, kString, 0, kInfoDriverName, nullptr},
    {SQL_DRIVER_VER, kString, 0, kInfoDriverVersion, nullptr},
    {SQL_SERVER_NAME, kString, 0, kInfoServerName, nullptr},
    {SQL_DBMS_NAME, kString, 0, kInfoServerName, nullptr},
    {SQL_SEARCH_PATTERN_ESCAPE, kString, 0, kInfoSearchPatternEscape, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR, kString, 0, kInfoIdentifierQuoteChar, nullptr},
    {SQL_ACCESSIBLE_TABLES, kString, 0, kInfoYes, nullptr},
    {SQL_ACCESSIBLE_PROCEDURES, kString, 0, kInfoYes, nullptr},
    {SQL_DATA_SOURCE_READ_ONLY, kString, 0, kInfoYes, nullptr},
    {SQL_EXPRESSIONS_IN_ORDERBY, kString, 0, kInfoYes, nullptr},
    {SQL_OUTER_JOINS, kString, 0, kInfoYes, nullptr},
    {SQL_COLUMN_ALIAS, kString, 0, kInfoYes, nullptr},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, kString, 0, kInfoYes, nullptr},
    {SQL_LIKE_ESCAPE_CLAUSE, kString, 0, kInfoYes, nullptr},
    {SQL_CATALOG_NAME, kString, 0, kInfoYes, nullptr},
    {SQL_ROW_UPDATES, kString, 0, kInfoNo, nullptr},
    {SQL_PROCEDURES, kString, 0, kInfoNo, nullptr},
    {SQL_MULT_RESULT_SETS, kString, 0, kInfoNo, nullptr},
    {SQL_MULTIPLE_ACTIVE_TXN, kString, 0, kInfoNo, nullptr},
    {SQL_INTEGRITY, kString, 0, kInfoNo, nullptr},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, kString, 0, kInfoNo, nullptr},
    {SQL_NEED_LONG_DATA_LEN, kString, 0, kInfoNo, nullptr},
    {SQL_DESCRIBE_PARAMETER, kString, 0, kInfoNo, nullptr},
    {SQL_SCHEMA_TERM, kString, 0, kInfoSchemaTerm, nullptr},
    {SQL_CATALOG_TERM, kString, 0, kInfoCatalogTerm, nullptr},
    {SQL_TABLE_TERM, kString, 0, kInfoTableTerm, nullptr},
    {SQL_CATALOG_NAME_SEPARATOR, kString, 0, kInfoCatalogNameSeparator, nullptr},
    {SQL_PROCEDURE_TERM, kString, 0, EmptyText, nullptr},
    {SQL_USER_NAME, kString, 0, EmptyText, nullptr},
    {SQL_KEYWORDS, kString, 0, EmptyText, nullptr},
    {SQL_SPECIAL_CHARACTERS, kString, 0, EmptyText, nullptr},
    {SQL_DRIVER_ODBC_VER, kString, 0, kInfoDriverOdbcVersion, nullptr},
    {SQL_COLLATION_SEQ, kString, 0, kInfoCollationSequence, nullptr},
    // SQL_ODBC_VER is the driver manager's own answer.
    {SQL_FETCH_DIRECTION, kInt, SQL_FD_FETCH_NEXT, {}, nullptr},
    {SQL_SCROLL_CONCURRENCY, kInt, SQL_SCCO_READ_ONLY, {}, nullptr},
    {SQL_LOCK_TYPES, kInt, SQL_LCK_EXCLUSIVE, {}, nullptr},
    {SQL_POSITIONED_STATEMENTS, kInt, 0, {}, nullptr},
    {SQL_STATIC_SENSITIVITY, kInt, SQL_SS_ADDITIONS | SQL_SS_DELETIONS, {}, nullptr},
    {SQL_ODBC_API_CONFORMANCE, kSmallint, SQL_OAC_LEVEL2, {}, nullptr},
    {SQL_ODBC_SQL_CONFORMANCE, kSmallint, SQL_OSC_CORE, {}, nullptr},
};
// clang-format on

// The kind's row of an information type; null when the driver does not answer it as that kind.
const InfoRow* FindInfoRow(SQLUSMALLINT infoType, InfoKind kind) {
  for (const InfoRow& row : kInfoRows) {
    // Both parts must match. SQL_MAX_IDENTIFIER_LEN is found as kUSmallint with 255, but the same
    // type asked for as kUInt gives null, which keeps an answer from being written in the wrong
    // width. The first match wins, so a second row with the same type and kind would have no
    // effect. The pointer refers to the constant table and stays valid for the life of the driver.
    if (row.infoType == infoType && row.kind == kind) return &row;
  }
  return nullptr;
}

// Shared body of the four number functions. Number and `kind` must name the same width, and
// nothing here compares them: each wrapper below is responsible for passing a matching pair.
// `unknown` is the log text for a type that has no row of that kind.
template <class Number>
SQLRETURN PassNumber(InfoRequest& request, InfoKind kind, const char* unknown) {
  const InfoRow* row = FindInfoRow(request.infoType, kind);
  // Checked before infoValue is touched, so a failed request keeps the value it came with.
  if (row == nullptr) ThrowInvalidInfoType(unknown, request.infoType);
  // The cast gives infoValue the C type of the kind instead of the table's int64_t. For
  // SQL_GETDATA_EXTENSIONS the flags 1, 2 and 8 are stored as an SQLUINTEGER of 11. A row's number
  // must fit its kind, since a larger one would be cut without an error: 65536 in a kUSmallint row
  // would become 0.
  request.infoValue = static_cast<Number>(row->number);
  return SQL_SUCCESS;
}

}  // namespace

// Picks the width of the answer. The sets decide which function runs and the table decides what it
// finds, so the two have to agree: a type in a set without a row of that kind still fails with
// HY096, and a row whose type is in none of the sets cannot be reached from here.
SQLRETURN PassDriverAndDataSourceInfoToUser(InfoRequest& request,
                                            const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const int32_t type = request.infoType;
  // The sets are asked in a fixed order and the first one that holds the type wins, so a type
  // belongs in one set only.
  if (UIntInfoTypes.count(type)) return PassDriverAndDataSourceUIntInfoToUser(request);
  if (USmallintInfoTypes.count(type)) return PassDriverAndDataSourceUSmallintInfoToUser(request);
  if (StringInfoTypes.count(type)) {
    // The one branch that needs the settings, because computed answers exist only among the texts.
    return PassDriverAndDataSourceStringInfoToUser(request, settings);
  }
  if (IntInfoTypes.count(type)) return PassDriverAndDataSourceIntInfoToUser(request);
  if (SmallintInfoTypes.count(type)) return PassDriverAndDataSourceSmallintInfoToUser(request);
  // No return follows, as this call does not come back. Its log text differs from those of the
  // width functions, which tells a type missing from the sets apart from one missing from the
  // table.
  ThrowInvalidInfoType("Unknown information type:", request.infoType);
}

// Serves the 32-bit unsigned answers, which are mostly bit masks; in a mask, 0 says that none of
// the listed features is supported.
SQLRETURN PassDriverAndDataSourceUIntInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  return PassNumber<SQLUINTEGER>(request, kUInt, "Unknown integer information type:");
}

// Serves the 16-bit unsigned answers, such as limits and single-choice codes. For the SQL_MAX_*
// limits ODBC reads 0 as no limit or an unknown one, so a 0 in those rows is an answer and not a
// gap.
SQLRETURN PassDriverAndDataSourceUSmallintInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  return PassNumber<SQLUSMALLINT>(request, kUSmallint, "Unknown smallint information type:");
}

SQLRETURN PassDriverAndDataSourceStringInfoToUser(InfoRequest& request,
                                                  const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const InfoRow* row = FindInfoRow(request.infoType, kString);
  if (row == nullptr) ThrowInvalidInfoType("Unknown string information type:", request.infoType);
  // infoValue gets a string of its own, not a view into the table. SQL_DRIVER_NAME has no function
  // and copies its constant, while SQL_DBMS_VER calls DbmsVersion on every request, so its answer
  // can change once the connection has been verified.
  request.infoValue = row->compute != nullptr ? row->compute(settings) : std::string(row->text);
  return SQL_SUCCESS;
}

// Serves the signed 32-bit answers, for example SQL_STATIC_SENSITIVITY, whose flags 1 and 2 give
// 3. The log text is the same as for the unsigned kind, so the logged type number is what tells
// the two apart.
SQLRETURN PassDriverAndDataSourceIntInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  return PassNumber<SQLINTEGER>(request, kInt, "Unknown integer information type:");
}

// Serves the two signed 16-bit answers, the API and SQL conformance levels. It shares its log text
// with the unsigned 16-bit kind.
SQLRETURN PassDriverAndDataSourceSmallintInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  return PassNumber<SQLSMALLINT>(request, kSmallint, "Unknown smallint information type:");
}
