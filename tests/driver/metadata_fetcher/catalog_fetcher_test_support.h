/*
 * Gives catalog tests a client to fill with data and a fixture that turns a fetcher's output into
 * comparable text. A test fills the client's members and adjusts the settings, then Build creates
 * the fetcher and describes its columns on the fixture's statement. After that ColumnNames reads
 * the description and ReadRows drains the rows. The client logs its listing calls in order, so a
 * test can also check what was asked of the service.
 */
#pragma once
// Catalog result sets built on a statement of their own over a client whose catalog lists are
// kept in memory, and read back as texts: IRD column names and rows with "-" for NULL.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_fetcher_services.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/odbc_handles/statement_test_support.h"
#include "driver/query/query_context.h"
#include "driver/service/catalog_data.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"

// Catalogs with their schemas and tables; records every catalog call as a text.
class FakeCatalogClient : public QuarloClient {
 public:
  bool IsConnected() const override { return true; }
  // The listings come from the members below, so a query has nothing to do and its context stays
  // as it was.
  void ExecuteQuery(QueryContext&) override {}

  CatalogList RetrieveCatalogs() override {
    calls.push_back("catalogs");
    return catalogs;
  }
  SchemaList RetrieveSchemas(const std::string& catalog) override {
    calls.push_back("schemas " + catalog);
    // The call is logged before this throw, so a failed listing still shows up in calls.
    if (failSchemas) throw SqlException("schemas failed", "HY000", SQL_ERROR);
    // Indexing the map adds an empty list for an unknown catalog, which therefore reads as one
    // without schemas and not as an error.
    return schemas[catalog];
  }
  TableList RetrieveTables(const std::string& catalog, const std::string& catalogType,
                           const std::string& schema, const std::string& tablePattern,
                           bool withColumns) override {
    // An empty tablePattern leaves two spaces in a row, as in "tables main HIVE s  with columns".
    // Expected texts have to match that exactly.
    calls.push_back("tables " + catalog + " " + catalogType + " " + schema + " " + tablePattern +
                    (withColumns ? " with columns" : ""));
    TableList list;
    // The pattern is logged but not applied: all tables stored under "catalog.schema" come back,
    // so narrowing the rows is left to the code under test. Each table gets the type "X" and no
    // columns.
    for (const std::string& name : tables[catalog + "." + schema]) list.push_back({name, "X", {}});
    return list;
  }

  CatalogList catalogs;
  std::map<std::string, SchemaList> schemas;
  // "catalog.schema" to table names.
  std::map<std::string, std::vector<std::string>> tables;
  bool failSchemas = false;
  std::vector<std::string> calls;
};

class CatalogFetcherTest : public StatementTest {
 protected:
  // gtest makes a new fixture for each test, so changed settings do not carry over to the next
  // one.
  CatalogFetcherTest() { settings_.SetDefaults(); }

  std::unique_ptr<ResultSetFetcherBase> Build(MetadataFetcherKind kind,
                                              const MetadataSearchPatterns& patterns) {
    // Held until the fetcher has been built and described. The mutex is not recursive, so a caller
    // must not hold it already.
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    return Described(*stmt_, BuildMetadataFetcher(kind, client_, settings_, context_, patterns));
  }
  // SQLTables' patterns as the statement makes them.
  static MetadataSearchPatterns Tables(const std::string& catalog, const std::string& schema,
                                       const std::string& table, const std::string& types,
                                       bool metadataId = false) {
    return MetadataSearchPatterns(catalog, schema, table, "", types, metadataId);
  }

  // The IRD's column names, joined by ",".
  std::string ColumnNames() {
    // Meaningful only after Build. Records count from 1 because ODBC keeps record 0 for the
    // bookmark column.
    Descriptor& ird = *stmt_->GetDescriptor(kDescriptorKindIrd);
    std::string names;
    for (SQLSMALLINT i = 1; i <= ird.GetRecordCount(); ++i) {
      if (i > 1) names += ",";
      names +=
          ird.GetRecord(static_cast<uint64_t>(i)).Fields().GetAttribute<std::string>(SQL_DESC_NAME);
    }
    return names;
  }

  // The flag decides on "-" before the variant is visited, so a stale value under a NULL never
  // shows. Numbers of any width print in decimal, and an alternative that is neither text nor
  // number prints as "?".
  static std::string CellText(const DataColumn& cell) {
    if (!cell.hasValue) return "-";
    return std::visit(
        [](const auto& held) -> std::string {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return held;
          } else if constexpr (std::is_arithmetic_v<T>) {
            return std::to_string(held);
          } else {
            return "?";
          }
        },
        cell.value);
  }

  // Every row the fetcher serves, cells joined by "|".
  static std::vector<std::string> ReadRows(ResultSetFetcherBase& fetcher) {
    std::vector<std::string> rows;
    // Reading uses the fetcher up: a second call on the same one starts where this one stopped. An
    // exception from the fetcher passes through to the test.
    while (fetcher.FetchNextRow() == SQL_SUCCESS) {
      std::string row;
      for (const DataColumn& cell : fetcher.DataColumns()) {
        row += (row.empty() ? "" : "|") + CellText(cell);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // These live in the fixture and so outlast a fetcher that a test keeps in a local variable.
  FakeCatalogClient client_;
  ConnectionSettings settings_;
  QueryContext context_;
};
