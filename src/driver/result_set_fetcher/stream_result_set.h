#pragma once
// The streaming fetcher: reads a finished query's rows from the streaming results endpoint, one
// page of RowsToFetchPerBlock rows per request. A page is a body of lines: the result metadata
// (JSON, "ColumnInfo"), on the first page the header row of the statement types that have one,
// one JSON object per row ({"data":[{"varCharValue":"..."},{}]}, an element without a string
// value being NULL), and, when more rows follow, the next page's token as the last line. The body
// is taken as one block and split into lines where it lies; each row is parsed in place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/result_set_fetcher/stream_row_reader.h"

struct QueryContext;

class StreamResultSetBlock : public ResultSetFetcherBase {
 public:
  // Fetches the first page at once and describes the result, or records the update count of a
  // statement without a result set. Only the context's execution id and statement type are read,
  // while it is built.
  StreamResultSetBlock(ResultStreamSource pages, const QueryContext& context);

  void KeepTakenRows(uint64_t rows) override;
  void ReturnTakenRows(uint64_t rows) override;

 protected:
  bool MoveToNextRow() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool HasMoreData() const override;

 private:
  // The next line of the block into line_, its end marked with a NUL in place; false at the end
  // of the body.
  bool ReadLine();
  // The usual row, read where it starts in the block without a search for its line's end first;
  // false (nothing taken) for any other line, which ReadLine then reads.
  bool TakeCompactRow();
  // The page's rows are used up; its last row line ended at `rowsEnd`.
  void EndPage(size_t rowsEnd) {
    rowsEnd_ = rowsEnd;
    pageEnded_ = true;
  }

  ResultStreamSource pages_;
  ResultReadPosition position_;
  // The token the page was asked with (empty for the first page).
  std::string pageToken_;
  std::shared_ptr<ResultStreamPage> page_;
  // The page's body, and where the next line starts in it.
  std::string block_;
  size_t nextLine_ = 0;
  // The body broke off after the block's last byte.
  bool broken_ = false;
  char* lineData_ = nullptr;
  std::string_view line_;
  // The current row's cells, read in place from line_.
  StreamRowReader row_;
  // The page's rows are used up: its token (if any) is in the position.
  bool pageEnded_ = false;
  // Where the page's first row line starts (0: no page is in hand) and where its rows end.
  size_t firstRowLine_ = 0;
  size_t rowsEnd_ = 0;
  // The first row no fetch has given the application yet: at markLine_ of the page (0: its first
  // row), or, once the page in hand moved past it or broke off, in the page asked with
  // markToken_, which is asked again (refetch_) when a failed fetch gives its rows back.
  bool markInPage_ = true;
  size_t markLine_ = 0;
  std::string markToken_;
  bool refetch_ = false;
  std::vector<std::string_view> pieces_;
};
