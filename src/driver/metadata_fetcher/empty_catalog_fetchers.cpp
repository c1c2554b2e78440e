/*
 * Gives eight catalog functions a result set that has columns but no rows. The shared base
 * describes the columns from the layouts it is given and appends nothing; each concrete class only
 * picks its layouts and starts the build.
 */
#include "driver/metadata_fetcher/empty_catalog_fetchers.h"

#include "driver/zyl_logger.h"

// Keeps a reference, not a copy, so the layouts must outlive the fetcher; the function-local
// statics passed below do.
EmptyMetadataFetcher::EmptyMetadataFetcher(QuarloClient& client, ConnectionSettings& settings,
                                           QueryContext& context,
                                           const MetadataSearchPatterns& patterns,
                                           const MetadataLayouts& layouts)
    : MetadataFetcher(client, settings, context, patterns), layouts_(layouts) {}

void EmptyMetadataFetcher::PrepareDataSourceResultSet() { LOG_MSG("Log enter."); }

void EmptyMetadataFetcher::InitializeDataSourceMetadata() {
  LOG_MSG("Log enter.");
  InitializeMetadata(layouts_);
}

// The base constructor does not call Build, so each class must. The header undefines its
// one-argument macro of this name, which allows this two-argument one.
#define QUARLO_EMPTY_METADATA_FETCHER(Name, Layouts)                                    \
  Name::Name(QuarloClient& client, ConnectionSettings& settings, QueryContext& context, \
             const MetadataSearchPatterns& patterns)                                    \
      : EmptyMetadataFetcher(client, settings, context, patterns, Layouts()) {          \
    Build();                                                                            \
  }

// Each class the header declares needs a line here, or its constructor stays undefined.
QUARLO_EMPTY_METADATA_FETCHER(StatisticsFetcher, StatisticsLayouts)
QUARLO_EMPTY_METADATA_FETCHER(PrimaryKeysFetcher, PrimaryKeysLayouts)
QUARLO_EMPTY_METADATA_FETCHER(ForeignKeysFetcher, ForeignKeysLayouts)
QUARLO_EMPTY_METADATA_FETCHER(ColumnPrivilegesFetcher, ColumnPrivilegesLayouts)
QUARLO_EMPTY_METADATA_FETCHER(TablePrivilegesFetcher, TablePrivilegesLayouts)
QUARLO_EMPTY_METADATA_FETCHER(SpecialColumnsFetcher, SpecialColumnsLayouts)
QUARLO_EMPTY_METADATA_FETCHER(ProcedureColumnsFetcher, ProcedureColumnsLayouts)
QUARLO_EMPTY_METADATA_FETCHER(ProceduresFetcher, ProceduresLayouts)
