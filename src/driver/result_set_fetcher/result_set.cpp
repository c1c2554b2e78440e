#include "driver/result_set_fetcher/result_set.h"

#include <stdexcept>
#include <utility>

#include "driver/query/query_context.h"
#include "driver/query/query_type.h"
#include "driver/result_set_fetcher/tab_delimited_row.h"
#include "driver/zyl_logger.h"

ResultSetBlock::ResultSetBlock(ResultPageSource pages, QueryContext& context, Statement& statement)
    : pages_(std::move(pages)), context_(context) {
  LOG_MSG("Log enter.");
  GetNextResultBlock();
  LOG_MSG("Statement type:", context_.statementType);
  if (IsStatementTypeWithoutResultSet(context_.statementType)) {
    RecordUpdateCount(statement, page_.GetUpdateCount());
    return;
  }
  OpenResultSet(statement, page_.GetResultSet().GetResultSetMetadata().GetColumnInfo());
  // The first row of the result holds the column names.
  if (IsStatementTypeWithHeaderRow(context_.statementType) &&
      !page_.GetResultSet().GetRows().empty()) {
    next_ = 1;
  }
}

void ResultSetBlock::GetNextResultBlock() {
  LOG_MSG("Log enter.");
  page_ = pages_(context_);
  next_ = 0;
}

bool ResultSetBlock::MoveToNextRow() {
  if (next_ >= page_.GetResultSet().GetRows().size()) return false;
  ++next_;
  return true;
}

bool ResultSetBlock::HasMoreData() const { return !context_.nextToken.empty(); }

void ResultSetBlock::ProccessCurrentLine() {
  const auto& data = page_.GetResultSet().GetRows()[next_ - 1].GetData();
  if (data.size() == dataColumns_.size()) {
    for (size_t i = 0; i < data.size(); ++i) {
      dataColumns_[i].SetFromText(data[i].GetVarCharValue(), data[i].VarCharValueHasBeenSet());
    }
    return;
  }
  LOG_MSG("Unexpected number of columns.", "expected", dataColumns_.size(), "received:",
          data.size());
  if (data.size() != 1) throw std::runtime_error("Single column is expected.");
  SetCellsFromTabDelimitedRow(data[0].GetVarCharValue(), dataColumns_, pieces_);
}
