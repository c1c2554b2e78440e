/*
 * Builds the SQLColumns result by walking catalogs, schemas, tables and columns, testing each name
 * against its pattern before going a level deeper. One row is reused for the whole walk: the outer
 * loops fill its catalog, schema and table cells, and InitializeColumns fills the rest and appends
 * it. A column's type text is first mapped to an SQL type and sizes, with a text fallback when
 * that throws, and then adjusted for wide strings and ODBC 2 codes. Building happens in the
 * constructor, so a new fetcher already has its rows.
 */
#include "driver/metadata_fetcher/columns_fetcher.h"

#include <sqlext.h>

#include <exception>
#include <memory>
#include <string>
#include <tuple>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/service/db_client.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

namespace {

// Cell positions within a row, in the order of the ODBC 3 list in ColumnsLayouts; the two must
// change together. The ODBC 2 list has twelve columns, so it ends at kRemarks (position 11).
enum Cell : size_t {
  kTableCat,
  kTableSchem,
  kTableName,
  kColumnName,
  kDataType,
  kTypeName,
  kColumnSize,
  kBufferLength,
  kDecimalDigits,
  kNumPrecRadix,
  kNullable,
  kRemarks,
  kColumnDef,
  kSqlDataType,
  kSqlDatetimeSub,
  kCharOctetLength,
  kOrdinalPosition,
  kIsNullable,
};

struct ColumnAttributes {
  SQLSMALLINT sqlType = SQL_VARCHAR;
  int32_t length = 0;
  int32_t scale = 0;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
};

// The order of the steps matters: GetPrecisionAndScale yields the length that both size
// calculations below take as input. May throw for a type or text it cannot handle, which
// InitializeColumns catches.
ColumnAttributes AttributesOf(SQLSMALLINT sqlType, const std::string& typeText,
                              int32_t stringLength, int32_t complexLength) {
  ColumnAttributes attributes;
  attributes.sqlType = sqlType;
  std::tie(attributes.length, attributes.scale) =
      GetPrecisionAndScale(sqlType, typeText, stringLength, complexLength);
  attributes.columnSize = GetColumnSize(sqlType, typeText, attributes.length, complexLength);
  attributes.bufferLength = GetOctetLength(sqlType, typeText, attributes.length, complexLength);
  return attributes;
}

}  // namespace

ColumnsFetcher::ColumnsFetcher(QuarloClient& client, ConnectionSettings& settings,
                               QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  // Called from this constructor's body because a virtual call made while the base is still being
  // constructed would not reach the overrides of this class.
  Build();
}

void ColumnsFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  MetadataRow row = MakeTemplateRow(ColumnsLayouts());
  for (const auto& [catalog, catalogType] : client_.RetrieveCatalogs()) {
    // Skipping here saves the schema, table and column requests for a catalog that cannot match.
    if (!patterns_.catalogPattern.Matches(catalog)) continue;
    SetCellValue(row[kTableCat], catalog);
    for (const std::string& schema : client_.RetrieveSchemas(catalog)) {
      if (!patterns_.schemaPattern.Matches(schema)) continue;
      SetCellValue(row[kTableSchem], schema);
      const TableList tables =
          client_.RetrieveTables(catalog, catalogType, schema, patterns_.tableListingPattern, true);
      for (const TableInfo& table : tables) {
        // The service call was given tableListingPattern; tablePattern is what finally decides
        // whether a table is listed.
        if (!patterns_.tablePattern.Matches(table.tableName)) continue;
        SetCellValue(row[kTableName], table.tableName);
        // Tables listed by the table-listing statement come without their columns.
        const ColumnList columns = table.columns.empty()
                                       ? client_.RetrieveColumns(catalog, schema, table.tableName)
                                       : table.columns;
        // The position counts every column of the table, matching or not.
        int32_t position = 0;
        for (const auto& [name, typeText] : columns) {
          // Counted before the pattern test: if only the third column of a table matches, its
          // ORDINAL_POSITION is still 3.
          ++position;
          if (patterns_.columnPattern.Matches(name))
            InitializeColumns(row, name, typeText, position);
        }
      }
    }
  }
}

void ColumnsFetcher::InitializeColumns(MetadataRow& row, const std::string& name,
                                       const std::string& typeText, int32_t position) {
  LOG_MSG("Name:", name, "Type:", typeText, "Index:", position);
  std::string typeName = GetBaseTypeName(typeText);
  // Done before the type is mapped, so the lookup and the TYPE_NAME cell both use the integer
  // spelling.
  if (typeName == kQuarloTypeInt) typeName = std::string(kQuarloTypeInteger);
  const int32_t complexLength = settings_.GetAsInteger("ComplexTypeColumnLength");
  const int32_t stringLength = settings_.GetAsInteger("StringColumnLength");
  ColumnAttributes attributes;
  try {
    // The mapping and the size calculations both run inside the try, so a failure in either leads
    // to the same fallback.
    attributes =
        AttributesOf(MapQuarloTypeToSqlType(typeName), typeText, stringLength, complexLength);
  } catch (const std::exception& error) {
    // A type the driver does not know, or a type text it cannot read, would otherwise fail the
    // whole call: the column is listed as text of the service's unknown type, as its values
    // arrive.
    LOG_ERROR("Column", name, "of type", typeText, "is listed as text:", error.what());
    // Only the attributes fall back. typeName is left alone, so TYPE_NAME still shows the
    // service's own name beside a text DATA_TYPE.
    attributes =
        AttributesOf(SQL_VARCHAR, std::string(kQuarloTypeUnknown), stringLength, complexLength);
  }
  SQLSMALLINT sqlType = attributes.sqlType;
  // Listed as a result column of the type is described; its octet length is the same, four
  // bytes a character in either encoding.
  if (settings_.GetValue("UseWCharForStringTypes") == "1") {
    if (const sql_types::SqlTypeRow* row = sql_types::FindSqlType(sqlType)) sqlType = row->wideType;
  }
  // Taken after the widening above, so SQL_DATA_TYPE and the datetime subcode describe the same
  // type as DATA_TYPE.
  const SQLSMALLINT datetimeType = sql_types::VerboseSqlType(sqlType);

  // Every cell from here to IS_NULLABLE is written again for each column, because the row still
  // holds the values of the previous one.
  SetCellValue(row[kColumnName], name);
  // An ODBC 2 application knows the datetime types by their old codes; the cells it cannot
  // see keep the ODBC 3 values.
  SetCellValue(row[kDataType], IsOdbc2() ? sql_types::Odbc2SqlType(sqlType) : sqlType);
  SetCellValue(row[kTypeName], typeName);
  SetCellValue(row[kColumnSize], attributes.columnSize);
  SetCellValue(row[kBufferLength], attributes.bufferLength);
  SetDecimalDigits(row[kDecimalDigits], sqlType, attributes.scale);
  SetNumPrecRadix(row[kNumPrecRadix], sqlType);
  // The column list carries just names and types, so each column is reported as nullable;
  // IS_NULLABLE below must say the same.
  SetCellValue(row[kNullable], SQL_NULLABLE);
  SetCellValue(row[kRemarks], "");
  SetCellNull(row[kColumnDef]);
  SetCellValue(row[kSqlDataType], datetimeType);
  SetDatetimeSubcode(row[kSqlDatetimeSub], sqlType, datetimeType);
  SetCharOctetLength(row[kCharOctetLength], sqlType, attributes.bufferLength);
  SetCellValue(row[kOrdinalPosition], position);
  SetCellValue(row[kIsNullable], "YES");
  AppendRow(row);
}

void ColumnsFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeMetadata(ColumnsLayouts());
}

// Hands the fetcher out through its base type; its rows are complete on return, and an exception
// thrown while building them reaches the caller.
std::unique_ptr<ResultSetFetcherBase> BuildColumnsFetcher(QuarloClient& client,
                                                          ConnectionSettings& settings,
                                                          QueryContext& context,
                                                          const MetadataSearchPatterns& patterns) {
  return std::make_unique<ColumnsFetcher>(client, settings, context, patterns);
}
