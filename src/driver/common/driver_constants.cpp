/*
 * Builds the lookup tables that the header only declares: info types by kind of value, the
 * descriptor fields each accessor refuses, and service type names with their SQL type codes. They
 * are filled once, during static initialization, and nothing can write to them afterwards, so
 * lookups need no lock. The type-name keys are made from the header's constexpr views, which are
 * ready by then in whatever order the program's files are initialized.
 */
#include "driver/common/driver_constants.h"

#include <initializer_list>
#include <utility>

#include <sqlext.h>

namespace {

// Single codes and closed ranges {first, last}.
std::unordered_set<int32_t> Codes(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  std::unordered_set<int32_t> codes;
  for (const auto& [first, last] : ranges) {
    // Both ends count: {48, 72} adds 25 codes and {26, 26} adds one. A pair whose first is above
    // its last adds nothing, and a code given twice is kept once. The last code must stay below
    // INT32_MAX, or ++code would overflow before the loop could end; the highest used here is
    // 10025.
    for (int32_t code = first; code <= last; ++code) codes.insert(code);
  }
  return codes;
}

// Lets a single code stand in the same list as ranges, since a bare number does not convert to a
// pair.
std::pair<int32_t, int32_t> One(int32_t code) { return {code, code}; }

}  // namespace

// A code may go into just one of the five info-type sets. Some numbers, such as 3 and 76, are in
// none of them, so a lookup can miss in all five.
const std::unordered_set<int32_t> UIntInfoTypes = Codes(
    {One(26),    One(44),  {48, 72}, One(74),    One(79),       One(81),  One(82),  One(86),
     One(91),    One(92),  One(95),  One(96),    One(102),      One(104), One(105), One(108),
     One(109),   One(110), One(112), One(115),   {117, 121},    One(123), One(124), {127, 134},
     {136, 170}, One(172), One(173), One(10001), {10021, 10025}});

// The sets interleave closely: 30 to 35 are here while 36 to 42 are strings, so widening a range
// by one can put a code into two sets.
const std::unordered_set<int32_t> USmallintInfoTypes = Codes({One(0),
                                                              One(1),
                                                              One(22),
                                                              One(23),
                                                              One(24),
                                                              One(28),
                                                              {30, 35},
                                                              One(46),
                                                              One(75),
                                                              One(84),
                                                              One(85),
                                                              One(88),
                                                              One(93),
                                                              {97, 101},
                                                              One(106),
                                                              One(107),
                                                              One(114),
                                                              One(116),
                                                              One(10005)});

const std::unordered_set<int32_t> StringInfoTypes = Codes(
    {One(2),  One(6),  One(7),  One(10),  One(11),  One(13),  One(14),       One(16), {17, 21},
     One(25), One(27), One(29), {36, 42}, One(45),  One(47),  One(73),       One(77), One(87),
     One(89), One(90), One(94), One(103), One(111), One(113), {10002, 10004}});

const std::unordered_set<int32_t> IntInfoTypes = {8, 43, 78, 80, 83};

const std::unordered_set<int32_t> SmallintInfoTypes = {9, 15};

// ODBC gives the rows-processed pointer to the implementation descriptors, so an ARD has no such
// field to read or write.
const std::unordered_set<int32_t> ArdHeaderGetRefusedFields = {SQL_DESC_ROWS_PROCESSED_PTR};

// The allocation type is refused for writing only: it is fixed when the descriptor is allocated,
// but the application may read it.
const std::unordered_set<int32_t> ArdHeaderSetRefusedFields = {SQL_DESC_ROWS_PROCESSED_PTR,
                                                               SQL_DESC_ALLOC_TYPE};

// These describe a result column or a parameter rather than an application buffer.
// SQL_DESC_DATA_PTR, SQL_DESC_INDICATOR_PTR and SQL_DESC_OCTET_LENGTH_PTR must stay out, because
// they are how an application binds a column through its ARD.
const std::unordered_set<int32_t> ArdRecordRefusedFields = {
    SQL_DESC_DISPLAY_SIZE,     SQL_DESC_UNSIGNED,          SQL_DESC_FIXED_PREC_SCALE,
    SQL_DESC_UPDATABLE,        SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,
    SQL_DESC_SEARCHABLE,       SQL_DESC_TYPE_NAME,         SQL_DESC_TABLE_NAME,
    SQL_DESC_SCHEMA_NAME,      SQL_DESC_CATALOG_NAME,      SQL_DESC_LABEL,
    SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_BASE_TABLE_NAME,   SQL_DESC_LITERAL_PREFIX,
    SQL_DESC_LITERAL_SUFFIX,   SQL_DESC_LOCAL_TYPE_NAME,   SQL_DESC_PARAMETER_TYPE,
    SQL_DESC_ROWVER,           SQL_DESC_NULLABLE,          SQL_DESC_NAME,
    SQL_DESC_UNNAMED};

// Array size, bind offset and bind type lay out application buffers, which ODBC keeps in the ARD
// and APD.
const std::unordered_set<int32_t> IpdHeaderGetRefusedFields = {
    SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_OFFSET_PTR, SQL_DESC_BIND_TYPE};

const std::unordered_set<int32_t> IpdHeaderSetRefusedFields = {
    SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_OFFSET_PTR, SQL_DESC_BIND_TYPE, SQL_DESC_ALLOC_TYPE};

// Not a subset of the set-side table: SQL_DESC_DATA_PTR is refused here but not there, since in
// ODBC setting it on an IPD asks for a consistency check and stores no address.
const std::unordered_set<int32_t> IpdRecordGetRefusedFields = {
    SQL_DESC_DISPLAY_SIZE,     SQL_DESC_UPDATABLE,      SQL_DESC_AUTO_UNIQUE_VALUE,
    SQL_DESC_SEARCHABLE,       SQL_DESC_TABLE_NAME,     SQL_DESC_SCHEMA_NAME,
    SQL_DESC_CATALOG_NAME,     SQL_DESC_LABEL,          SQL_DESC_BASE_COLUMN_NAME,
    SQL_DESC_BASE_TABLE_NAME,  SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX,
    SQL_DESC_OCTET_LENGTH_PTR, SQL_DESC_INDICATOR_PTR,  SQL_DESC_DATA_PTR};

// Beyond the fields that cannot be read either, this holds those that follow from the parameter's
// type, such as SQL_DESC_UNSIGNED, SQL_DESC_TYPE_NAME and SQL_DESC_NULLABLE: readable, but not for
// the application to set.
const std::unordered_set<int32_t> IpdRecordSetRefusedFields = {
    SQL_DESC_DISPLAY_SIZE,     SQL_DESC_UNSIGNED,          SQL_DESC_FIXED_PREC_SCALE,
    SQL_DESC_UPDATABLE,        SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,
    SQL_DESC_SEARCHABLE,       SQL_DESC_TYPE_NAME,         SQL_DESC_TABLE_NAME,
    SQL_DESC_SCHEMA_NAME,      SQL_DESC_CATALOG_NAME,      SQL_DESC_LABEL,
    SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_BASE_TABLE_NAME,   SQL_DESC_LITERAL_PREFIX,
    SQL_DESC_LITERAL_SUFFIX,   SQL_DESC_LOCAL_TYPE_NAME,   SQL_DESC_ROWVER,
    SQL_DESC_OCTET_LENGTH_PTR, SQL_DESC_NULLABLE,          SQL_DESC_INDICATOR_PTR};

// An IRD describes result columns, so it has neither a parameter direction nor buffer addresses to
// report.
const std::unordered_set<int32_t> IrdRecordGetRefusedFields = {
    SQL_DESC_PARAMETER_TYPE, SQL_DESC_OCTET_LENGTH_PTR, SQL_DESC_INDICATOR_PTR, SQL_DESC_DATA_PTR};

// SQL_DESC_ARRAY_STATUS_PTR and SQL_DESC_ROWS_PROCESSED_PTR are absent because ODBC lets the
// application set them on an IRD, to receive row statuses and the number of rows fetched.
const std::unordered_set<int32_t> IrdHeaderSetRefusedFields = {
    SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_OFFSET_PTR, SQL_DESC_BIND_TYPE, SQL_DESC_COUNT,
    SQL_DESC_ALLOC_TYPE};

// Keys are bare lower-case names, so "VARCHAR" or "decimal(10,2)" finds nothing until it is
// lowered and cut to its base name. Several names share a code, as "int" and "integer" do, so the
// map cannot be turned round. The keys are wrapped in std::string because a string_view does not
// convert to one implicitly.
const std::unordered_map<std::string, int16_t> QuarloTypeToSqlTypeMap = {
    {std::string(kQuarloTypeBoolean), SQL_BIT},
    {std::string(kQuarloTypeTinyint), SQL_TINYINT},
    {std::string(kQuarloTypeSmallint), SQL_SMALLINT},
    {std::string(kQuarloTypeInteger), SQL_INTEGER},
    {std::string(kQuarloTypeInt), SQL_INTEGER},
    {std::string(kQuarloTypeBigint), SQL_BIGINT},
    // "float" is single precision on the service.
    {std::string(kQuarloTypeFloat), SQL_REAL},
    {std::string(kQuarloTypeReal), SQL_REAL},
    {std::string(kQuarloTypeDouble), SQL_DOUBLE},
    {std::string(kQuarloTypeDecimal), SQL_DECIMAL},
    {std::string(kQuarloTypeDate), SQL_TYPE_DATE},
    {std::string(kQuarloTypeTimestamp), SQL_TYPE_TIMESTAMP},
    {std::string(kQuarloTypeTime), SQL_TYPE_TIME},
    {std::string(kQuarloTypeChar), SQL_CHAR},
    {std::string(kQuarloTypeString), SQL_VARCHAR},
    {std::string(kQuarloTypeVarchar), SQL_VARCHAR},
    // Complex, unknown and zoned values arrive as text.
    {std::string(kQuarloTypeArray), SQL_VARCHAR},
    {std::string(kQuarloTypeMap), SQL_VARCHAR},
    {std::string(kQuarloTypeStruct), SQL_VARCHAR},
    {std::string(kQuarloTypeRow), SQL_VARCHAR},
    {std::string(kQuarloTypeUnknown), SQL_VARCHAR},
    {std::string(kQuarloTypeTimeWithTimeZone), SQL_VARCHAR},
    {std::string(kQuarloTypeTimestampWithTimeZone), SQL_VARCHAR},
    {std::string(kQuarloTypeVarbinary), SQL_VARBINARY},
    {std::string(kQuarloTypeBinary), SQL_BINARY},
    {std::string(kQuarloTypeIntervalYearToMonth), SQL_INTERVAL_YEAR_TO_MONTH},
    {std::string(kQuarloTypeIntervalDayToSecond), SQL_INTERVAL_DAY_TO_SECOND},
};

// Shorter than the list of names mapped to SQL_VARCHAR: row, unknown and the two zoned types have
// that code too but are not listed.
const std::vector<std::string> VarcharTypeNames = {
    std::string(kQuarloTypeVarchar), std::string(kQuarloTypeString), std::string(kQuarloTypeArray),
    std::string(kQuarloTypeMap), std::string(kQuarloTypeStruct)};

// Exclusion here does not mean that a column cannot have the type: "binary" and "time" map to
// SQL_BINARY and SQL_TYPE_TIME above.
const std::unordered_set<int16_t> TypeInfoExcludedTypes = {
    SQL_GUID,        SQL_WLONGVARCHAR, SQL_LONGVARBINARY, SQL_BINARY,
    SQL_LONGVARCHAR, SQL_NUMERIC,      SQL_FLOAT,         SQL_TYPE_TIME};
