/*
 * Translates between type texts, SQL type codes and C type codes, mostly through shared tables. A
 * full type text is first cut to its base name, which a map turns into a SQL code; a code finds
 * its names and default C type through its row in the SQL type table. An unmapped value is logged,
 * thrown or both, and only the ODBC name has a placeholder to fall back on. The type predicates
 * need no table, since they compare the full text with fixed words.
 */
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"

#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/common/driver_constants.h"
#include "driver/sql_exception.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

std::string GetBaseTypeName(std::string_view typeText) {
  // '<' first: "struct<a:decimal(10,2)>" is a struct.
  size_t cut = typeText.find('<');
  // With neither bracket present, cut stays npos and substr keeps the whole text, so "bigint"
  // comes back unchanged.
  if (cut == std::string_view::npos) cut = typeText.find('(');
  return std::string(typeText.substr(0, cut));
}

SQLSMALLINT MapQuarloTypeToSqlType(const std::string& baseTypeName) {
  auto it = QuarloTypeToSqlTypeMap.find(baseTypeName);
  if (it != QuarloTypeToSqlTypeMap.end()) return it->second;
  LOG_MSG("Unknown Quarlo data type:", baseTypeName);
  THROW_SQL_EXCEPTION("Invalid data type", "HY000");
}

namespace {

// The texts of the rows' names, made once, since callers keep references to them.
const std::string* NameTexts(bool service) {
  // Built on the first call and deliberately not freed, so references handed out stay valid even
  // while other statics are destroyed at exit.
  static const auto* const texts = [] {
    const sql_types::SqlTypeRows rows = sql_types::AllSqlTypes();
    auto* made = new std::vector<std::string>();
    for (const sql_types::SqlTypeRow* row = rows.begin; row != rows.end; ++row) {
      made->emplace_back(row->odbcName);
      made->emplace_back(row->serviceName);
    }
    return made;
  }();
  // Names lie in pairs, ODBC name first. Starting one element later and stepping by two reads the
  // service names: row 3 has its service name at 1 + 2 * 3 = 7.
  return texts->data() + (service ? 1 : 0);
}

const std::string* RowName(SQLSMALLINT sqlType, bool service) {
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(sqlType);
  if (row == nullptr) return nullptr;
  const std::string& name = NameTexts(service)[2 * (row - sql_types::AllSqlTypes().begin)];
  // An empty name counts as none, so callers take the same path as for a missing row.
  return name.empty() ? nullptr : &name;
}

}  // namespace

const std::string& GetSqlTypeName(SQLSMALLINT sqlType) {
  static const std::string kUnknown(kSqlTypeNameUnknown);
  if (const std::string* name = RowName(sqlType, false)) return *name;
  LOG_MSG("Unknown type:", sqlType);
  return kUnknown;
}

const std::string& GetQuarloTypeName(SQLSMALLINT sqlType) {
  if (const std::string* name = RowName(sqlType, true)) return *name;
  throw SqlException("Unknown data type: " + std::to_string(sqlType), "HY000");
}

SQLSMALLINT GetDefaultCTypeFromSqlType(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(sqlType);
  if (row != nullptr && row->defaultCType != 0) return row->defaultCType;
  LOG_MSG("Unknown sql data type:", sqlType);
  throw SqlException("Unknown sql data type!", "HY000");
}

SQLLEN CTypeElementSize(SQLSMALLINT cType, SQLLEN bufferLength) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
      return bufferLength;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return sizeof(SQLINTEGER);
    case SQL_C_FLOAT:
      return sizeof(SQLREAL);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return sizeof(SQLSMALLINT);
    case SQL_C_DOUBLE:
      return sizeof(SQLDOUBLE);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return sizeof(SQLBIGINT);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return sizeof(SQLCHAR);
    case SQL_C_GUID:
      return sizeof(SQLGUID);
    default:
      // The interval codes are consecutive and share one structure, so a range test covers them.
      if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return sizeof(SQL_INTERVAL_STRUCT);
      }
      return -1;
  }
}

namespace {
bool BeginsWith(std::string_view text, std::string_view word) {
  // substr stops at the end of the text, so a text shorter than the word simply compares unequal.
  return text.substr(0, word.size()) == word;
}
}  // namespace

bool IsCharType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeChar); }
bool IsVarcharType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeVarchar); }
bool IsStringType(std::string_view typeText) { return BeginsWith(typeText, kQuarloTypeString); }

bool IsComplexType(std::string_view typeText) {
  for (std::string_view word :
       {kQuarloTypeArray, kQuarloTypeMap, kQuarloTypeRow, kQuarloTypeStruct}) {
    if (typeText.find(word) != std::string_view::npos) return true;
  }
  return false;
}
