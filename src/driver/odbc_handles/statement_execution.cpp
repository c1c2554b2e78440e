// Preparing and executing queries, choosing the fetcher of their result, and cancelling.

#include <sqlext.h>

#include <algorithm>
#include <string>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/connection_services.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/execution_services.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/odbc_handles/statement_test_points.h"
#include "driver/query/execution_parameters.h"
#include "driver/query/query_type.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/service/db_client.h"
#include "driver/sql_exception.h"
#include "driver/string_converter.h"

SQLRETURN Statement::Prepare(const std::string& query, bool skipMetadata) {
  std::lock_guard<std::mutex> lock(mutex_);
  return RunCancellable([&] { return PrepareQuery(query, skipMetadata); });
}

SQLRETURN Statement::PrepareQuery(const std::string& query, bool skipMetadata) {
  // Until this preparation succeeds there is no prepared query: a failed one must not leave an
  // earlier query's flag on the new text.
  context_.prepared = false;
  // The service's SQL has no way to write U+0000: nothing of such a text is sent.
  RefuseInnerNul(query, "SQL text", "HY000");
  SetContextQueryAndType(query);
  // The previous result goes before the new query's columns are read.
  CloseResultUnlocked();
  if (!skipMetadata) QueryResultSetMetadata();
  context_.prepared = true;
  return SQL_SUCCESS;
}

void Statement::SetContextQueryAndType(const std::string& query) {
  const bool translate = attributes_.GetAttribute<SQLULEN>(SQL_ATTR_NOSCAN) == SQL_NOSCAN_OFF;
  EscapedQuery escaped = GetConnectionServices().getEscapedQuery(query, translate);
  context_.query = std::move(escaped.text);
  context_.parameters = escaped.parameterCount;
  context_.markerParameters = std::move(escaped.markerParameters);
  context_.executionParameters.clear();
  // Classified as the application wrote it, before translation.
  context_.queryType = GetQueryType(query);
  dataAtExecutionIndex_ = -1;
  needData_ = false;
  exchangeOfDirect_ = false;
  ResizeParameters(context_.parameters);
  Descriptor& ipd = *GetDescriptor(kDescriptorKindIpd);
  if (context_.parameters > 0 &&
      context_.parameters > static_cast<uint64_t>(std::max<SQLSMALLINT>(ipd.GetRecordCount(), 0))) {
    ipd.SetRecordCount(static_cast<int64_t>(context_.parameters));
  }
  LOG_MSG("query:", query, "escaped:", context_.query, "params:", context_.parameters,
          "query_type:", context_.queryType);
}

void Statement::QueryResultSetMetadata() {
  LOG_MSG("Log enter.");
  QueryContext metadata = context_;
  if (!IsQueryReturnResultSet(metadata.queryType)) {
    // Described as a statement without result columns; nothing is sent.
    GetDescriptor(kDescriptorKindIrd)->SetStatementPrepared(true);
    return;
  }
  // The markers get NULL, so the query runs without bound values.
  metadata.executionParameters.assign(metadata.markerParameters.size(), "NULL");
  if (IsSelectTypeQuery(metadata.queryType)) {
    metadata.query = WrapQueryWithLimitClause(metadata.query);
  }
  metadata.metadataQuery = true;
  GetConnectedClient().ExecuteQuery(metadata);
  // Building the fetcher describes the result in the IRD; no fetcher is kept, so fetching still
  // needs an execution.
  CreateResultSetFetcher(metadata);
}

SQLRETURN Statement::ExecuteQuery(const std::string& query) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fetcher_ != nullptr && fetcher_->HasResultSet()) {
    THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  }
  return RunCancellable([&] {
    PrepareQuery(query, true);
    const SQLRETURN rc = SubmitQueryForExecution();
    exchangeOfDirect_ = rc == SQL_NEED_DATA;
    return rc;
  });
}

SQLRETURN Statement::Execute() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!context_.prepared) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  // Each execution collects its parameters afresh: values sent at execution time for an earlier
  // execution are asked for again, never resent, and parameters bound again after
  // SQL_RESET_PARAMS find their storage.
  ResizeParameters(context_.parameters);
  dataAtExecutionIndex_ = -1;
  exchangeOfDirect_ = false;
  return RunCancellable([this] { return SubmitQueryForExecution(); });
}

Statement::CancellableCall::CancellableCall(Statement& statement)
    : statement_(statement), stop_(&statement.cancelRequested_) {
  ReachStatementTestPoint(statement_, StatementTestPoint::kCallStarting);
  const std::lock_guard<std::mutex> scope(statement_.cancelScope_);
  ReachStatementTestPoint(statement_, StatementTestPoint::kClearingAtStart);
  statement_.ClearCancelRequest();
  statement_.cancellableRunning_ = true;
}

Statement::CancellableCall::~CancellableCall() {
  const std::lock_guard<std::mutex> scope(statement_.cancelScope_);
  statement_.cancellableRunning_ = false;
  statement_.ClearCancelRequest();
}

bool Statement::StopCancellableCall() {
  const std::lock_guard<std::mutex> scope(cancelScope_);
  if (!cancellableRunning_) return false;
  cancelRequested_.Stop();
  return true;
}

void Statement::RethrowAsCancelIfStopped() {
  if (!cancelRequested_.IsStopped()) throw;
  // The cancel's record stands alone, not after the records of rows a fetch read before it.
  Clear();
  THROW_SQL_EXCEPTION(kOperationCanceledMessage, "HY008");
}

SQLRETURN Statement::SubmitQueryForExecution() {
  LOG_MSG("Query:", context_.query);
  needData_ = false;
  RefuseParameterArrays();
  if (FindNextApplicationIndex().first != -1) {
    needData_ = true;
    return SQL_NEED_DATA;
  }
  BuildExecutionParameters(context_);
  GetConnectedClient().ExecuteQuery(context_);
  std::unique_ptr<ResultSetFetcherBase> fetcher = CreateResultSetFetcher(context_);
  const int64_t rows = fetcher->GetRowCount();
  ReplaceFetcher(std::move(fetcher));
  // The row count first: a result set reports none, so its statement type is not looked up.
  if (rows == 0 && IsStatementTypeWithoutResultSet(context_.statementType)) return SQL_NO_DATA;
  return SQL_SUCCESS;
}

void Statement::EndDataExchange() {
  // SQLExecDirect's query was never prepared for the application: nothing is left to execute.
  if (needData_ && exchangeOfDirect_) context_.prepared = false;
  needData_ = false;
  dataAtExecutionIndex_ = -1;
  exchangeOfDirect_ = false;
}

void Statement::RefuseParameterArrays() {
  if (context_.parameters == 0) return;
  // Sending only the first set of an array would silently lose the others.
  const auto size =
      GetDescriptor(kDescriptorKindApd)->GetHeader().GetAttribute<SQLULEN>(SQL_DESC_ARRAY_SIZE);
  if (size > 1) THROW_SQL_EXCEPTION("Optional feature not implemented", "HYC00");
}

void Statement::BuildExecutionParameters(QueryContext& context) {
  LOG_MSG("Log enter.");
  if (context.parameters == 0) return;
  BuildConversionContextForParameters();
  // Every bound parameter is converted, also one whose marker a rewrite dropped; the list sent
  // follows the markers of the text sent.
  context.executionParameters = ArrangeForMarkers(
      GetExecutionServices().constructExecutionParameters(parameterValues_, parameterContexts_),
      context.markerParameters);
}

std::unique_ptr<ResultSetFetcherBase> Statement::CreateResultSetFetcher(QueryContext& context) {
  LOG_MSG("Log enter.");
  const std::string kind = settings_->GetValue("ResultFetcher");
  const ResultFetcherRow* row = FindResultFetcher(GetExecutionServices().resultFetchers, kind);
  if (row == nullptr) throw SqlException("Invalid result fetcher type: " + kind, "HY000");
  std::unique_ptr<ResultSetFetcherBase> fetcher = row->build(ResultFetcherInputs{
      GetConnectedClient(), connection_->GetCredentialsProvider(), *settings_, context});
  if (fetcher == nullptr) throw SqlException("No result fetcher was built.", "HY000");
  DescribeResult(*fetcher);
  return fetcher;
}

SQLRETURN Statement::CancelProcessing() {
  LOG_MSG("Log enter.");
  // A call that may send requests runs on another thread: its request in flight wakes and
  // stops, and the diagnostics are that call's. Nothing else is recorded as a cancel.
  if (StopCancellableCall()) return SQL_SUCCESS;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  // Another call that sends nothing holds the statement: there is nothing to cancel, and its
  // result is not pulled from under it.
  if (!lock.owns_lock()) return SQL_SUCCESS;
  const bool odbc2 = settings_->GetOdbcVersion() == SQL_OV_ODBC2;
  // No processing on the statement: no effect at all, its records stay.
  if (!needData_ && !odbc2) return SQL_SUCCESS;
  auto cancel = [this, odbc2](Statement*) -> SQLRETURN {
    EndDataExchange();
    if (odbc2) CloseResultUnlocked();
    return SQL_SUCCESS;
  };
  // An ordinary call on the statement, which clears its records; not while another call is
  // inside (a diagnostics read, or a call that has let go of the statement but not yet posted
  // its outcome), whose records they are.
  return dispatch::InvokeCatching(cancel, this, Calls() <= 1);
}
