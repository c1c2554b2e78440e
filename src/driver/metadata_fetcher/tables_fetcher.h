#pragma once
// SQLTables listing the tables whose catalog, schema, name and type match the call's patterns,
// grouped by catalog and schema in the service's order.

#include "driver/metadata_fetcher/metadata_fetcher.h"

class TablesFetcher : public MetadataFetcher {
 public:
  TablesFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;
};
