/*
 * Maps a kind of catalog result set to the fetcher class that produces it, behind a builder
 * function that can be replaced. Callers take the services in use and call buildFetcher, which is
 * BuildMetadataFetcher unless another builder was installed. The services live in one object for
 * the whole process, which SetMetadataFetcherServices swaps as a unit. A kind with no fetcher ends
 * in an exception, not in a null pointer.
 */
#include "driver/metadata_fetcher/metadata_fetcher_services.h"

#include <memory>
#include <string>
#include <utility>

#include "driver/metadata_fetcher/catalog_fetcher.h"
#include "driver/metadata_fetcher/columns_fetcher.h"
#include "driver/metadata_fetcher/empty_catalog_fetchers.h"
#include "driver/metadata_fetcher/schema_fetcher.h"
#include "driver/metadata_fetcher/table_types_fetcher.h"
#include "driver/metadata_fetcher/tables_fetcher.h"
#include "driver/metadata_fetcher/type_info_fetcher.h"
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
  // Created on first use, and its initialization is thread-safe by the rules for local statics. It
  // is held through a pointer and not deleted, so code that runs during process exit can still
  // reach the services.
  static MetadataFetcherServices* const services = new MetadataFetcherServices(DefaultServices());
  return *services;
}

}  // namespace

const char* MetadataFetcherKindName(MetadataFetcherKind kind) {
  // There is no default case, so a compiler that checks enum switches can report a kind added
  // without a name.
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
  // Reached only by a value outside the enumeration, such as a bad cast; the result is still a
  // valid string that can go into a message.
  return "unknown";
}

namespace {

// Being noreturn is what lets BuildMetadataFetcher end in this call without a return statement
// after its switch.
[[noreturn]] void ThrowNotAvailable(MetadataFetcherKind kind) {
  THROW_SQL_EXCEPTION(std::string("The catalog result set of ") + MetadataFetcherKindName(kind) +
                          " is not available in this build of the driver.",
                      "HY000");
}

template <class Fetcher>
std::unique_ptr<ResultSetFetcherBase> Make(QuarloClient& client, ConnectionSettings& settings,
                                           QueryContext& context,
                                           const MetadataSearchPatterns& patterns) {
  // The fetchers do their work in the constructor, so the pointer returned here already holds a
  // complete result set. If the constructor throws, nothing is returned and make_unique frees the
  // memory.
  return std::make_unique<Fetcher>(client, settings, context, patterns);
}

}  // namespace

std::unique_ptr<ResultSetFetcherBase> BuildMetadataFetcher(MetadataFetcherKind kind,
                                                           QuarloClient& client,
                                                           ConnectionSettings& settings,
                                                           QueryContext& context,
                                                           const MetadataSearchPatterns& patterns) {
  LOG_MSG("Log enter.");
  switch (kind) {
    case MetadataFetcherKind::Catalog:
      return Make<CatalogFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::Schema:
      return Make<SchemaFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::TableTypes:
      return Make<TableTypesFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::Tables:
      return Make<TablesFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::Columns:
      // Columns are the one kind built through a function of their own instead of Make, with the
      // same four arguments.
      return BuildColumnsFetcher(client, settings, context, patterns);
    case MetadataFetcherKind::TypeInfo:
      return Make<TypeInfoFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::ColumnPrivileges:
      return Make<ColumnPrivilegesFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::ForeignKeys:
      return Make<ForeignKeysFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::PrimaryKeys:
      return Make<PrimaryKeysFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::ProcedureColumns:
      return Make<ProcedureColumnsFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::Procedures:
      return Make<ProceduresFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::SpecialColumns:
      return Make<SpecialColumnsFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::Statistics:
      return Make<StatisticsFetcher>(client, settings, context, patterns);
    case MetadataFetcherKind::TablePrivileges:
      return Make<TablePrivilegesFetcher>(client, settings, context, patterns);
  }
  ThrowNotAvailable(kind);
}

// The reference is to the live object, not a snapshot: after a later SetMetadataFetcherServices it
// shows the new builder.
const MetadataFetcherServices& GetMetadataFetcherServices() { return Current(); }

MetadataFetcherServices SetMetadataFetcherServices(MetadataFetcherServices services) {
  // Calling an empty std::function throws std::bad_function_call, so an empty builder is replaced
  // before it is installed. Passing a default-constructed MetadataFetcherServices therefore puts
  // BuildMetadataFetcher back.
  if (!services.buildFetcher) services.buildFetcher = DefaultServices().buildFetcher;
  // After the swap the by-value parameter holds the previous services, which are then returned. A
  // test keeps that result and passes it in again to restore the earlier state.
  std::swap(Current(), services);
  return services;
}
