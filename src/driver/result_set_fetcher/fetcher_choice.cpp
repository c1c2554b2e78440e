#include "driver/result_set_fetcher/fetcher_choice.h"

#include "driver/query/query_context.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

std::unique_ptr<ResultSetFetcherBase> ChooseAutoFetcher(const QueryContext& context,
                                                        const FetcherBuilder& objectStorage,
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
  if (!objectStorage) {
    LOG_MSG("Streaming query results: this build reads no result files from Brelk.");
    return streaming();
  }
  LOG_MSG("Streaming query results from Brelk.");
  try {
    return objectStorage();
  } catch (const SqlException& error) {
    if (error.GetSqlState() != "AccessDenied") throw;
  }
  LOG_MSG("Falling back on StreamResultSetBlock because Brelk returned an AccessDenied error");
  return streaming();
}
