/*
 * Gives code that builds, compares or reports these texts and codes one shared spelling. The texts
 * are inline constexpr views of string literals, so they exist at compile time, last for the whole
 * run and may be used by other static initializers. The sets, the map and the vector are only
 * declared here and are filled at run time by driver_constants.cpp, so a static initializer in
 * another source file must not read them: it may run first. The service type names double as keys
 * of the type map, so changing one changes what the map finds.
 */
#pragma once

// Constants shared across the driver: catalog column names, type names, table types, the fixed
// texts of SQLGetInfo, diagnostic origins, the info-type sets and the descriptor fields that
// each descriptor accessor refuses. All are built before the first ODBC call and never change.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/common/driver_version.h"

// Names of the columns of the catalog result sets, ODBC 3 and ODBC 2 spellings.
inline constexpr std::string_view kColumnAscOrDesc = "ASC_OR_DESC";
// The ODBC 2 name of AUTO_UNIQUE_VALUE in the SQLGetTypeInfo result.
inline constexpr std::string_view kColumnAutoIncrement = "AUTO_INCREMENT";
inline constexpr std::string_view kColumnAutoUniqueValue = "AUTO_UNIQUE_VALUE";
// Bytes needed to transfer the value, unlike COLUMN_SIZE, which counts digits or characters: an
// SQL_INTEGER column has size 10 and buffer length 4.
inline constexpr std::string_view kColumnBufferLength = "BUFFER_LENGTH";
inline constexpr std::string_view kColumnCardinality = "CARDINALITY";
inline constexpr std::string_view kColumnCaseSensitive = "CASE_SENSITIVE";
// The most bytes a character or binary column can hold; it differs from the size in characters
// when a character takes several bytes.
inline constexpr std::string_view kColumnCharOctetLength = "CHAR_OCTET_LENGTH";
// The ODBC 2 name of ASC_OR_DESC in the SQLStatistics result.
inline constexpr std::string_view kColumnCollation = "COLLATION";
inline constexpr std::string_view kColumnColumnDef = "COLUMN_DEF";
inline constexpr std::string_view kColumnColumnName = "COLUMN_NAME";
// Called PRECISION under ODBC 2.
inline constexpr std::string_view kColumnColumnSize = "COLUMN_SIZE";
inline constexpr std::string_view kColumnColumnType = "COLUMN_TYPE";
inline constexpr std::string_view kColumnCreateParams = "CREATE_PARAMS";
// Holds the concise type code, so for a date it is SQL_TYPE_DATE (91), where SQL_DATA_TYPE holds
// SQL_DATETIME (9) and SQL_DATETIME_SUB holds SQL_CODE_DATE (1).
inline constexpr std::string_view kColumnDataType = "DATA_TYPE";
// Called SCALE under ODBC 2.
inline constexpr std::string_view kColumnDecimalDigits = "DECIMAL_DIGITS";
inline constexpr std::string_view kColumnDeferrability = "DEFERRABILITY";
inline constexpr std::string_view kColumnDeleteRule = "DELETE_RULE";
inline constexpr std::string_view kColumnFilterCondition = "FILTER_CONDITION";
// Called MONEY under ODBC 2.
inline constexpr std::string_view kColumnFixedPrecScale = "FIXED_PREC_SCALE";
inline constexpr std::string_view kColumnFkcolumnName = "FKCOLUMN_NAME";
inline constexpr std::string_view kColumnFktableCat = "FKTABLE_CAT";
inline constexpr std::string_view kColumnFktableName = "FKTABLE_NAME";
// The OWNER and QUALIFIER names, here and in the PKTABLE, PROCEDURE and TABLE groups, are the ODBC
// 2 forms of SCHEM and CAT. Both spellings name the same position in the result set, so a result
// uses one or the other.
inline constexpr std::string_view kColumnFktableOwner = "FKTABLE_OWNER";
inline constexpr std::string_view kColumnFktableQualifier = "FKTABLE_QUALIFIER";
inline constexpr std::string_view kColumnFktableSchem = "FKTABLE_SCHEM";
inline constexpr std::string_view kColumnFkName = "FK_NAME";
inline constexpr std::string_view kColumnGrantee = "GRANTEE";
inline constexpr std::string_view kColumnGrantor = "GRANTOR";
inline constexpr std::string_view kColumnIndexName = "INDEX_NAME";
inline constexpr std::string_view kColumnIndexQualifier = "INDEX_QUALIFIER";
inline constexpr std::string_view kColumnIntervalPrecision = "INTERVAL_PRECISION";
inline constexpr std::string_view kColumnIsGrantable = "IS_GRANTABLE";
// A text, "YES" or "NO", while NULLABLE is a numeric code such as SQL_NULLABLE; the two are not
// interchangeable.
inline constexpr std::string_view kColumnIsNullable = "IS_NULLABLE";
// Counts from 1 within a key, so the columns of a key made of several can be put back in order.
inline constexpr std::string_view kColumnKeySeq = "KEY_SEQ";
// The ODBC 2 name of BUFFER_LENGTH.
inline constexpr std::string_view kColumnLength = "LENGTH";
inline constexpr std::string_view kColumnLiteralPrefix = "LITERAL_PREFIX";
inline constexpr std::string_view kColumnLiteralSuffix = "LITERAL_SUFFIX";
inline constexpr std::string_view kColumnLocalTypeName = "LOCAL_TYPE_NAME";
inline constexpr std::string_view kColumnMaximumScale = "MAXIMUM_SCALE";
inline constexpr std::string_view kColumnMinimumScale = "MINIMUM_SCALE";
inline constexpr std::string_view kColumnMoney = "MONEY";
// The sense is inverted: true means that the index allows duplicate values.
inline constexpr std::string_view kColumnNonUnique = "NON_UNIQUE";
inline constexpr std::string_view kColumnNullable = "NULLABLE";
inline constexpr std::string_view kColumnNumInputParams = "NUM_INPUT_PARAMS";
inline constexpr std::string_view kColumnNumOutputParams = "NUM_OUTPUT_PARAMS";
// Tells how to read COLUMN_SIZE for a number: 10 means decimal digits, 2 means bits. ODBC 2 calls
// it RADIX.
inline constexpr std::string_view kColumnNumPrecRadix = "NUM_PREC_RADIX";
inline constexpr std::string_view kColumnNumResultSets = "NUM_RESULT_SETS";
// Takes the place of the ODBC 2 SEQ_IN_INDEX in the SQLStatistics result; in SQLColumns it is the
// column's position in its table, from 1.
inline constexpr std::string_view kColumnOrdinalPosition = "ORDINAL_POSITION";
inline constexpr std::string_view kColumnPages = "PAGES";
inline constexpr std::string_view kColumnPkcolumnName = "PKCOLUMN_NAME";
inline constexpr std::string_view kColumnPktableCat = "PKTABLE_CAT";
inline constexpr std::string_view kColumnPktableName = "PKTABLE_NAME";
inline constexpr std::string_view kColumnPktableOwner = "PKTABLE_OWNER";
inline constexpr std::string_view kColumnPktableQualifier = "PKTABLE_QUALIFIER";
inline constexpr std::string_view kColumnPktableSchem = "PKTABLE_SCHEM";
inline constexpr std::string_view kColumnPkName = "PK_NAME";
inline constexpr std::string_view kColumnPrecision = "PRECISION";
inline constexpr std::string_view kColumnPrivilege = "PRIVILEGE";
inline constexpr std::string_view kColumnProcedureCat = "PROCEDURE_CAT";
inline constexpr std::string_view kColumnProcedureName = "PROCEDURE_NAME";
inline constexpr std::string_view kColumnProcedureOwner = "PROCEDURE_OWNER";
inline constexpr std::string_view kColumnProcedureQualifier = "PROCEDURE_QUALIFIER";
inline constexpr std::string_view kColumnProcedureSchem = "PROCEDURE_SCHEM";
inline constexpr std::string_view kColumnProcedureType = "PROCEDURE_TYPE";
inline constexpr std::string_view kColumnPseudoColumn = "PSEUDO_COLUMN";
inline constexpr std::string_view kColumnRadix = "RADIX";
inline constexpr std::string_view kColumnRemarks = "REMARKS";
inline constexpr std::string_view kColumnScale = "SCALE";
inline constexpr std::string_view kColumnScope = "SCOPE";
inline constexpr std::string_view kColumnSearchable = "SEARCHABLE";
inline constexpr std::string_view kColumnSeqInIndex = "SEQ_IN_INDEX";
// The verbose type code. It differs from DATA_TYPE only for datetime and interval types, whose
// exact kind is then given by SQL_DATETIME_SUB.
inline constexpr std::string_view kColumnSqlDataType = "SQL_DATA_TYPE";
inline constexpr std::string_view kColumnSqlDatetimeSub = "SQL_DATETIME_SUB";
inline constexpr std::string_view kColumnTableCat = "TABLE_CAT";
inline constexpr std::string_view kColumnTableName = "TABLE_NAME";
inline constexpr std::string_view kColumnTableOwner = "TABLE_OWNER";
inline constexpr std::string_view kColumnTableQualifier = "TABLE_QUALIFIER";
inline constexpr std::string_view kColumnTableSchem = "TABLE_SCHEM";
inline constexpr std::string_view kColumnTableType = "TABLE_TYPE";
// The kind of index or statistics row in SQLStatistics, not a data type; that one is DATA_TYPE or
// TYPE_NAME.
inline constexpr std::string_view kColumnType = "TYPE";
inline constexpr std::string_view kColumnTypeName = "TYPE_NAME";
inline constexpr std::string_view kColumnUnsignedAttribute = "UNSIGNED_ATTRIBUTE";
inline constexpr std::string_view kColumnUpdateRule = "UPDATE_RULE";

// Type names of the service, lower case as it reports them.
inline constexpr std::string_view kQuarloTypeArray = "array";
inline constexpr std::string_view kQuarloTypeBigint = "bigint";
inline constexpr std::string_view kQuarloTypeBinary = "binary";
// Has the code SQL_BIT, so its ODBC counterpart below is "BIT".
inline constexpr std::string_view kQuarloTypeBoolean = "boolean";
inline constexpr std::string_view kQuarloTypeChar = "char";
inline constexpr std::string_view kQuarloTypeDate = "date";
inline constexpr std::string_view kQuarloTypeDecimal = "decimal";
inline constexpr std::string_view kQuarloTypeDouble = "double";
// Maps to SQL_REAL, not SQL_FLOAT, which in ODBC is a double-precision type.
inline constexpr std::string_view kQuarloTypeFloat = "float";
// Also the opening letters of "integer" and "interval year", so type names have to be compared
// whole, not by prefix.
inline constexpr std::string_view kQuarloTypeInt = "int";
inline constexpr std::string_view kQuarloTypeInteger = "integer";
// The six interval names with a single field have no entry in QuarloTypeToSqlTypeMap, so looking
// one up finds nothing; only the two "to" forms below are keys.
inline constexpr std::string_view kQuarloTypeIntervalYear = "interval year";
inline constexpr std::string_view kQuarloTypeIntervalMonth = "interval month";
inline constexpr std::string_view kQuarloTypeIntervalDay = "interval day";
inline constexpr std::string_view kQuarloTypeIntervalHour = "interval hour";
inline constexpr std::string_view kQuarloTypeIntervalMinute = "interval minute";
inline constexpr std::string_view kQuarloTypeIntervalSecond = "interval second";
inline constexpr std::string_view kQuarloTypeIntervalYearToMonth = "interval year to month";
inline constexpr std::string_view kQuarloTypeIntervalDayToSecond = "interval day to second";
inline constexpr std::string_view kQuarloTypeMap = "map";
inline constexpr std::string_view kQuarloTypeReal = "real";
// Maps to SQL_VARCHAR like array, map and struct, but is left out of VarcharTypeNames.
inline constexpr std::string_view kQuarloTypeRow = "row";
inline constexpr std::string_view kQuarloTypeSmallint = "smallint";
inline constexpr std::string_view kQuarloTypeString = "string";
inline constexpr std::string_view kQuarloTypeStruct = "struct";
inline constexpr std::string_view kQuarloTypeTime = "time";
// A zoned type is text to the driver (SQL_VARCHAR), while plain "time" is SQL_TYPE_TIME. The full
// name must reach the lookup: cut after its first word, it would find the wrong code.
inline constexpr std::string_view kQuarloTypeTimeWithTimeZone = "time with time zone";
inline constexpr std::string_view kQuarloTypeTimestamp = "timestamp";
inline constexpr std::string_view kQuarloTypeTimestampWithTimeZone = "timestamp with time zone";
inline constexpr std::string_view kQuarloTypeTinyint = "tinyint";
inline constexpr std::string_view kQuarloTypeUnknown = "unknown";
inline constexpr std::string_view kQuarloTypeVarbinary = "varbinary";
inline constexpr std::string_view kQuarloTypeVarchar = "varchar";

// ODBC type names, upper case.
inline constexpr std::string_view kSqlTypeNameBigint = "BIGINT";
// These differ from the service names in case even where the word is the same, so "BINARY" is not
// a key of QuarloTypeToSqlTypeMap although "binary" is.
inline constexpr std::string_view kSqlTypeNameBinary = "BINARY";
inline constexpr std::string_view kSqlTypeNameBit = "BIT";
inline constexpr std::string_view kSqlTypeNameChar = "CHAR";
inline constexpr std::string_view kSqlTypeNameDate = "DATE";
inline constexpr std::string_view kSqlTypeNameDecimal = "DECIMAL";
inline constexpr std::string_view kSqlTypeNameDouble = "DOUBLE";
// No service name maps to SQL_FLOAT: "float" and "real" both give SQL_REAL, and "double" gives
// SQL_DOUBLE.
inline constexpr std::string_view kSqlTypeNameFloat = "FLOAT";
inline constexpr std::string_view kSqlTypeNameGuid = "GUID";
inline constexpr std::string_view kSqlTypeNameInteger = "INTEGER";
inline constexpr std::string_view kSqlTypeNameLongvarchar = "LONGVARCHAR";
inline constexpr std::string_view kSqlTypeNameNumeric = "NUMERIC";
inline constexpr std::string_view kSqlTypeNameReal = "REAL";
inline constexpr std::string_view kSqlTypeNameSmallint = "SMALLINT";
inline constexpr std::string_view kSqlTypeNameTime = "TIME";
inline constexpr std::string_view kSqlTypeNameTimestamp = "TIMESTAMP";
inline constexpr std::string_view kSqlTypeNameTinyint = "TINYINT";
inline constexpr std::string_view kSqlTypeNameUnknown = "UNKNOWN";
inline constexpr std::string_view kSqlTypeNameVarbinary = "VARBINARY";
inline constexpr std::string_view kSqlTypeNameVarchar = "VARCHAR";
// The W names are ODBC's wide-character types. The type map yields none of them: service text
// comes out as SQL_CHAR or SQL_VARCHAR.
inline constexpr std::string_view kSqlTypeNameWchar = "WCHAR";
inline constexpr std::string_view kSqlTypeNameWlongvarchar = "WLONGVARCHAR";
inline constexpr std::string_view kSqlTypeNameWvarchar = "WVARCHAR";

// Table types listed by SQLTables; "TABLE" is also the type written into every table row.
inline constexpr std::string_view kTableTypeTable = "TABLE";
inline constexpr std::string_view kTableTypeView = "VIEW";
// Spelled with a space, unlike the three names below with an underscore; an exact comparison
// depends on it.
inline constexpr std::string_view kTableTypeSystemTable = "SYSTEM TABLE";
inline constexpr std::string_view kTableTypeExternalTable = "EXTERNAL_TABLE";
inline constexpr std::string_view kTableTypeManagedTable = "MANAGED_TABLE";
inline constexpr std::string_view kTableTypeVirtualView = "VIRTUAL_VIEW";

// The type of a data catalog whose tables are listed by query.
inline constexpr std::string_view kCatalogTypeRunlet = "RUNLET";

// Literal texts of type attributes.
inline constexpr std::string_view CharLiteralPrefix = "'";
// Same text as the prefix, but a separate constant, because ODBC reports the opening and closing
// marks of a literal in two columns.
inline constexpr std::string_view CharLiteralSuffix = "'";
inline constexpr std::string_view BinaryLiteralPrefix = "0x'";
// Names the value that a user writes in brackets after the type, as the 20 in varchar(20).
inline constexpr std::string_view LengthCreateParams = "length";
inline constexpr std::string_view EmptyText = "";

// Fixed texts of SQLGetInfo.
inline constexpr std::string_view kInfoCatalogNameSeparator = ".";
// One backslash once compiled. In a catalog pattern it makes the next character literal, so
// my\_table matches only an underscore at that place, where a bare underscore would match any
// character.
inline constexpr std::string_view kInfoSearchPatternEscape = "\\";
// The mark reported to applications for ordinary SQL. The table-listing statement of
// catalog_data_calls.h quotes with back quotes instead, so this constant does not fit there.
inline constexpr std::string_view kInfoIdentifierQuoteChar = "\"";
// ODBC's yes-or-no information types are character strings, so they are answered with this text
// and not with a number.
inline constexpr std::string_view kInfoYes = "Y";
inline constexpr std::string_view kInfoNo = "N";
// ODBC fixes the form as two digits, a dot and two digits, so the leading and trailing zeros must
// stay.
inline constexpr std::string_view kInfoDriverOdbcVersion = "03.80";
inline constexpr std::string_view kInfoCatalogTerm = "catalog";
inline constexpr std::string_view kInfoSchemaTerm = "schema";
inline constexpr std::string_view kInfoTableTerm = "table";
inline constexpr std::string_view kInfoCollationSequence = "UTF-8_BINARY";
inline constexpr std::string_view kInfoDriverName = "Veltro Quarlo ODBC Driver";
// Server and DBMS name; diagnostics report it as the server and connection name too.
inline constexpr std::string_view kInfoServerName = "Veltro Quarlo";
// Its length locates the version digit in the engine-version text of a verified connection.
inline constexpr std::string_view EngineVersionPrefix = "Quarlo engine version ";

// Origins of diagnostic records.
inline constexpr std::string_view kDiagOriginIso9075 = "ISO 9075";
// ODBC diagnostics name an origin for the class and for the subclass of an SQLSTATE; this one
// marks the values that ODBC adds to those of ISO 9075.
inline constexpr std::string_view kDiagOriginOdbc3 = "ODBC 3.0";

// SQLGetInfo information types by the kind of value ODBC prescribes; pairwise disjoint.
extern const std::unordered_set<int32_t> UIntInfoTypes;
// These answers are 2 bytes wide, against 4 for the integer sets. A code in the wrong set would
// make the driver write the wrong number of bytes into the application's buffer.
extern const std::unordered_set<int32_t> USmallintInfoTypes;
// Only these answers have a length that varies, so the buffer length given by the application
// matters for them.
extern const std::unordered_set<int32_t> StringInfoTypes;
extern const std::unordered_set<int32_t> IntInfoTypes;
extern const std::unordered_set<int32_t> SmallintInfoTypes;

// Descriptor fields that each accessor refuses.
extern const std::unordered_set<int32_t> ArdHeaderGetRefusedFields;
// Holds all of the get-side set and adds SQL_DESC_ALLOC_TYPE; the two IPD header sets differ in
// the same way.
extern const std::unordered_set<int32_t> ArdHeaderSetRefusedFields;
// ARD records have this one set, with no separate get and set forms, so a field added here is not
// tied to one direction.
extern const std::unordered_set<int32_t> ArdRecordRefusedFields;
extern const std::unordered_set<int32_t> IpdHeaderGetRefusedFields;
extern const std::unordered_set<int32_t> IpdHeaderSetRefusedFields;
extern const std::unordered_set<int32_t> IpdRecordGetRefusedFields;
// Neither IPD record set contains the other, so a change to one has to be weighed separately for
// the other.
extern const std::unordered_set<int32_t> IpdRecordSetRefusedFields;
extern const std::unordered_set<int32_t> IrdRecordGetRefusedFields;
// The IRD has a set for reading records and one for writing the header, and no others.
extern const std::unordered_set<int32_t> IrdHeaderSetRefusedFields;

// The SQL type dictionary: exact service base type name to SQL type code.
extern const std::unordered_map<std::string, int16_t> QuarloTypeToSqlTypeMap;
// The service names SQLGetTypeInfo lists for SQL_VARCHAR, in this order.
extern const std::vector<std::string> VarcharTypeNames;
// SQL types for which SQLGetTypeInfo returns no rows.
extern const std::unordered_set<int16_t> TypeInfoExcludedTypes;
