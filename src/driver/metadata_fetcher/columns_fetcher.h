#pragma once
// SQLColumns: one row per column whose catalog, schema, table and name match the call's patterns,
// grouped by catalog, schema and table in the service's order, each table's columns in table
// order with their positions in the table.

#include <cstdint>
#include <memory>
#include <string>

#include "driver/metadata_fetcher/metadata_fetcher.h"

class ColumnsFetcher : public MetadataFetcher {
 public:
  ColumnsFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                 const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;
  // Writes the column's cells into the row (catalog, schema and table are already in it) and
  // appends a copy.
  void InitializeColumns(MetadataRow& row, const std::string& name, const std::string& typeText,
                         int32_t position);
};

std::unique_ptr<ResultSetFetcherBase> BuildColumnsFetcher(QuarloClient& client,
                                                          ConnectionSettings& settings,
                                                          QueryContext& context,
                                                          const MetadataSearchPatterns& patterns);
