#pragma once
// SQLGetTypeInfo: the types the service offers, from fixed lists, with their attributes worked
// out per SQL type. No service call is made.

#include <string>

#include "driver/metadata_fetcher/metadata_fetcher.h"

class TypeInfoFetcher : public MetadataFetcher {
 public:
  TypeInfoFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                  const MetadataSearchPatterns& patterns);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;

  // Writes one type's cells into the row (without appending it).
  void FillDataTypeInformation(MetadataRow& row, SQLSMALLINT sqlType, const std::string& name);
  void AppendType(MetadataRow& row, SQLSMALLINT sqlType);
};
