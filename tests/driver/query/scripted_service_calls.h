#pragma once
// The query service in memory: each operation answers from a script and records what it was
// asked; a clock that moves only when the code under test sleeps.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/service/query_service_calls.h"
#include "platform/clock.h"
#include "sdk/clients/quarlo/model/query_execution_state.h"
#include "sdk/core/utils/json/json_value.h"

// Time stands still until SleepFor moves it.
class SteppingClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return {}; }
  std::chrono::steady_clock::time_point SteadyNow() const override { return now_; }
  void SleepFor(std::chrono::milliseconds duration) override { now_ += duration; }
  // Milliseconds since the clock started.
  int64_t Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A streamed page whose body is a text in memory.
class TextStreamPage : public ResultStreamPage {
 public:
  TextStreamPage(std::string body, int64_t updateCount)
      : body_(std::move(body)), updateCount_(updateCount) {}
  std::istream& Body() override { return body_; }
  int64_t UpdateCount() const override { return updateCount_; }

 private:
  std::istringstream body_;
  int64_t updateCount_;
};

inline Zyl::Quarlo::QuarloError ServiceError(int32_t type, const std::string& name,
                                             const std::string& message) {
  return Zyl::Quarlo::QuarloError(static_cast<Zyl::Quarlo::QuarloErrors>(type), false,
                                  std::string(name), std::string(message));
}

// A GetQueryExecution answer: the state, and the error details of a failed query.
inline QueryServiceCalls::StatusOutcome Status(Zyl::Quarlo::Model::QueryExecutionState state,
                                               std::optional<int32_t> errorType = std::nullopt,
                                               const std::string& errorMessage = "") {
  Zyl::Quarlo::Model::QueryExecutionStatus status;
  status.SetState(state);
  if (errorType) {
    Zyl::Quarlo::Model::QuarloError details;
    details.SetErrorType(*errorType);
    details.SetErrorMessage(errorMessage);
    status.SetQuarloError(details);
  }
  Zyl::Quarlo::Model::QueryExecution execution;
  execution.SetStatus(status);
  Zyl::Quarlo::Model::GetQueryExecutionResult result;
  result.SetQueryExecution(execution);
  return result;
}

// A results page as the service writes its body (the columns with their names and types).
inline std::string ResultsPageBody(const Zyl::Quarlo::Model::GetQueryResultsResult& page) {
  using Zyl::Utils::Json::JsonValue;
  Zyl::Utils::Array<JsonValue> rows(page.GetResultSet().GetRows().size());
  for (size_t r = 0; r < rows.GetLength(); ++r) {
    const auto& data = page.GetResultSet().GetRows()[r].GetData();
    Zyl::Utils::Array<JsonValue> datums(data.size());
    for (size_t c = 0; c < data.size(); ++c) {
      // An element without value is an empty object (a default value would be left out).
      datums[c] = JsonValue(std::string("{}"));
      if (data[c].VarCharValueHasBeenSet()) datums[c].WithString("VarCharValue", data[c].GetVarCharValue());
    }
    rows[r].WithArray("Data", std::move(datums));
  }
  const auto& columns = page.GetResultSet().GetResultSetMetadata().GetColumnInfo();
  Zyl::Utils::Array<JsonValue> infos(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    infos[c].WithString("Name", columns[c].GetName()).WithString("Type", columns[c].GetType());
  }
  JsonValue metadata;
  metadata.WithArray("ColumnInfo", std::move(infos));
  JsonValue set;
  set.WithArray("Rows", std::move(rows));
  set.WithObject("ResultSetMetadata", std::move(metadata));
  JsonValue body;
  body.WithInt64("UpdateCount", page.GetUpdateCount()).WithObject("ResultSet", std::move(set));
  if (!page.GetNextToken().empty()) body.WithString("NextToken", page.GetNextToken());
  return body.View().WriteCompact();
}

class ScriptedServiceCalls : public QueryServiceCalls {
 public:
  // Answers given in order; the last status is repeated when the script runs out.
  std::deque<StatusOutcome> statuses{Status(Zyl::Quarlo::Model::QueryExecutionState::SUCCEEDED)};
  std::deque<ResultsOutcome> pages;
  // Pages go through their body and the SDK's page reader (else the model is copied in).
  bool readPageBodies = false;
  std::deque<StreamOutcome> streams;
  std::optional<Zyl::Quarlo::QuarloError> startFailure;
  // Runs before each status answer (a test sets a cancel flag here).
  std::function<void()> onStatus;
  const SteppingClock* clock = nullptr;

  std::vector<Zyl::Quarlo::Model::StartQueryExecutionRequest> starts;
  // When each status request came, on the clock.
  std::vector<int64_t> statusTimes;
  std::vector<std::string> statusIds;
  std::vector<std::string> stops;
  std::vector<Zyl::Quarlo::Model::GetQueryResultsRequest> pageRequests;
  std::vector<ResultStreamRequest> streamRequests;

  StartOutcome StartQueryExecution(
      const Zyl::Quarlo::Model::StartQueryExecutionRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts.push_back(request);
    if (startFailure) return *startFailure;
    Zyl::Quarlo::Model::StartQueryExecutionResult result;
    result.SetQueryExecutionId("q-" + std::to_string(starts.size()));
    return result;
  }
  StatusOutcome GetQueryExecution(
      const Zyl::Quarlo::Model::GetQueryExecutionRequest& request) override {
    if (onStatus) onStatus();
    std::lock_guard<std::mutex> lock(mutex_);
    statusIds.push_back(request.GetQueryExecutionId());
    statusTimes.push_back(clock != nullptr ? clock->Elapsed() : 0);
    return Next(statuses, true);
  }
  StopOutcome StopQueryExecution(const std::string& queryExecutionId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stops.push_back(queryExecutionId);
    return Zyl::Quarlo::Model::StopQueryExecutionResult();
  }
  ResultsOutcome GetQueryResults(
      const Zyl::Quarlo::Model::GetQueryResultsRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pageRequests.push_back(request);
    return Next(pages, false);
  }
  PageOutcome GetQueryResultsPage(const Zyl::Quarlo::Model::GetQueryResultsRequest& request,
                                  Zyl::Quarlo::Model::GetQueryResultsPageResult* spare) override {
    if (!readPageBodies) return QueryServiceCalls::GetQueryResultsPage(request, spare);
    ResultsOutcome outcome = GetQueryResults(request);
    if (!outcome.IsSuccess()) return outcome.GetErrorWithOwnership();
    // Into the used page, as the SDK's calls read it: nothing of it may show in the new one.
    Zyl::Quarlo::Model::GetQueryResultsPageResult page =
        spare != nullptr ? std::move(*spare) : Zyl::Quarlo::Model::GetQueryResultsPageResult();
    if (!page.ReadBody(ResultsPageBody(outcome.GetResult()))) {
      return ServiceError(100, "UnreadPageBody", "the page reader refused the body");
    }
    return page;
  }
  StreamOutcome GetQueryResultsStream(const ResultStreamRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    streamRequests.push_back(request);
    return Next(streams, false);
  }

  size_t StopCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops.size();
  }

 private:
  template <class Outcome>
  static Outcome Next(std::deque<Outcome>& script, bool repeatLast) {
    if (script.empty()) return ServiceError(100, "NoScriptedAnswer", "the test gave no answer");
    Outcome next = script.front();
    if (!repeatLast || script.size() > 1) script.pop_front();
    return next;
  }

  std::mutex mutex_;
};
