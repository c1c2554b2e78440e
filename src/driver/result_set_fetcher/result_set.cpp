#include "driver/result_set_fetcher/result_set.h"

#include <utility>

#include "driver/query/query_context.h"
#include "driver/query/query_type.h"
#include "driver/result_set_fetcher/tab_delimited_row.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

ResultSetBlock::ResultSetBlock(ResultPageSource pages, const QueryContext& context)
    : pages_(std::move(pages)),
      position_{context.queryExecutionId, {}},
      statementType_(context.statementType) {
  LOG_MSG("Log enter.");
  GetNextResultBlock();
  LOG_MSG("Statement type:", statementType_);
  if (IsStatementTypeWithoutResultSet(statementType_)) {
    RecordUpdateCount(page_.GetUpdateCount());
    return;
  }
  OpenResultSet(page_.GetResultSetMetadata().GetColumnInfo());
  // The first row of the result holds the column names.
  if (IsStatementTypeWithHeaderRow(statementType_) && page_.RowCount() > 0) {
    next_ = 1;
  }
}

void ResultSetBlock::GetNextResultBlock() {
  LOG_MSG("Log enter.");
  // The used-up page lends its room to the next one (no fresh blocks for the kernel to fault in).
  page_ = pages_(position_.queryExecutionId, position_.nextToken, page_);
  next_ = 0;
}

bool ResultSetBlock::MoveToNextRow() {
  if (next_ >= page_.RowCount()) return false;
  ++next_;
  return true;
}

bool ResultSetBlock::HasMoreData() const { return !position_.nextToken.empty(); }

void ResultSetBlock::ProccessCurrentLine() {
  const Zyl::Quarlo::Model::PageCell* data = page_.RowCells(next_ - 1);
  const size_t width = page_.RowWidth(next_ - 1);
  if (width == dataColumns_.size()) {
    // The cell pointers are taken once, before the loop: the compiler cannot tell that filling a
    // cell leaves the vectors' storage alone, so it would read their data() and end again for
    // every cell.
    const Zyl::Quarlo::Model::PageCell* text = data;
    for (DataColumn *cell = dataColumns_.data(), *end = cell + width; cell != end; ++cell, ++text) {
      cell->FillFromServiceText(page_.Text(*text), text->present);
    }
    return;
  }
  LOG_MSG("Unexpected number of columns.", "expected", dataColumns_.size(), "received:", width);
  SetCellsFromRowOfOtherWidth(
      data, width, [this](const Zyl::Quarlo::Model::PageCell& cell) { return page_.Text(cell); },
      dataColumns_, pieces_);
}
