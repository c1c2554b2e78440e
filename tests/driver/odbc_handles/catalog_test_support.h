#pragma once
// Catalog functions on a connected statement, with result sets built by a fake that records the
// kind and the search patterns of every call and serves one row naming the kind (and a NULL).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/metadata_fetcher/metadata_fetcher_services.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/odbc_handles/connected_statement_support.h"
#include "driver/sql_exception.h"

struct CatalogCall {
  MetadataFetcherKind kind;
  MetadataSearchPatterns patterns;
  // The statement's cancel flag as the build found it.
  bool cancelRequested = false;
};

class CatalogTest : public ConnectedStatementTest {
 protected:
  CatalogTest() {
    MetadataFetcherServices services;
    services.buildFetcher =
        [this](MetadataFetcherKind kind, QuarloClient&, ConnectionSettings&, QueryContext& context,
               const MetadataSearchPatterns& patterns) -> std::unique_ptr<ResultSetFetcherBase> {
      calls_.push_back({kind, patterns, context.cancelRequested->load()});
      // Describes its columns first, as a fetcher does before it asks the service for rows.
      auto fetcher = std::make_unique<MemoryFetcher>(
          std::vector<Zyl::Quarlo::Model::ColumnInfo>{ResultColumn("NAME", "varchar"),
                                                      ResultColumn("EXTRA", "varchar")},
          Rows{{Cell(MetadataFetcherKindName(kind)), Cell()}}, true, -1);
      if (!buildError_.empty()) throw SqlException(buildError_, "HY000", SQL_ERROR);
      return fetcher;
    };
    previousFetchers_ = SetMetadataFetcherServices(std::move(services));
  }
  ~CatalogTest() override { SetMetadataFetcherServices(previousFetchers_); }

  // The only call recorded since the last look; fails the test otherwise.
  CatalogCall LastCall() {
    EXPECT_EQ(calls_.size(), 1u);
    CatalogCall call = calls_.empty() ? CatalogCall{} : calls_.back();
    calls_.clear();
    return call;
  }

  // The text of the current result's first column in its next row.
  std::string FetchName() {
    if (Fetch() != SQL_SUCCESS) return "(no row)";
    char name[64] = {};
    SQLLEN indicator = 0;
    if (GetData(1, SQL_C_CHAR, name, sizeof name, &indicator) != SQL_SUCCESS) return "(no data)";
    return name;
  }

  std::vector<CatalogCall> calls_;
  // When set, the fake fails with this message instead of building a result.
  std::string buildError_;
  MetadataFetcherServices previousFetchers_;
};
