// The connection's catalog data calls over the SDK's query client: catalogs, databases, tables and
// columns as the service lists them, page after page, with the connection's work group.
#include "driver/service/catalog_data_calls.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/service/query_submission.h"
#include "driver/service/result_pages.h"
#include "driver/service/service_errors.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo/model/get_table_metadata_request.h"
#include "sdk/clients/quarlo/model/get_table_metadata_result.h"
#include "sdk/clients/quarlo/model/list_data_catalogs_request.h"
#include "sdk/clients/quarlo/model/list_data_catalogs_result.h"
#include "sdk/clients/quarlo/model/list_databases_request.h"
#include "sdk/clients/quarlo/model/list_databases_result.h"
#include "sdk/clients/quarlo/model/list_table_metadata_request.h"
#include "sdk/clients/quarlo/model/list_table_metadata_result.h"
#include "sdk/clients/quarlo/quarlo_client.h"

namespace Model = Zyl::Quarlo::Model;

namespace {

// The table-listing statement's result is read in the service's largest pages.
constexpr int32_t kListingPageSize = 1000;

// The size test has to come first: std::equal reads as many characters of b as a has, so a shorter
// b would be read past its end. The cast to unsigned char is needed because tolower is undefined
// for negative char values.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Sends the request, hands each page to `take` and follows the pages' NextToken to the last one.
// No page size is set: the service's default applies.
template <class Request, class Send, class Take>
void ForEachPage(Request request, Send send, Take take) {
  while (true) {
    // The request is this function's own copy, so the tokens set below never reach the caller's
    // object. The first pass sends it without a token, which asks for the first page.
    const auto outcome = send(request);
    // The result is read only after a success. A failure on a later page throws too, so a caller
    // gets the complete list or an exception, never the pages read so far.
    if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000", request.GetServiceRequestName());
    take(outcome.GetResult());
    // This refers into the outcome of the current pass, so the token has to go into the request
    // before the pass ends. The request's other fields stay as they are from page to page.
    const std::string& next = outcome.GetResult().GetNextToken();
    if (next.empty()) return;
    request.SetNextToken(next);
  }
}

// Keeps the order and the type text of the service. The table listing relies on that order when it
// appends the partition keys.
ColumnList ColumnsOf(const std::vector<Model::Column>& columns) {
  ColumnList list;
  list.reserve(columns.size());
  for (const Model::Column& column : columns) list.emplace_back(column.GetName(), column.GetType());
  return list;
}

}  // namespace

CatalogDataCalls::CatalogDataCalls(const Zyl::Quarlo::QuarloClient& client,
                                   QueryServiceCalls& calls, const ConnectionSettings& settings)
    : client_(client), calls_(calls), settings_(settings) {}

std::string QuoteListingIdentifier(const std::string& name) {
  // The check runs before any quoting, so no statement is built from a refused name. The message
  // shows the name only up to its first NUL, because c_str() ends there.
  if (name.empty() || name.find('\0') != std::string::npos) {
    THROW_SQL_EXCEPTION("The database name \"" + std::string(name.c_str()) +
                            "\" cannot be written as an identifier of the table listing.",
                        "HY000");
  }
  std::string quoted = "`";
  // Every character is copied, and a back quote is copied twice, so a quote inside the name cannot
  // end the identifier. A three-character name with one back quote in the middle comes out six
  // long: three copied, one doubled and two around it.
  for (char c : name) {
    quoted.push_back(c);
    if (c == '`') quoted.push_back('`');
  }
  quoted.push_back('`');
  return quoted;
}

std::string QuoteStringLiteral(const std::string& text) {
  std::string quoted = "'";
  // The text it's becomes 'it''s'. Other characters, wildcards and backslashes included, pass
  // unchanged, so a pattern keeps its meaning for the statement.
  for (char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  quoted.push_back('\'');
  return quoted;
}

// Only builds the record; RetrieveTablesWithQuery runs it. The schema goes in twice: quoted inside
// the statement, and raw as the context's database, where no SQL quoting applies.
QueryContext GetQueryContextToListTables(const std::string& catalog, const std::string& schema,
                                         const std::string& table_pattern) {
  QueryContext context;
  context.query = "SHOW TABLES in " + QuoteListingIdentifier(schema);
  if (!table_pattern.empty()) context.query += " " + QuoteStringLiteral(table_pattern);
  context.catalog = catalog;
  context.database = schema;
  context.useContext = true;
  LOG_MSG("Query:", context.query);
  return context;
}

CatalogList CatalogDataCalls::RetrieveCatalogs() {
  Model::ListDataCatalogsRequest request;
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  CatalogList catalogs;
  ForEachPage(
      request, [this](const auto& r) { return client_.ListDataCatalogs(r); },
      [&catalogs](const Model::ListDataCatalogsResult& page) {
        // The type is stored as the name of its enum value, the form that RetrieveTables compares
        // with "RUNLET".
        for (const Model::DataCatalogSummary& summary : page.GetDataCatalogsSummary()) {
          catalogs.emplace_back(
              summary.GetCatalogName(),
              Model::DataCatalogTypeMapper::GetNameForDataCatalogType(summary.GetType()));
        }
      });
  // The filter runs after all pages are in, since the pinned catalog may be on any of them. The
  // entry that stays keeps the service's spelling and type; when no listed name matches the
  // setting, the list is empty.
  if (settings_.GetAsBool("UseSingleCatalogAndSchema")) {
    const std::string pinned = settings_.GetValue("Catalog");
    catalogs.erase(std::remove_if(catalogs.begin(), catalogs.end(),
                                  [&pinned](const auto& catalog) {
                                    return !EqualIgnoringCase(catalog.first, pinned);
                                  }),
                   catalogs.end());
  }
  return catalogs;
}

SchemaList CatalogDataCalls::RetrieveSchemas(const std::string& catalog) {
  LOG_MSG("catalog:", catalog);
  // Unlike the pinned catalog, the pinned schema is returned as it is written in the settings: no
  // request is sent, and the catalog argument plays no part.
  if (settings_.GetAsBool("UseSingleCatalogAndSchema")) return {settings_.GetValue("Schema")};
  Model::ListDatabasesRequest request;
  request.SetCatalogName(catalog);
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  SchemaList schemas;
  ForEachPage(
      request, [this](const auto& r) { return client_.ListDatabases(r); },
      [&schemas](const Model::ListDatabasesResult& page) {
        for (const Model::Database& database : page.GetDatabaseList()) {
          schemas.push_back(database.GetName());
        }
      });
  return schemas;
}

TableList CatalogDataCalls::RetrieveTables(const std::string& catalog,
                                           const std::string& catalog_type,
                                           const std::string& schema,
                                           const std::string& table_pattern, bool with_columns) {
  LOG_MSG("catalog:", catalog, "catalog_type:", catalog_type);
  // The list API cannot describe the databases of function-service catalogs.
  if (catalog_type == "RUNLET" && settings_.GetAsBool("UseQueryToListTables")) {
    return RetrieveTablesWithQuery(catalog, schema, table_pattern);
  }
  // The pattern is not handed on here: the empty expression sets no filter, so the whole database
  // is listed and matching is left to the catalog result sets. Only this route honours
  // with_columns; the statement's route leaves the columns empty.
  return RetrieveTablesWithQuarloAPI(catalog, schema, "", with_columns);
}

TableList CatalogDataCalls::RetrieveTablesWithQuarloAPI(const std::string& catalog,
                                                        const std::string& schema,
                                                        const std::string& expression,
                                                        bool with_columns) {
  LOG_MSG("catalog:", catalog, "schema:", schema);
  Model::ListTableMetadataRequest request;
  request.SetCatalogName(catalog);
  request.SetDatabaseName(schema);
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  // The field is set only for a real filter, so that an unfiltered listing sends no expression at
  // all.
  if (!expression.empty()) request.SetExpression(expression);
  TableList tables;
  ForEachPage(
      request, [this](const auto& r) { return client_.ListTableMetadata(r); },
      [&tables, with_columns](const Model::ListTableMetadataResult& page) {
        for (const Model::TableMetadata& metadata : page.GetTableMetadataList()) {
          TableInfo table{metadata.GetName(), metadata.GetTableType(), {}};
          if (with_columns) {
            // Partition keys are columns of the table too, listed after the others.
            table.columns = ColumnsOf(metadata.GetColumns());
            const ColumnList keys = ColumnsOf(metadata.GetPartitionKeys());
            // Columns a and b with the partition key d give a, b, d. Appending after the ordinary
            // columns keeps their positions the same as in RetrieveColumns.
            table.columns.insert(table.columns.end(), keys.begin(), keys.end());
          }
          tables.push_back(std::move(table));
        }
      });
  return tables;
}

TableList CatalogDataCalls::RetrieveTablesWithQuery(const std::string& catalog,
                                                    const std::string& schema,
                                                    const std::string& table_pattern) {
  LOG_MSG("catalog:", catalog, "schema:", schema);
  QueryContext context = GetQueryContextToListTables(catalog, schema, table_pattern);
  // The query has to run before the first fetch, which finds the result by
  // context.queryExecutionId; the new record does not hold one yet.
  RunQuery(calls_, settings_, context);
  TableList tables;
  std::string next_token;
  // The first fetch goes out with an empty token, so the test stands at the end of the loop:
  // tested at the start, it would stop before the first page. The token left after a fetch decides
  // whether another page follows.
  do {
    const Model::GetQueryResultsPageResult page =
        FetchResultBlock(calls_, context.queryExecutionId, next_token, kListingPageSize);
    for (size_t row = 0; row < page.RowCount(); ++row) {
      // A row without a first value, or with a NULL one, names no table.
      if (page.RowWidth(row) == 0 || !page.RowCells(row)->present) continue;
      // The text is copied into a string of its own because the page lives for one pass only. The
      // statement's rows give nothing but the name here, so each table is listed as "EXTERNAL" and
      // without columns.
      tables.push_back({std::string(page.Text(*page.RowCells(row))), "EXTERNAL", {}});
    }
  } while (!next_token.empty());
  // Only this route sorts; the list API's order is kept as it comes. Names compare byte by byte,
  // so "Zebra" stands before "apple".
  std::stable_sort(tables.begin(), tables.end(), [](const TableInfo& a, const TableInfo& b) {
    return a.tableName < b.tableName;
  });
  return tables;
}

ColumnList CatalogDataCalls::RetrieveColumns(const std::string& catalog, const std::string& schema,
                                             const std::string& table) {
  LOG_MSG("catalog:", catalog, "schema:", schema, "table:", table);
  Model::GetTableMetadataRequest request;
  request.SetCatalogName(catalog);
  request.SetDatabaseName(schema);
  request.SetTableName(table);
  request.SetWorkGroup(settings_.GetValue("Workgroup"));
  const Model::GetTableMetadataOutcome outcome = client_.GetTableMetadata(request);
  // Nothing is returned for a table the service does not describe: the failure is thrown, so an
  // empty list means a table without ordinary columns.
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome, "HY000", request.GetServiceRequestName());
  // Unlike the table listing, the partition keys are left out here.
  return ColumnsOf(outcome.GetResult().GetTableMetadata().GetColumns());
}
