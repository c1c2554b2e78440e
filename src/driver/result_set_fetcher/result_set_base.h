#pragma once
// A statement's source of result rows. It holds one cell per result column for the current row;
// a fetch refreshes them. The concrete fetchers read the service's blocks of rows and say what
// they found (Description); the statement describes the result in its IRD and then gives the
// cells their types (DescribeCells).

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/result_set_fetcher/result_description.h"

// The rule for a row with fewer values than the result has columns, whichever fetcher read it:
// the cells from `filled` on are NULL, so nothing of an earlier row shows through.
void SetMissingCellsNull(std::vector<DataColumn>& cells, size_t filled);

class ResultSetFetcherBase {
 public:
  virtual ~ResultSetFetcherBase();

  // A cursor is open: the result has rows to read (even none).
  virtual bool HasResultSet() const { return hasResultSet_; }

  // The next row into the cells: 0 when there is one, SQL_NO_DATA at the end, SQL_ERROR for a
  // row that cannot be taken into the cells (its cells are NULL, BadRowState and BadRowMessage
  // say why; the next call reads the row after it). Failures of the service or of the download
  // are thrown.
  SQLRETURN FetchNextRow();
  const std::string& BadRowState() const { return badRowState_; }
  // A fetch of a rowset gave its rows to the application (successfully, or with errors of its
  // rows): the row after them is where the next fetch starts. `rows` is how many it took.
  virtual void KeepTakenRows(uint64_t rows) = 0;
  // A fetch failed as a whole after taking `rows` rows: none of them reached the application, so
  // the next FetchNextRow gives the first of them again (asking the service again where the
  // fetcher no longer holds them). Sends no request itself.
  virtual void ReturnTakenRows(uint64_t rows) = 0;
  const std::string& BadRowMessage() const { return badRowMessage_; }

  // The cells of the current row. The vector, its size and its storage stay the same across
  // FetchNextRow (a fetch takes them once for a whole rowset); only the cells' values change.
  // Every fetcher writes its rows into these cells in place and never replaces the vector; only
  // DescribeCells, before the first row, sizes it.
  const std::vector<DataColumn>& DataColumns() const { return dataColumns_; }
  // The update count the service reported for a statement without a result set.
  int64_t GetRowCount() const { return rowCount_; }

  const ResultDescription& Description() const { return description_; }
  // One cell per described column: of the given SQL type (the IRD's concise type) for a query
  // result; a catalog result's cells take the types of its stored rows.
  void DescribeCells(const std::vector<SQLSMALLINT>& sqlTypes);

 protected:
  // Makes the next row of the current block current; false when the block is used up.
  virtual bool MoveToNextRow() = 0;
  // Replaces the used-up block by the next one (which may be empty).
  virtual void GetNextResultBlock() = 0;
  // Moves the current row's values into the cells.
  virtual void ProccessCurrentLine() = 0;
  // Another block may follow the current one.
  virtual bool HasMoreData() const = 0;

  // What a fetcher's constructor reports once its first block is in: the result's columns (a
  // cursor opens), or the update count of a statement without a result set.
  void OpenResultSet(std::vector<Zyl::Quarlo::Model::ColumnInfo> columns);
  void OpenCatalogResultSet(std::vector<const MetadataColumnInfo*> columns);
  void RecordUpdateCount(int64_t updateCount);
  // The current row had values for the first `filled` cells only (see SetMissingCellsNull).
  void SetMissingCellsNull(size_t filled) { ::SetMissingCellsNull(dataColumns_, filled); }

  std::vector<DataColumn> dataColumns_;
  int64_t rowCount_ = -1;
  bool hasResultSet_ = false;

 private:
  ResultDescription description_;
  std::string badRowState_;
  std::string badRowMessage_;
};

// Where a service fetcher's read of one query's results stands: the query, and the token of the
// next page (empty when none follows, or before the first page).
struct ResultReadPosition {
  std::string queryExecutionId;
  std::string nextToken;
};
