#include "driver/metadata_fetcher/type_info_fetcher.h"

#include <sqlext.h>

#include <array>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

namespace {

// The rows of SQL_ALL_TYPES come in this order, not sorted by code.
constexpr std::array<SQLSMALLINT, 17> kTypeList = {
    SQL_BIT,       SQL_TINYINT, SQL_SMALLINT,  SQL_INTEGER, SQL_BIGINT,         SQL_REAL,
    SQL_DOUBLE,    SQL_DECIMAL, SQL_TYPE_DATE, SQL_DATE,    SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP,
    SQL_VARBINARY, SQL_CHAR,    SQL_WCHAR,     SQL_VARCHAR, SQL_WVARCHAR};

// Cell positions in the ODBC 3 layout.
enum Cell : size_t {
  kTypeName,
  kDataType,
  kColumnSize,
  kLiteralPrefix,
  kLiteralSuffix,
  kCreateParams,
  kNullable,
  kCaseSensitive,
  kSearchable,
  kUnsignedAttribute,
  kFixedPrecScale,
  kAutoUniqueValue,
  kLocalTypeName,
  kMinimumScale,
  kMaximumScale,
  kSqlDataType,
  kSqlDatetimeSub,
  kNumPrecRadix,
  kIntervalPrecision,
};

// Whether the service has a row for a type: a type it has no name for, or no size of, answers
// with an empty result.
bool HasTypeInfoRows(SQLSMALLINT sqlType) {
  if (TypeInfoExcludedTypes.count(sqlType) != 0) return false;
  if (sqlType == SQL_VARCHAR || sqlType == SQL_WVARCHAR) return true;
  const sql_types::SqlTypeRow* row = sql_types::FindSqlType(sqlType);
  return row != nullptr && !row->serviceName.empty() &&
         row->typeInfoColumnSize.rule != sql_types::SizeRule::kRefused;
}

}  // namespace

TypeInfoFetcher::TypeInfoFetcher(QuarloClient& client, ConnectionSettings& settings,
                                 QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  Build();
}

void TypeInfoFetcher::FillDataTypeInformation(MetadataRow& row, SQLSMALLINT sqlType,
                                              const std::string& name) {
  const SQLSMALLINT verboseType = sql_types::VerboseSqlType(sqlType);
  const int32_t stringLength = settings_.GetAsInteger("StringColumnLength");
  const int32_t complexLength = settings_.GetAsInteger("ComplexTypeColumnLength");
  const bool character = sql_types::IsCharacterSqlType(sqlType);

  SetCellValue(row[kTypeName], name);
  SetCellValue(row[kDataType], IsOdbc2() ? sql_types::Odbc2SqlType(sqlType) : sqlType);
  SetCellValue(row[kColumnSize], GetTypeInfoColumnSize(sqlType, name, stringLength, complexLength));
  SetLiteralPrefix(row[kLiteralPrefix], sqlType);
  SetLiteralSuffix(row[kLiteralSuffix], sqlType);
  SetCreateParams(row[kCreateParams], sqlType);
  SetCellValue(row[kNullable], SQL_NULLABLE);
  SetCellValue(row[kCaseSensitive], character ? SQL_TRUE : SQL_FALSE);
  SetCellValue(row[kSearchable], character ? SQL_SEARCHABLE : SQL_PRED_BASIC);
  SetUnsignedAttribute(row[kUnsignedAttribute], sqlType);
  SetCellValue(row[kFixedPrecScale], SQL_FALSE);
  SetCellValue(row[kLocalTypeName], name);
  SetMinimumScale(row[kMinimumScale], sqlType);
  SetMaximumScale(row[kMaximumScale], sqlType);
  SetCellValue(row[kSqlDataType], verboseType);
  SetDatetimeSubcode(row[kSqlDatetimeSub], sqlType, verboseType);
  SetNumPrecRadix(row[kNumPrecRadix], sqlType);
}

// The variable-length character types have one row per service name.
void TypeInfoFetcher::AppendType(MetadataRow& row, SQLSMALLINT sqlType) {
  if (sqlType == SQL_VARCHAR || sqlType == SQL_WVARCHAR) {
    for (const std::string& name : VarcharTypeNames) {
      FillDataTypeInformation(row, sqlType, name);
      AppendRow(row);
    }
    return;
  }
  FillDataTypeInformation(row, sqlType, GetQuarloTypeName(sqlType));
  AppendRow(row);
}

void TypeInfoFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  // An ODBC 2 application names the datetime types by their old codes: SQL_TIME is the time
  // type, which has no row.
  const SQLSMALLINT requested =
      IsOdbc2() ? sql_types::Odbc3SqlType(patterns_.dataType) : patterns_.dataType;
  if (requested != SQL_ALL_TYPES && sql_types::FindSqlType(requested) == nullptr) {
    THROW_SQL_EXCEPTION("Invalid SQL data type", "HY004");
  }
  MetadataRow row = MakeTemplateRow(TypeInfoLayouts());
  if (requested == SQL_ALL_TYPES) {
    for (SQLSMALLINT sqlType : kTypeList) {
      // In the old codes the ODBC 3 date and timestamp rows would repeat the rows of SQL_DATE
      // and SQL_TIMESTAMP, which the list also holds.
      if (IsOdbc2() && sql_types::Odbc2SqlType(sqlType) != sqlType) continue;
      AppendType(row, sqlType);
    }
  } else if (HasTypeInfoRows(requested)) {
    AppendType(row, requested);
  }
}

void TypeInfoFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeMetadata(TypeInfoLayouts());
}
