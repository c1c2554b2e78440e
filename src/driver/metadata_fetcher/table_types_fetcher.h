#pragma once
// SQLTables listing the table types: a fixed list, without a service call.

#include "driver/metadata_fetcher/metadata_fetcher.h"

class TableTypesFetcher : public MetadataFetcher {
 public:
  TableTypesFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                    const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;
};
