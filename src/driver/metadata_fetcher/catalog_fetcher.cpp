/*
 * Answers SQLTables' catalog listing by turning each catalog the service returns into one row,
 * whose other cells keep what the template gave them.
 */
#include "driver/metadata_fetcher/catalog_fetcher.h"

#include "driver/service/db_client.h"
#include "driver/zyl_logger.h"

namespace {
constexpr size_t kTableCat = 0;
}

CatalogFetcher::CatalogFetcher(QuarloClient& client, ConnectionSettings& settings,
                               QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  Build();
}

// Every catalog the service lists: SQLTables' catalog form takes no pattern.
void CatalogFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  // One row serves the whole loop: only its catalog cell changes between appends.
  MetadataRow row = MakeTemplateRow(TablesLayouts());
  for (const auto& [name, type] : client_.RetrieveCatalogs()) {
    SetCellValue(row[kTableCat], name);
    AppendRow(row);
  }
}

void CatalogFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeTablesMetadata();
}
