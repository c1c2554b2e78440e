#include "driver/result_set_fetcher/result_set_base.h"

#include <sqlext.h>

#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo/model/column_info.h"

ResultSetFetcherBase::~ResultSetFetcherBase() = default;

SQLRETURN ResultSetFetcherBase::FetchNextRow() {
  LOG_MSG("Log enter.");
  while (!MoveToNextRow()) {
    if (!HasMoreData()) return SQL_NO_DATA;
    GetNextResultBlock();
  }
  ProccessCurrentLine();
  return SQL_SUCCESS;
}

void ResultSetFetcherBase::InitializeMetadata(
    const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns, Descriptor& ird) {
  ird.SetupIrdResultSetInformation(columns);
  dataColumns_.assign(columns.size(), DataColumn{});
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto type =
        ird.GetRecord(i + 1).Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
    BuildDataColumn(dataColumns_[i], type, false);
  }
}

void ResultSetFetcherBase::OpenResultSet(
    Statement& statement, const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns) {
  statement.SetRowCount(-1);
  statement.SetCursorRowCount(-1);
  InitializeMetadata(columns, *statement.GetDescriptor(kDescriptorKindIrd));
  hasResultSet_ = true;
}

void ResultSetFetcherBase::RecordUpdateCount(Statement& statement, int64_t updateCount) {
  rowCount_ = updateCount;
  statement.SetRowCount(updateCount);
  statement.SetCursorRowCount(-1);
  // Described, with no columns: SQLNumResultCols answers 0 instead of HY007.
  statement.GetDescriptor(kDescriptorKindIrd)->SetStatementPrepared(true);
  hasResultSet_ = false;
}
