/*
 * Each check that rules out the result file returns a streaming fetcher at once, so the object
 * storage builder runs at most once, after the checks on location, encryption and the builder
 * itself.
 */
#include "driver/result_set_fetcher/fetcher_choice.h"

#include <utility>

#include "driver/query/query_context.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

std::unique_ptr<ResultSetFetcherBase> ChooseAutoFetcher(const QueryContext& context,
                                                        const ObjectStorageBuilder& objectStorage,
                                                        const FetcherBuilder& streaming) {
  if (context.outputLocation.empty()) {
    LOG_MSG(
        "Falling back on StreamResultSetBlock because result configuration had no output "
        "location.");
    return streaming();
  }
  if (context.encryption.option == "CSE_KMS") {
    LOG_MSG("Falling back on StreamResultSetBlock because the CSE KMS encryption option was used.");
    return streaming();
  }
  // Calling an empty std::function throws std::bad_function_call, so this test has to precede the
  // call below.
  if (!objectStorage) {
    LOG_MSG("Streaming query results: this build reads no result files from Brelk.");
    return streaming();
  }
  LOG_MSG("Streaming query results from Brelk.");
  ObjectStorageAttempt attempt = objectStorage();
  if (!attempt.accessDenied) {
    // A null fetcher without a denial is an error, not a reason to stream.
    if (attempt.fetcher == nullptr) {
      throw SqlException("No result fetcher was built for the result file.", "HY000");
    }
    // A member of a local is not moved implicitly, and a unique_ptr cannot be copied.
    return std::move(attempt.fetcher);
  }
  LOG_MSG("Falling back on StreamResultSetBlock because Brelk returned an AccessDenied error");
  return streaming();
}
