/*
 * Runs the row loop shared by the fetchers and stores what their constructors report.
 * DescribeCells must come after that report, because it branches on the recorded kind, and before
 * the first FetchNextRow, which pulls blocks through the subclass's overrides until a row is
 * current or no data is left.
 */
#include "driver/result_set_fetcher/result_set_base.h"

#include <cassert>
#include <utility>

#include "driver/zyl_logger.h"

void SetMissingCellsNull(std::vector<DataColumn>& cells, size_t filled) {
  // With five cells and `filled` 3, cells 3 and 4 become NULL; a `filled` of five or more changes
  // nothing.
  for (size_t i = filled; i < cells.size(); ++i) {
    cells[i].hasValue = false;
    cells[i].unreadable = false;
  }
}

ResultSetFetcherBase::~ResultSetFetcherBase() = default;

SQLRETURN ResultSetFetcherBase::FetchNextRow() {
  LOG_MSG("Log enter.");
#ifndef NDEBUG
  const DataColumn* const cells = dataColumns_.data();
  const size_t count = dataColumns_.size();
#endif
  try {
    // This loops because a new block may hold no rows while another still follows it.
    while (!MoveToNextRow()) {
      if (!HasMoreData()) return SQL_NO_DATA;
      GetNextResultBlock();
    }
    ProccessCurrentLine();
  } catch (const BadRowError& failure) {
    // The row is passed: it fails alone, and nothing of an earlier row shows through its cells.
    ::SetMissingCellsNull(dataColumns_, 0);
    badRowState_ = failure.GetSqlState();
    // The text is copied into a member because the exception ends with this handler.
    badRowMessage_ = failure.what();
    return SQL_ERROR;
  }
  // The cells a fetch holds across its rows must not have moved.
  assert(dataColumns_.data() == cells && dataColumns_.size() == count);
  return SQL_SUCCESS;
}

void ResultSetFetcherBase::DescribeCells(const std::vector<SQLSMALLINT>& sqlTypes) {
  if (description_.kind == ResultDescription::Kind::kCatalogColumns) {
    dataColumns_.resize(sqlTypes.size());
    return;
  }
  // Unlike the resize above, assign overwrites existing cells too, so each starts from a default
  // one.
  dataColumns_.assign(sqlTypes.size(), DataColumn{});
  for (size_t i = 0; i < sqlTypes.size(); ++i) BuildDataColumn(dataColumns_[i], sqlTypes[i], false);
}

void ResultSetFetcherBase::OpenResultSet(std::vector<Zyl::Quarlo::Model::ColumnInfo> columns) {
  description_.kind = ResultDescription::Kind::kColumns;
  description_.columns = std::move(columns);
  hasResultSet_ = true;
}

void ResultSetFetcherBase::OpenCatalogResultSet(std::vector<const MetadataColumnInfo*> columns) {
  description_.kind = ResultDescription::Kind::kCatalogColumns;
  description_.catalogColumns = std::move(columns);
  hasResultSet_ = true;
}

void ResultSetFetcherBase::RecordUpdateCount(int64_t updateCount) {
  description_.kind = ResultDescription::Kind::kUpdateCount;
  description_.updateCount = updateCount;
  // GetRowCount reads this copy, while Description carries the other.
  rowCount_ = updateCount;
  hasResultSet_ = false;
}
