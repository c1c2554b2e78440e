#include "driver/metadata_fetcher/tables_fetcher.h"

#include <string>

#include "driver/common/driver_constants.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/service/db_client.h"
#include "driver/zyl_logger.h"

namespace {
enum Cell : size_t { kTableCat, kTableSchem, kTableName, kTableType, kRemarks };
}

TablesFetcher::TablesFetcher(QuarloClient& client, ConnectionSettings& settings,
                             QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  Build();
}

void TablesFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  // Every table is reported as "TABLE": a type list without it needs no service call at all.
  if (!patterns_.tableTypePattern.Matches(kTableTypeTable)) return;
  MetadataRow row = MakeTemplateRow(TablesLayouts());
  SetCellValue(row[kTableType], kTableTypeTable);
  SetCellValue(row[kRemarks], "");
  for (const auto& [catalog, catalogType] : client_.RetrieveCatalogs()) {
    if (!patterns_.catalogPattern.Matches(catalog)) continue;
    SetCellValue(row[kTableCat], catalog);
    for (const std::string& schema : client_.RetrieveSchemas(catalog)) {
      if (!patterns_.schemaPattern.Matches(schema)) continue;
      SetCellValue(row[kTableSchem], schema);
      // The listing statement narrows by its own wildcard syntax, never by expression text;
      // every name still passes the table matcher below.
      const TableList tables = client_.RetrieveTables(catalog, catalogType, schema,
                                                      patterns_.tableListingPattern, false);
      for (const TableInfo& table : tables) {
        if (!patterns_.tablePattern.Matches(table.tableName)) continue;
        SetCellValue(row[kTableName], table.tableName);
        AppendRow(row);
      }
    }
  }
}

void TablesFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeTablesMetadata();
}
