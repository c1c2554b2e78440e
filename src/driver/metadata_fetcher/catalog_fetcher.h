#pragma once
// SQLTables listing the catalogs: one row per catalog, in the service's order.

#include "driver/metadata_fetcher/metadata_fetcher.h"

class CatalogFetcher : public MetadataFetcher {
 public:
  CatalogFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                 const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;
};
