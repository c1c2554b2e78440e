#pragma once
// The seam between the statement's catalog functions and the fetchers that build their result
// sets. The process uses the catalog subsystem's builder; tests install fakes.

#include <functional>
#include <memory>

class ConnectionSettings;
class QuarloClient;
class ResultSetFetcherBase;
struct MetadataSearchPatterns;
struct QueryContext;

// One result set per kind: SQLTables has four, every other catalog function one.
enum class MetadataFetcherKind {
  Catalog,
  Schema,
  TableTypes,
  Tables,
  Columns,
  TypeInfo,
  ColumnPrivileges,
  ForeignKeys,
  PrimaryKeys,
  ProcedureColumns,
  Procedures,
  SpecialColumns,
  Statistics,
  TablePrivileges,
};

// The kind's name, for log lines and messages.
const char* MetadataFetcherKindName(MetadataFetcherKind kind);

// Builds the fetcher of a kind. It reads the patterns only while it is built, describes its
// columns (the statement applies them to its IRD), holds all its rows and throws on failure.
// Called with the statement's mutex held.
using MetadataFetcherBuilder = std::function<std::unique_ptr<ResultSetFetcherBase>(
    MetadataFetcherKind, QuarloClient&, ConnectionSettings&, QueryContext&,
    const MetadataSearchPatterns&)>;

struct MetadataFetcherServices {
  MetadataFetcherBuilder buildFetcher;
};

// The services in use. Replaced only while no statement is working (start-up, tests).
const MetadataFetcherServices& GetMetadataFetcherServices();
// Installs `services`, returning the previous ones; an empty member keeps the subsystem's own.
MetadataFetcherServices SetMetadataFetcherServices(MetadataFetcherServices services);

// The catalog subsystem's builder.
std::unique_ptr<ResultSetFetcherBase> BuildMetadataFetcher(MetadataFetcherKind kind,
                                                           QuarloClient& client,
                                                           ConnectionSettings& settings,
                                                           QueryContext& context,
                                                           const MetadataSearchPatterns& patterns);
