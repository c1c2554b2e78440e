/*
 * Maps the name of a result fetcher to the function that builds it: a caller finds a row by name
 * and calls its builder with the inputs. Three builders stand for one way of reading a result, and
 * the "auto" one hands two of them, object storage and stream, to ChooseAutoFetcher.
 */
#include "driver/result_set_fetcher/fetcher_builders.h"

#include <string>

#include "driver/result_set_fetcher/brelk_result_set.h"
#include "driver/result_set_fetcher/fetcher_choice.h"
#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"
#include "driver/service/brelk_client.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"

namespace {

std::unique_ptr<ResultSetFetcherBase> BuildStreamFetcher(const ResultFetcherInputs& inputs) {
  return std::make_unique<StreamResultSetBlock>(
      StreamedPagesOf(inputs.client.GetQueryServiceCalls(), inputs.settings), inputs.context);
}

std::unique_ptr<ResultSetFetcherBase> BuildPagedFetcher(const ResultFetcherInputs& inputs) {
  return std::make_unique<ResultSetBlock>(
      PagesOf(inputs.client.GetQueryServiceCalls(), inputs.settings), inputs.context);
}

// The result file in object storage. A refused result object fails like any other error.
std::unique_ptr<ResultSetFetcherBase> BuildObjectStorageFetcher(const ResultFetcherInputs& inputs) {
  return std::make_unique<BrelkFetcher>(inputs.client.GetQueryServiceCalls(), inputs.settings,
                                        inputs.context, BrelkClientMaker(inputs.provider));
}

std::unique_ptr<ResultSetFetcherBase> BuildAutoFetcher(const ResultFetcherInputs& inputs) {
  const ObjectStorageBuilder objectStorage = [&]() -> ObjectStorageAttempt {
    try {
      return {BuildObjectStorageFetcher(inputs), false};
    } catch (const BrelkAccessDenied&) {
      // Only a refused object becomes an attempt without a fetcher; any other exception passes
      // through to the caller.
      return {nullptr, true};
    }
  };
  // The stream is passed as a callable, so nothing of it is built until it is called. Both
  // callables refer to `inputs`, so they must not outlive this call.
  return ChooseAutoFetcher(inputs.context, objectStorage,
                           [&] { return BuildStreamFetcher(inputs); });
}

}  // namespace

// Built on the first call and never freed, so pointers to its rows stay good even during static
// destruction.
const std::vector<ResultFetcherRow>& ResultFetcherTable() {
  static const std::vector<ResultFetcherRow>* const table = new std::vector<ResultFetcherRow>{
      {"auto", BuildAutoFetcher},
      {"Brelk", BuildObjectStorageFetcher},
      {"GetQueryResultsStream", BuildStreamFetcher},
      {"GetQueryResults", BuildPagedFetcher},
  };
  return *table;
}

// The match is exact, case included: "Brelk" finds a row, "brelk" gives null. The pointer is into
// `table`, which must outlive it.
const ResultFetcherRow* FindResultFetcher(const std::vector<ResultFetcherRow>& table,
                                          const std::string& resultFetcher) {
  for (const ResultFetcherRow& row : table) {
    if (resultFetcher == row.resultFetcher) return &row;
  }
  return nullptr;
}
