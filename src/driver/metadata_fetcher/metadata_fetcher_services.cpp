#include "driver/metadata_fetcher/metadata_fetcher_services.h"

#include <string>
#include <utility>

#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

MetadataFetcherServices DefaultServices() {
  MetadataFetcherServices services;
  services.buildFetcher = BuildMetadataFetcher;
  return services;
}

MetadataFetcherServices& Current() {
  static MetadataFetcherServices* const services = new MetadataFetcherServices(DefaultServices());
  return *services;
}

}  // namespace

const char* MetadataFetcherKindName(MetadataFetcherKind kind) {
  switch (kind) {
    case MetadataFetcherKind::Catalog:
      return "catalogs";
    case MetadataFetcherKind::Schema:
      return "schemas";
    case MetadataFetcherKind::TableTypes:
      return "table types";
    case MetadataFetcherKind::Tables:
      return "tables";
    case MetadataFetcherKind::Columns:
      return "columns";
    case MetadataFetcherKind::TypeInfo:
      return "type information";
    case MetadataFetcherKind::ColumnPrivileges:
      return "column privileges";
    case MetadataFetcherKind::ForeignKeys:
      return "foreign keys";
    case MetadataFetcherKind::PrimaryKeys:
      return "primary keys";
    case MetadataFetcherKind::ProcedureColumns:
      return "procedure columns";
    case MetadataFetcherKind::Procedures:
      return "procedures";
    case MetadataFetcherKind::SpecialColumns:
      return "special columns";
    case MetadataFetcherKind::Statistics:
      return "statistics";
    case MetadataFetcherKind::TablePrivileges:
      return "table privileges";
  }
  return "unknown";
}

// Until the catalog fetchers exist, every catalog function fails with a clear message.
std::unique_ptr<ResultSetFetcherBase> BuildMetadataFetcher(MetadataFetcherKind kind, QuarloClient&,
                                                           ConnectionSettings&, QueryContext&,
                                                           const MetadataSearchPatterns&,
                                                           Statement&) {
  LOG_MSG("Log enter.");
  THROW_SQL_EXCEPTION(std::string("The catalog result set of ") + MetadataFetcherKindName(kind) +
                          " is not available in this build of the driver.",
                      "HY000");
}

const MetadataFetcherServices& GetMetadataFetcherServices() { return Current(); }

MetadataFetcherServices SetMetadataFetcherServices(MetadataFetcherServices services) {
  if (!services.buildFetcher) services.buildFetcher = DefaultServices().buildFetcher;
  std::swap(Current(), services);
  return services;
}
