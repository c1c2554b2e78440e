#pragma once
// A statement's source of result rows. It holds one cell per result column for the current row;
// a fetch refreshes them. The concrete fetchers read the service's blocks of rows.

#include <sql.h>

#include <cstdint>
#include <vector>

#include "driver/conversion/column.h"

class Descriptor;
class Statement;
namespace Zyl::Quarlo::Model {
class ColumnInfo;
}

class ResultSetFetcherBase {
 public:
  virtual ~ResultSetFetcherBase();

  // A cursor is open: the result has rows to read (even none).
  virtual bool HasResultSet() const { return hasResultSet_; }

  // The next row into the cells: 0 when there is one, SQL_NO_DATA at the end. Failures of the
  // service or of the download are thrown.
  SQLRETURN FetchNextRow();

  const std::vector<DataColumn>& DataColumns() const { return dataColumns_; }
  // The update count the service reported for a statement without a result set.
  int64_t GetRowCount() const { return rowCount_; }

 protected:
  // Makes the next row of the current block current; false when the block is used up.
  virtual bool MoveToNextRow() = 0;
  // Replaces the used-up block by the next one (which may be empty).
  virtual void GetNextResultBlock() = 0;
  // Moves the current row's values into the cells.
  virtual void ProccessCurrentLine() = 0;
  // Another block may follow the current one.
  virtual bool HasMoreData() const = 0;

  // Describes the result in the statement's IRD and gives each cell its column's kind. The
  // caller holds the statement's lock.
  void InitializeMetadata(const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns,
                          Descriptor& ird);

  // What a service fetcher's constructor tells the statement once its first block is in: the
  // result's columns (a cursor opens), or the update count of a statement without a result set.
  // The caller holds the statement's lock.
  void OpenResultSet(Statement& statement,
                     const std::vector<Zyl::Quarlo::Model::ColumnInfo>& columns);
  void RecordUpdateCount(Statement& statement, int64_t updateCount);

  std::vector<DataColumn> dataColumns_;
  int64_t rowCount_ = -1;
  bool hasResultSet_ = false;
};
