/*
 * Fills a SQLTables result with one row per schema of the catalog in the Catalog setting, reusing
 * a single template row.
 */
#include "driver/metadata_fetcher/schema_fetcher.h"

#include "driver/connection_settings.h"
#include "driver/service/db_client.h"
#include "driver/zyl_logger.h"

namespace {
constexpr size_t kTableSchem = 1;
}

SchemaFetcher::SchemaFetcher(QuarloClient& client, ConnectionSettings& settings,
                             QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  // Runs in this constructor's body, when the overrides below are in force; a virtual call made
  // from the base constructor would not reach them.
  Build();
}

// Only the current catalog's schemas; TABLE_CAT stays NULL.
void SchemaFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  MetadataRow row = MakeTemplateRow(TablesLayouts());
  for (const std::string& schema : client_.RetrieveSchemas(settings_.GetValue("Catalog"))) {
    SetCellValue(row[kTableSchem], schema);
    AppendRow(row);
  }
}

void SchemaFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeTablesMetadata();
}
