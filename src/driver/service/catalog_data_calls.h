#pragma once
// The connection's catalog data calls: catalogs, databases, tables and columns as the service
// lists them, page after page, with the connection's work group. The tables of function-service
// catalogs, whose databases the list API cannot describe, are listed by a statement run as an
// ordinary query.

#include <string>

#include "driver/query/query_context.h"
#include "driver/service/catalog_data.h"

class ConnectionSettings;
class QueryServiceCalls;
namespace Zyl::Quarlo {
class QuarloClient;
}

class CatalogDataCalls {
 public:
  // All three belong to the connection's wrapper, which outlives this object.
  CatalogDataCalls(const Zyl::Quarlo::QuarloClient& client, QueryServiceCalls& calls,
                   const ConnectionSettings& settings);

  CatalogList RetrieveCatalogs();
  SchemaList RetrieveSchemas(const std::string& catalog);
  // Chooses the table-listing statement or the list API by the catalog's type and settings.
  TableList RetrieveTables(const std::string& catalog, const std::string& catalog_type,
                           const std::string& schema, const std::string& table_pattern,
                           bool with_columns);
  TableList RetrieveTablesWithQuarloAPI(const std::string& catalog, const std::string& schema,
                                        const std::string& expression, bool with_columns);
  TableList RetrieveTablesWithQuery(const std::string& catalog, const std::string& schema,
                                    const std::string& table_pattern);
  ColumnList RetrieveColumns(const std::string& catalog, const std::string& schema,
                             const std::string& table);

 private:
  const Zyl::Quarlo::QuarloClient& client_;
  QueryServiceCalls& calls_;
  const ConnectionSettings& settings_;
};

// The identifier as the service's table-listing statement reads it: between back quotes, each
// back quote inside doubled. Names come from the service or from the connection string, so they
// are never pasted raw. An empty name or one holding a NUL character cannot be written as an
// identifier and is refused with SqlException HY000.
std::string QuoteListingIdentifier(const std::string& name);

// The text as an SQL string literal: between single quotes, each single quote inside doubled.
std::string QuoteStringLiteral(const std::string& text);

// A new query record holding "SHOW TABLES in <schema>", followed by the table pattern as a
// literal when it is not empty, to run in the given catalog and database (the explicit context
// replaces the connection's Catalog and Schema settings).
QueryContext GetQueryContextToListTables(const std::string& catalog, const std::string& schema,
                                         const std::string& table_pattern);
