/*
 * Fills a SQLTables result from a constant list of table types, one row each, with the
 * connection's client left unused.
 */
#include "driver/metadata_fetcher/table_types_fetcher.h"

#include <array>
#include <string_view>

#include "driver/common/driver_constants.h"
#include "driver/zyl_logger.h"

namespace {
constexpr size_t kTableType = 3;
// The rows come out in this order, and the array's size has to follow when a type is added.
constexpr std::array<std::string_view, 6> kTableTypes = {
    kTableTypeExternalTable, kTableTypeManagedTable, kTableTypeSystemTable,
    kTableTypeTable,         kTableTypeView,         kTableTypeVirtualView};
}  // namespace

TableTypesFetcher::TableTypesFetcher(QuarloClient& client, ConnectionSettings& settings,
                                     QueryContext& context, const MetadataSearchPatterns& patterns)
    : MetadataFetcher(client, settings, context, patterns) {
  Build();
}

void TableTypesFetcher::PrepareDataSourceResultSet() {
  LOG_MSG("Log enter.");
  MetadataRow row = MakeTemplateRow(TablesLayouts());
  for (std::string_view type : kTableTypes) {
    // Only this cell changes between rows; the others keep their template values.
    SetCellValue(row[kTableType], type);
    AppendRow(row);
  }
}

void TableTypesFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeTablesMetadata();
}
