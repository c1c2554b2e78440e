#pragma once
// The catalog functions that the service has nothing to answer for (it has no indexes, keys,
// privileges, special columns or procedures): empty result sets with their full ODBC columns,
// so applications can bind and describe them. Their arguments are not read.

#include "driver/metadata_fetcher/metadata_fetcher.h"

class EmptyMetadataFetcher : public MetadataFetcher {
 protected:
  EmptyMetadataFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                       const MetadataSearchPatterns& patterns, const MetadataLayouts& layouts);

 private:
  void PrepareDataSourceResultSet() override;
  void InitializeDataSourceMetadata() override;

  const MetadataLayouts& layouts_;
};

#define QUARLO_EMPTY_METADATA_FETCHER(Name)                                         \
  class Name : public EmptyMetadataFetcher {                                        \
   public:                                                                          \
    Name(QuarloClient& client, ConnectionSettings& settings, QueryContext& context, \
         const MetadataSearchPatterns& patterns);                                   \
  };

QUARLO_EMPTY_METADATA_FETCHER(StatisticsFetcher)
QUARLO_EMPTY_METADATA_FETCHER(PrimaryKeysFetcher)
QUARLO_EMPTY_METADATA_FETCHER(ForeignKeysFetcher)
QUARLO_EMPTY_METADATA_FETCHER(ColumnPrivilegesFetcher)
QUARLO_EMPTY_METADATA_FETCHER(TablePrivilegesFetcher)
QUARLO_EMPTY_METADATA_FETCHER(SpecialColumnsFetcher)
QUARLO_EMPTY_METADATA_FETCHER(ProcedureColumnsFetcher)
QUARLO_EMPTY_METADATA_FETCHER(ProceduresFetcher)

#undef QUARLO_EMPTY_METADATA_FETCHER
