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
  markRow_ = next_;
}

void ResultSetBlock::AskPage(std::string& token) {
  try {
    // The used-up page lends its room to the next one (no fresh blocks for the kernel to fault
    // in).
    page_ = pages_(position_.queryExecutionId, token, page_);
  } catch (...) {
    // The lent room may hold part of an answer: nothing of it is read.
    page_ = Zyl::Quarlo::Model::GetQueryResultsPageResult();
    next_ = 0;
    throw;
  }
  next_ = 0;
}

void ResultSetBlock::GetNextResultBlock() {
  LOG_MSG("Log enter.");
  if (refetch_) {
    // The page of the first row not given, asked again with the token it was asked with.
    std::string token = markToken_;
    AskPage(token);
    position_.nextToken = std::move(token);
    pageToken_.swap(markToken_);
    markInPage_ = true;
    refetch_ = false;
    next_ = markRow_;
    return;
  }
  if (markInPage_) {
    if (markRow_ < page_.RowCount()) {
      // Rows of the page left behind were taken but not given yet.
      markToken_ = pageToken_;
      markInPage_ = false;
    } else {
      markRow_ = 0;
    }
  }
  std::string asked = position_.nextToken;
  AskPage(position_.nextToken);
  pageToken_ = std::move(asked);
}

void ResultSetBlock::KeepTakenRows(uint64_t rows) {
  if (rows == 0) return;
  markInPage_ = true;
  markRow_ = next_;
}

void ResultSetBlock::ReturnTakenRows(uint64_t) {
  if (markInPage_) {
    next_ = markRow_;
    return;
  }
  // The page in hand lies past the first row not given: the next row comes from that row's page.
  refetch_ = true;
  next_ = page_.RowCount();
}

bool ResultSetBlock::MoveToNextRow() {
  if (next_ >= page_.RowCount()) return false;
  ++next_;
  return true;
}

bool ResultSetBlock::HasMoreData() const { return refetch_ || !position_.nextToken.empty(); }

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
