#pragma once
// SQLTables listing the schemas of the connection's current catalog, in the service's order.

#include "driver/metadata_fetcher/metadata_fetcher.h"

class SchemaFetcher : public MetadataFetcher {
 public:
  SchemaFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;
};
