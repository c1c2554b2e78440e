#include "driver/service/query_submission.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "driver/connection_settings.h"
#include "driver/query/ascii_text.h"
#include "driver/query/query_context.h"
#include "driver/service/client_utils.h"
#include "driver/service/query_service_calls.h"
#include "driver/service/service_errors.h"
#include "driver/service/setting_hints.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/clock.h"
#include "sdk/clients/quarlo/model/query_execution_context.h"
#include "sdk/clients/quarlo/model/result_configuration.h"
#include "sdk/clients/quarlo/model/result_reuse_configuration.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/http/request_stop.h"

namespace {

using Zyl::Quarlo::Model::EncryptionConfiguration;
using Zyl::Quarlo::Model::EncryptionOption;
using Zyl::Quarlo::Model::QueryExecutionState;
using Zyl::Quarlo::Model::ResultConfiguration;
using Zyl::Quarlo::Model::StartQueryExecutionRequest;

// The error type of a query the service could not compile: a syntax or access error.
constexpr int32_t kQueryCompileErrorType = 1006;
// A sleeping poll looks at SQLCancel this often.
constexpr std::chrono::milliseconds kCancelCheckInterval{50};
// How long a cancelled query's StopQueryExecution may take.
constexpr std::chrono::milliseconds kStopQueryLimit{800};

constexpr std::array<std::string_view, 4> kEncryptionOptionNames = {"NOT_SET", "SSE_BRELK",
                                                                    "SSE_KMS", "CSE_KMS"};

void BuildEncryptionConfiguration(const ConnectionSettings& settings,
                                  ResultConfiguration& results) {
  LOG_MSG("Log enter.");
  const EncryptionOption option = StringToEncryptionOpt(settings.GetValue("BrelkOutputEncOption"));
  if (option == EncryptionOption::NOT_SET) return;
  LOG_MSG("Setting encryption option:", EncryptionOptToString(option));
  EncryptionConfiguration encryption;
  encryption.SetEncryptionOption(option);
  if (option == EncryptionOption::SSE_KMS || option == EncryptionOption::CSE_KMS) {
    encryption.SetKmsKey(settings.GetValue("BrelkOutputEncKMSKey"));
  }
  results.SetEncryptionConfiguration(encryption);
}

void InitializeResultReuseConfig(StartQueryExecutionRequest& request, bool reuse,
                                 int32_t maxAgeInMinutes) {
  LOG_MSG("result_reuse", reuse ? 1 : 0, "duration", maxAgeInMinutes);
  if (!reuse) return;
  Zyl::Quarlo::Model::ResultReuseByAgeConfiguration byAge;
  byAge.SetEnabled(true);
  byAge.SetMaxAgeInMinutes(maxAgeInMinutes);
  Zyl::Quarlo::Model::ResultReuseConfiguration configuration;
  configuration.SetResultReuseByAgeConfiguration(byAge);
  request.SetResultReuseConfiguration(configuration);
}

// A query that ended FAILED or CANCELLED, from the error details of its status; a reason that
// names the schema the query ran in, when the settings gave it, names the setting too.
[[noreturn]] void ThrowOnFailedQuery(const Zyl::Quarlo::Model::QuarloError& details,
                                     const ConnectionSettings& settings,
                                     const QueryContext& context) {
  std::string message = FailedQueryMessage(details.GetErrorType(), details.GetErrorMessage());
  if (!context.useContext) message += SchemaHint(settings, details.GetErrorMessage());
  THROW_SQL_EXCEPTION(message,
                      details.GetErrorType() == kQueryCompileErrorType ? "42000" : "HY000");
}

bool CancelRequested(const QueryContext& context) {
  return context.cancelRequested != nullptr && context.cancelRequested->load();
}

// The service is told to stop, so the cancelled query does not run on without anyone reading it.
// A failure to stop is only logged: the application asked for the cancel and gets it.
// The stop is a request of its own: the cancel that asks for it does not stop it, and a service
// that does not answer holds the cancelled call only briefly.
[[noreturn]] void StopCancelledQuery(QueryServiceCalls& calls, const QueryContext& context) {
  LOG_MSG("Query cancelled, stopping:", context.queryExecutionId);
  QueryServiceCalls::StopOutcome outcome;
  {
    const Zyl::Http::ScopedRequestStop unstoppable(nullptr);
    const Zyl::Http::ScopedRequestDeadline bounded(Zyl::Http::DeadlineClock::now() +
                                                   kStopQueryLimit);
    outcome = calls.StopQueryExecution(context.queryExecutionId);
  }
  if (!outcome.IsSuccess()) {
    LOG_ERROR("StopQueryExecution failed:", outcome.GetError().GetExceptionName(),
              outcome.GetError().GetMessage());
  }
  THROW_SQL_EXCEPTION(kOperationCanceledMessage, "HY008");
}

// Sleeps `interval` milliseconds on the clock, in short steps so a cancel from another thread ends
// the wait soon; false when a cancel was seen.
bool SleepUnlessCancelled(quarlo::platform::Clock& clock, int64_t interval,
                          const QueryContext& context) {
  const auto deadline =
      clock.SteadyNow() + std::chrono::milliseconds(std::max<int64_t>(interval, 0));
  for (;;) {
    if (CancelRequested(context)) return false;
    const auto now = clock.SteadyNow();
    if (now >= deadline) return true;
    clock.SleepFor(std::min(kCancelCheckInterval,
                            std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace

std::string EncryptionOptToString(EncryptionOption option) {
  const auto index = static_cast<size_t>(option);
  if (index < kEncryptionOptionNames.size()) return std::string(kEncryptionOptionNames[index]);
  LOG_ERROR("Valid configuration is not found.");
  return "NOT_SET";
}

StartQueryExecutionRequest BuildStartQueryExecutionRequest(const ConnectionSettings& settings,
                                                           const QueryContext& context) {
  Zyl::Quarlo::Model::QueryExecutionContext where;
  if (context.useContext) {
    where.SetCatalog(context.catalog);
    where.SetDatabase(context.database);
  } else {
    // The default catalog is the service's own default, so it is left out.
    const std::string catalog = settings.GetValue("Catalog");
    if (!EqualsIgnoringAsciiCase(catalog, "ZylDataCatalog")) where.SetCatalog(catalog);
    where.SetDatabase(settings.GetValue("Schema"));
  }
  ResultConfiguration results;
  const std::string location = settings.GetValue("BrelkOutputLocation");
  if (!location.empty()) results.SetOutputLocation(location);
  BuildEncryptionConfiguration(settings, results);

  StartQueryExecutionRequest request;
  request.SetQueryString(context.query);
  request.SetQueryExecutionContext(where);
  request.SetResultConfiguration(results);
  request.SetWorkGroup(settings.GetValue("Workgroup"));
  if (!context.executionParameters.empty()) {
    request.SetExecutionParameters(context.executionParameters);
  }
  const bool reuse = settings.GetAsBool("EnableResultReuse");
  InitializeResultReuseConfig(request, reuse, settings.GetAsInteger("ReusedResultMaxAgeInMinutes"));
  return request;
}

void RunQuery(QueryServiceCalls& calls, const ConnectionSettings& settings, QueryContext& context) {
  RunQuery(calls, settings, context, quarlo::platform::CurrentClock());
}

void RunQuery(QueryServiceCalls& calls, const ConnectionSettings& settings, QueryContext& context,
              quarlo::platform::Clock& clock) {
  LOG_MSG("Log enter.");
  const StartQueryExecutionRequest request = BuildStartQueryExecutionRequest(settings, context);
  const QueryServiceCalls::StartOutcome started = calls.StartQueryExecution(request);
  if (!started.IsSuccess()) ThrowOnFailureResponse(started, "HY000", "StartQueryExecution");
  context.queryExecutionId = started.GetResult().GetQueryExecutionId();
  WaitForQueryExecution(calls, settings, context, clock);
}

int64_t NextPollInterval(int64_t interval, int64_t multiplier, int64_t maxInterval) {
  // The settings are 32-bit, so the product fits; clamping keeps a negative factor from giving a
  // negative wait.
  return std::clamp<int64_t>(interval * multiplier, 0, std::max<int64_t>(maxInterval, 0));
}

void WaitForQueryExecution(QueryServiceCalls& calls, const ConnectionSettings& settings,
                           QueryContext& context, quarlo::platform::Clock& clock) {
  Zyl::Quarlo::Model::GetQueryExecutionRequest request;
  request.SetQueryExecutionId(context.queryExecutionId);
  const int64_t minInterval = settings.GetAsInteger("MinQueryExecutionPollingInterval");
  const int64_t maxInterval =
      std::max(settings.GetAsInteger("MaxQueryExecutionPollingInterval"), 0);
  const int64_t multiplier = settings.GetAsInteger("QueryExecutionPollingIntervalMultiplier");
  const int64_t limit = settings.GetAsInteger("MaxPollDuration");
  int64_t interval = std::clamp<int64_t>(std::min(minInterval, maxInterval), 0, maxInterval);
  const auto start = clock.SteadyNow();
  for (;;) {
    if (CancelRequested(context)) StopCancelledQuery(calls, context);
    const QueryServiceCalls::StatusOutcome outcome = calls.GetQueryExecution(request);
    // A status that cannot be read says nothing about the query: the SDK has already retried, so
    // polling on would only wait out the limit. A cancel stops the status request in flight.
    if (!outcome.IsSuccess()) {
      if (CancelRequested(context)) StopCancelledQuery(calls, context);
      ThrowOnFailureResponse(outcome, "HY000", "GetQueryExecution");
    }
    const auto& status = outcome.GetResult().GetQueryExecution().GetStatus();
    const QueryExecutionState state = status.GetState();
    LOG_MSG("Query id:", context.queryExecutionId, "state:", static_cast<int32_t>(state),
            "poll(ms):", interval);
    if (state == QueryExecutionState::SUCCEEDED) {
      SaveQueryInformation(context, outcome.GetResult());
      return;
    }
    if (state == QueryExecutionState::FAILED || state == QueryExecutionState::CANCELLED) {
      ThrowOnFailedQuery(status.GetQuarloError(), settings, context);
    }
    if (!SleepUnlessCancelled(clock, interval, context)) StopCancelledQuery(calls, context);
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.SteadyNow() - start).count();
    if (elapsed > limit) THROW_SQL_EXCEPTION("Timeout expired", "HYT00");
    interval = NextPollInterval(interval, multiplier, maxInterval);
  }
}

void SaveQueryInformation(QueryContext& context,
                          const Zyl::Quarlo::Model::GetQueryExecutionResult& result) {
  LOG_MSG("Log enter.");
  const auto& execution = result.GetQueryExecution();
  context.resultReused =
      execution.GetStatistics().GetResultReuseInformation().GetReusedPreviousResult();
  const ResultConfiguration& results = execution.GetResultConfiguration();
  context.outputLocation = results.GetOutputLocation();
  const EncryptionConfiguration& encryption = results.GetEncryptionConfiguration();
  context.encryption.option =
      encryption.EncryptionOptionHasBeenSet()
          ? Zyl::Quarlo::Model::EncryptionOptionMapper::GetNameForEncryptionOption(
                encryption.GetEncryptionOption())
          : std::string();
  context.encryption.kmsKey = encryption.GetKmsKey();
  context.statementType = execution.GetSubstatementType();
  LOG_MSG("Is result reused:", context.resultReused ? 1 : 0,
          "Output location:", context.outputLocation, "Statement type:", context.statementType);
}
