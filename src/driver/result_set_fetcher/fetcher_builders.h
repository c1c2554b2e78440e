#pragma once
// The result fetchers by the ResultFetcher setting's value: one row per fetcher, so a new way of
// reading results is one new row. Every builder gets the same inputs and returns the fetcher with
// its first block read and its result described; it never touches the statement.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/result_set_fetcher/result_set_base.h"

class ConnectionSettings;
class QuarloClient;
struct QueryContext;
namespace Zyl::Auth {
class ZYLCredentialsProvider;
}

// What a fetcher is built from: the connection's wrapper, credentials provider and settings
// (which outlive the fetcher), and the finished query, read only while the fetcher is built.
struct ResultFetcherInputs {
  QuarloClient& client;
  std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> provider;
  ConnectionSettings& settings;
  const QueryContext& context;
};

using ResultFetcherBuilder =
    std::function<std::unique_ptr<ResultSetFetcherBase>(const ResultFetcherInputs&)>;

struct ResultFetcherRow {
  // The ResultFetcher value, compared exactly.
  const char* resultFetcher;
  ResultFetcherBuilder build;
};

// "auto" (object storage when the query's result file may be read there, else streaming),
// "Brelk" (the result file in object storage),
// "GetQueryResultsStream" (the streaming endpoint) and "GetQueryResults" (the paged API).
const std::vector<ResultFetcherRow>& ResultFetcherTable();

// The row of `resultFetcher` in `table`; null when it has none.
const ResultFetcherRow* FindResultFetcher(const std::vector<ResultFetcherRow>& table,
                                          const std::string& resultFetcher);
