#pragma once
// Running one query on the service: the StartQueryExecution request built from the connection's
// settings, the poll of its state with a growing interval until it succeeds, fails, is cancelled
// or passes the poll limit, and what the finished query reports, copied into its context.
// Everything runs on the caller's thread.

#include <cstdint>
#include <string>

#include "sdk/clients/quarlo/model/encryption_option.h"
#include "sdk/clients/quarlo/model/get_query_execution_result.h"
#include "sdk/clients/quarlo/model/start_query_execution_request.h"

class ConnectionSettings;
class QueryServiceCalls;
struct QueryContext;
namespace quarlo::platform {
class Clock;
}

// The request of the context's query: its text and execution parameters, the query context
// (catalog and database), the result configuration (output location, encryption), the work group
// and the result reuse the settings ask for.
Zyl::Quarlo::Model::StartQueryExecutionRequest BuildStartQueryExecutionRequest(
    const ConnectionSettings& settings, const QueryContext& context);

// Starts the context's query, keeps its execution id in the context and polls it to its end.
// Returns once it has succeeded, with what it reported saved in the context. Throws SqlException:
// the service's failure (HY000), a failed or cancelled query (42000 for a query the service could
// not compile, else HY000), the poll limit passed (HYT00 "Timeout expired"), or SQLCancel from
// another thread (HY008 kOperationCanceledMessage, after StopQueryExecution was sent).
void RunQuery(QueryServiceCalls& calls, const ConnectionSettings& settings, QueryContext& context,
              quarlo::platform::Clock& clock);
void RunQuery(QueryServiceCalls& calls, const ConnectionSettings& settings, QueryContext& context);

// The poll of RunQuery, for a query whose execution id the context holds.
void WaitForQueryExecution(QueryServiceCalls& calls, const ConnectionSettings& settings,
                           QueryContext& context, quarlo::platform::Clock& clock);

// The finished query's result reuse, output location, encryption and statement type.
void SaveQueryInformation(QueryContext& context,
                          const Zyl::Quarlo::Model::GetQueryExecutionResult& result);

// The poll interval after `interval`: interval times multiplier, within 0 and maxInterval.
int64_t NextPollInterval(int64_t interval, int64_t multiplier, int64_t maxInterval);

// The option's text for log lines; an unknown value logs an error and gives "NOT_SET".
std::string EncryptionOptToString(Zyl::Quarlo::Model::EncryptionOption option);
