#include "driver/metadata_fetcher/metadata_utils_info.h"

#include <sqlext.h>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"

namespace {

[[noreturn]] void ThrowInvalidInfoType(const char* kind, SQLUSMALLINT infoType) {
  LOG_ERROR(kind, infoType);
  THROW_SQL_EXCEPTION("Invalid information type", "HY096");
}

// The SQL_CONVERT_* masks.
constexpr SQLUINTEGER kConvertNumbers = SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT |
                                        SQL_CVT_DOUBLE | SQL_CVT_VARCHAR | SQL_CVT_BIT |
                                        SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_WVARCHAR;
static_assert(kConvertNumbers == 0x0080719C);

}  // namespace

SQLRETURN PassDriverAndDataSourceInfoToUser(InfoRequest& request,
                                            const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const int32_t type = request.infoType;
  if (UIntInfoTypes.count(type)) return PassDriverAndDataSourceUIntInfoToUser(request);
  if (USmallintInfoTypes.count(type)) return PassDriverAndDataSourceUSmallintInfoToUser(request);
  if (StringInfoTypes.count(type)) {
    return PassDriverAndDataSourceStringInfoToUser(request, settings);
  }
  if (IntInfoTypes.count(type)) return PassDriverAndDataSourceIntInfoToUser(request);
  if (SmallintInfoTypes.count(type)) return PassDriverAndDataSourceSmallintInfoToUser(request);
  ThrowInvalidInfoType("Unknown information type:", request.infoType);
}

SQLRETURN PassDriverAndDataSourceUIntInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  SQLUINTEGER value = 0;
  switch (request.infoType) {
    case SQL_DEFAULT_TXN_ISOLATION:
      value = SQL_TXN_READ_UNCOMMITTED;
      break;
    case SQL_SCROLL_OPTIONS:
      value = SQL_SO_FORWARD_ONLY;
      break;
    case SQL_CONVERT_FUNCTIONS:
      value = SQL_FN_CVT_CAST;
      break;
    case SQL_NUMERIC_FUNCTIONS:
      value = 0x00FFFFFF;
      break;
    case SQL_STRING_FUNCTIONS:
      value = 0x00955FFF;
      break;
    case SQL_SYSTEM_FUNCTIONS:
      value = 0;
      break;
    case SQL_TIMEDATE_FUNCTIONS:
      value = 0x001FFFFF;
      break;
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TINYINT:
      value = kConvertNumbers;
      break;
    case SQL_CONVERT_CHAR:
      value = 0x00A00101;
      break;
    case SQL_CONVERT_DATE:
      value = 0x00808100;
      break;
    case SQL_CONVERT_TIMESTAMP:
      value = 0x00828100;
      break;
    case SQL_CONVERT_VARBINARY:
      value = SQL_CVT_VARBINARY;
      break;
    case SQL_CONVERT_VARCHAR:
      value = 0x00A2F99D;
      break;
    case SQL_CONVERT_GUID:
      value = 0x01E00F01;
      break;
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_TIME:
    case SQL_CONVERT_LONGVARBINARY:
      value = 0;
      break;
    case SQL_TXN_ISOLATION_OPTION:
      value = SQL_TXN_READ_UNCOMMITTED;
      break;
    case SQL_CORRELATION_NAME:
      value = SQL_CN_ANY;
      break;
    case SQL_POS_OPERATIONS:
      value = 0;
      break;
    case SQL_GETDATA_EXTENSIONS:
      value = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND;
      break;
    case SQL_BOOKMARK_PERSISTENCE:
      value = 0;
      break;
    case SQL_ALTER_TABLE:
      value = 0x40;
      break;
    case SQL_SCHEMA_USAGE:
      value = SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION;
      break;
    case SQL_CATALOG_USAGE:
      value = SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION;
      break;
    case SQL_SUBQUERIES:
      value = 0x1F;
      break;
    case SQL_UNION:
      value = SQL_U_UNION | SQL_U_UNION_ALL;
      break;
    case SQL_MAX_INDEX_SIZE:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
      value = 0;
      break;
    case SQL_MAX_BINARY_LITERAL_LEN:
      value = 32767;
      break;
    case SQL_OJ_CAPABILITIES:
      value = 0x7F;
      break;
    case SQL_ALTER_DOMAIN:
      value = 0;
      break;
    case SQL_SQL_CONFORMANCE:
      value = SQL_SC_SQL92_ENTRY;
      break;
    case SQL_DATETIME_LITERALS:
      value = SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIMESTAMP;
      break;
    case SQL_BATCH_ROW_COUNT:
    case SQL_BATCH_SUPPORT:
    case SQL_CONVERT_INTERVAL_DAY_TIME:
    case SQL_CONVERT_INTERVAL_YEAR_MONTH:
    case SQL_CREATE_ASSERTION:
    case SQL_CREATE_CHARACTER_SET:
    case SQL_CREATE_COLLATION:
    case SQL_CREATE_DOMAIN:
    case SQL_CREATE_TRANSLATION:
    case SQL_CREATE_VIEW:
      value = 0;
      break;
    case SQL_CREATE_SCHEMA:
      value = SQL_CS_CREATE_SCHEMA;
      break;
    case SQL_CREATE_TABLE:
      value = SQL_CT_CREATE_TABLE;
      break;
    case SQL_DROP_ASSERTION:
    case SQL_DROP_CHARACTER_SET:
    case SQL_DROP_COLLATION:
    case SQL_DROP_DOMAIN:
    case SQL_DROP_TRANSLATION:
    case SQL_DROP_VIEW:
      value = 0;
      break;
    case SQL_DROP_SCHEMA:
      value = SQL_DS_DROP_SCHEMA | SQL_DS_RESTRICT | SQL_DS_CASCADE;
      break;
    case SQL_DROP_TABLE:
      value = SQL_DT_DROP_TABLE;
      break;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      value = 0;
      break;
    case SQL_INDEX_KEYWORDS:
      value = SQL_IK_NONE;
      break;
    case SQL_INFO_SCHEMA_VIEWS:
      value = 0;
      break;
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      value = SQL_OIC_CORE;
      break;
    case SQL_PARAM_ARRAY_ROW_COUNTS:
      value = SQL_PARC_BATCH;
      break;
    case SQL_PARAM_ARRAY_SELECTS:
      value = SQL_PAS_NO_SELECT;
      break;
    case SQL_SQL92_DATETIME_FUNCTIONS:
      value = SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME | SQL_SDF_CURRENT_TIMESTAMP;
      break;
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
      value = 0;
      break;
    case SQL_SQL92_GRANT:
    case SQL_SQL92_REVOKE:
      value = 0x10;
      break;
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
      value = 0;
      break;
    case SQL_SQL92_PREDICATES:
      value = 0x3F07;
      break;
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
      value = 0x015A;
      break;
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:
      value = 0x0F;
      break;
    case SQL_SQL92_STRING_FUNCTIONS:
      value = 6;
      break;
    case SQL_SQL92_VALUE_EXPRESSIONS:
      value = 0x0F;
      break;
    case SQL_STANDARD_CLI_CONFORMANCE:
      value = SQL_SCC_ISO92_CLI;
      break;
    case SQL_AGGREGATE_FUNCTIONS:
      value = 0x7F;
      break;
    case SQL_DDL_INDEX:
      value = 0;
      break;
    case SQL_INSERT_STATEMENT:
      value = 7;
      break;
    case SQL_CURSOR_SENSITIVITY:
      value = SQL_UNSPECIFIED;
      break;
    // Every call runs to its end on the caller's thread: no asynchronous execution.
    case SQL_ASYNC_MODE:
      value = SQL_AM_NONE;
      break;
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
      value = 0;
      break;
    case SQL_ASYNC_DBC_FUNCTIONS:
      value = SQL_ASYNC_DBC_NOT_CAPABLE;
      break;
    case SQL_DRIVER_AWARE_POOLING_SUPPORTED:
      value = 0;
      break;
    case SQL_ASYNC_NOTIFICATION:
      value = SQL_ASYNC_NOTIFICATION_NOT_CAPABLE;
      break;
    default:
      ThrowInvalidInfoType("Unknown integer information type:", request.infoType);
  }
  request.infoValue = value;
  return SQL_SUCCESS;
}

SQLRETURN PassDriverAndDataSourceUSmallintInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  SQLUSMALLINT value = 0;
  switch (request.infoType) {
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
      value = 0;
      break;
    case SQL_CONCAT_NULL_BEHAVIOR:
      value = SQL_CB_NULL;
      break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      value = SQL_CB_CLOSE;
      break;
    case SQL_IDENTIFIER_CASE:
      value = SQL_IC_MIXED;
      break;
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
      value = 0;
      break;
    case SQL_MAX_SCHEMA_NAME_LEN:
      value = 256;
      break;
    case SQL_TXN_CAPABLE:
      value = SQL_TC_NONE;
      break;
    case SQL_NON_NULLABLE_COLUMNS:
      value = SQL_NNC_NULL;
      break;
    case SQL_FILE_USAGE:
      value = SQL_FILE_NOT_SUPPORTED;
      break;
    case SQL_NULL_COLLATION:
      value = SQL_NC_LOW;
      break;
    case SQL_GROUP_BY:
      value = SQL_GB_GROUP_BY_CONTAINS_SELECT;
      break;
    case SQL_QUOTED_IDENTIFIER_CASE:
      value = SQL_IC_SENSITIVE;
      break;
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_TABLES_IN_SELECT:
    case SQL_MAX_USER_NAME_LEN:
      value = 0;
      break;
    case SQL_CATALOG_LOCATION:
      value = SQL_CL_START;
      break;
    case SQL_ACTIVE_ENVIRONMENTS:
      value = 0;
      break;
    case SQL_MAX_IDENTIFIER_LEN:
      value = 255;
      break;
    default:
      ThrowInvalidInfoType("Unknown smallint information type:", request.infoType);
  }
  request.infoValue = value;
  return SQL_SUCCESS;
}

SQLRETURN PassDriverAndDataSourceStringInfoToUser(InfoRequest& request,
                                                  const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  std::string value;
  switch (request.infoType) {
    case SQL_DATA_SOURCE_NAME:
      value = settings.GetValue("DSN");
      break;
    case SQL_DATABASE_NAME:
      value = settings.GetValue("Catalog");
      break;
    case SQL_DBMS_VER: {
      value = "00.00.0000";
      // The digit after the prefix of a verified connection's engine-version text; before the
      // verification, or for a text of another form, the major version stays 0.
      const std::string engine = settings.GetConnectionCheckText();
      const size_t at = EngineVersionPrefix.size();
      if (engine.size() > at && engine[at] >= '0' && engine[at] <= '9') value[1] = engine[at];
      break;
    }
    case SQL_DRIVER_NAME:
      value = kInfoDriverName;
      break;
    case SQL_DRIVER_VER:
      value = kInfoDriverVersion;
      break;
    case SQL_SERVER_NAME:
    case SQL_DBMS_NAME:
      value = kInfoServerName;
      break;
    case SQL_SEARCH_PATTERN_ESCAPE:
      value = kInfoSearchPatternEscape;
      break;
    case SQL_IDENTIFIER_QUOTE_CHAR:
      value = kInfoIdentifierQuoteChar;
      break;
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS:
    case SQL_COLUMN_ALIAS:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_CATALOG_NAME:
      value = kInfoYes;
      break;
    case SQL_ROW_UPDATES:
    case SQL_PROCEDURES:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_INTEGRITY:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_DESCRIBE_PARAMETER:
      value = kInfoNo;
      break;
    case SQL_SCHEMA_TERM:
      value = kInfoSchemaTerm;
      break;
    case SQL_CATALOG_TERM:
      value = kInfoCatalogTerm;
      break;
    case SQL_TABLE_TERM:
      value = kInfoTableTerm;
      break;
    case SQL_CATALOG_NAME_SEPARATOR:
      value = kInfoCatalogNameSeparator;
      break;
    case SQL_PROCEDURE_TERM:
    case SQL_USER_NAME:
    case SQL_KEYWORDS:
    case SQL_SPECIAL_CHARACTERS:
      value = EmptyText;
      break;
    case SQL_DRIVER_ODBC_VER:
      value = kInfoDriverOdbcVersion;
      break;
    case SQL_COLLATION_SEQ:
      value = kInfoCollationSequence;
      break;
    // SQL_ODBC_VER is the driver manager's own answer.
    default:
      ThrowInvalidInfoType("Unknown string information type:", request.infoType);
  }
  request.infoValue = std::move(value);
  return SQL_SUCCESS;
}

SQLRETURN PassDriverAndDataSourceIntInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  SQLINTEGER value = 0;
  switch (request.infoType) {
    case SQL_FETCH_DIRECTION:
      value = SQL_FD_FETCH_NEXT;
      break;
    case SQL_SCROLL_CONCURRENCY:
      value = SQL_SCCO_READ_ONLY;
      break;
    case SQL_LOCK_TYPES:
      value = SQL_LCK_EXCLUSIVE;
      break;
    case SQL_POSITIONED_STATEMENTS:
      value = 0;
      break;
    case SQL_STATIC_SENSITIVITY:
      value = SQL_SS_ADDITIONS | SQL_SS_DELETIONS;
      break;
    default:
      ThrowInvalidInfoType("Unknown integer information type:", request.infoType);
  }
  request.infoValue = value;
  return SQL_SUCCESS;
}

SQLRETURN PassDriverAndDataSourceSmallintInfoToUser(InfoRequest& request) {
  LOG_MSG("Log enter.");
  SQLSMALLINT value = 0;
  switch (request.infoType) {
    case SQL_ODBC_API_CONFORMANCE:
      value = SQL_OAC_LEVEL2;
      break;
    case SQL_ODBC_SQL_CONFORMANCE:
      value = SQL_OSC_CORE;
      break;
    default:
      ThrowInvalidInfoType("Unknown smallint information type:", request.infoType);
  }
  request.infoValue = value;
  return SQL_SUCCESS;
}
