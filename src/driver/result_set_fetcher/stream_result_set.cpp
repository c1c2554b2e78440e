#include "driver/result_set_fetcher/stream_result_set.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <utility>

#include "driver/query/query_context.h"
#include "driver/query/query_type.h"
#include "driver/result_set_fetcher/tab_delimited_row.h"
#include "driver/service/query_service_calls.h"
#include "driver/service/service_errors.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/quarlo/model/result_set_metadata.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

// A row line is a JSON object; a token never is.
bool StartsAnObject(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first != std::string_view::npos && line[first] == '{';
}

// A body found cut or unreadable after the call names the call and the answer it came in.
[[noreturn]] void ThrowUnreadableStream(const std::string& message, const ResultStreamPage& page) {
  const ServiceAnswerOrigin origin = page.Origin();
  THROW_SQL_EXCEPTION(message + ServiceAnswerDetails("GetQueryResultsStream", origin.endpoint,
                                                     origin.status, message),
                      "HY000");
}

}  // namespace

StreamResultSetBlock::StreamResultSetBlock(ResultStreamSource pages, const QueryContext& context)
    : pages_(std::move(pages)), position_{context.queryExecutionId, {}} {
  LOG_MSG("Log enter.");
  GetNextResultBlock();
  LOG_MSG("Statement type:", context.statementType);
  if (IsStatementTypeWithoutResultSet(context.statementType)) {
    RecordUpdateCount(page_->UpdateCount());
    return;
  }
  const Zyl::Utils::Json::JsonValue metadata{std::string(line_)};
  if (!metadata.WasParseSuccessful()) {
    LOG_ERROR("Unreadable result metadata:", std::string(line_));
    ThrowUnreadableStream("The result metadata of the stream could not be read.", *page_);
  }
  OpenResultSet(Zyl::Quarlo::Model::ResultSetMetadata(metadata.View()).GetColumnInfo());
  // Line 2 of the first page holds the column names, when the result has rows at all.
  if (IsStatementTypeWithHeaderRow(context.statementType)) MoveToNextRow();
  markLine_ = nextLine_;
}

void StreamResultSetBlock::GetNextResultBlock() {
  LOG_MSG("Log enter.");
  const bool again = refetch_;
  if (!again && markInPage_) {
    if ((markLine_ != 0 ? markLine_ : firstRowLine_) < rowsEnd_) {
      // Rows of the page left behind were taken but not given yet.
      markToken_ = pageToken_;
      markInPage_ = false;
    } else {
      markLine_ = 0;
    }
  }
  std::string token = again ? markToken_ : position_.nextToken;
  line_ = {};
  lineData_ = nullptr;
  nextLine_ = 0;
  firstRowLine_ = 0;
  rowsEnd_ = 0;
  pageEnded_ = true;
  try {
    // The used page's block lends its room to the next body, so pages of about one size reuse
    // one allocation (no fresh block for the kernel to fault in again).
    page_ = pages_(position_.queryExecutionId, token, block_);
    if (!page_->Body().good()) {
      throw SqlException(
          "Unable to load the result. Please decrease RowsToFetchPerBlock parameter to transfer "
          "less than 2GB in one batch.",
          "HY000");
    }
    broken_ = !page_->TakeBody(block_);
  } catch (...) {
    // The lent block may hold part of an answer: nothing of it is read. The token stays, so the
    // page is asked again.
    block_.clear();
    broken_ = false;
    throw;
  }
  // The token that named this page is used up; the next one is this page's last line.
  pageToken_ = again ? markToken_ : std::move(position_.nextToken);
  position_.nextToken.clear();
  if (again) {
    markInPage_ = true;
    refetch_ = false;
  }
  // Line 1, the metadata, is read on every page; only the first page's is used.
  pageEnded_ = !ReadLine();
  firstRowLine_ = std::max<size_t>(nextLine_, 1);
  // A page asked again goes on at the first row not given (as far as its body goes).
  if (again && markLine_ != 0) nextLine_ = std::min(markLine_, block_.size());
}

void StreamResultSetBlock::KeepTakenRows(uint64_t rows) {
  if (rows == 0) return;
  markInPage_ = true;
  markLine_ = nextLine_;
}

void StreamResultSetBlock::ReturnTakenRows(uint64_t) {
  if (markInPage_ && broken_) {
    // The body broke off: the rows from the mark on come from the page asked again. The token
    // in hand is the one asked with, so it moves to the mark without a copy.
    markToken_.swap(pageToken_);
    markInPage_ = false;
  }
  if (!markInPage_) {
    refetch_ = true;
    pageEnded_ = true;
    return;
  }
  if (firstRowLine_ == 0) {
    // The request for the page after the mark failed: it is asked again.
    pageEnded_ = true;
    return;
  }
  nextLine_ = markLine_ != 0 ? markLine_ : firstRowLine_;
  pageEnded_ = false;
  position_.nextToken.clear();
}

bool StreamResultSetBlock::ReadLine() {
  const size_t rest = block_.size() - nextLine_;
  char* start = block_.data() + nextLine_;
  auto* end = static_cast<char*>(std::memchr(start, '\n', rest));
  // A line that reaches the break is cut short.
  if (broken_ && end == nullptr) {
    ThrowUnreadableStream("The result stream broke off while it was read.", *page_);
  }
  if (rest == 0) return false;
  if (end == nullptr) end = start + rest;
  nextLine_ = std::min(block_.size(), static_cast<size_t>(end - block_.data()) + 1);
  // Ends the line for the in-place parse (at the block's end this is its own terminator).
  *end = '\0';
  lineData_ = start;
  line_ = {start, static_cast<size_t>(end - start)};
  return true;
}

bool StreamResultSetBlock::TakeCompactRow() {
  const char* const start = block_.data() + nextLine_;
  const char* const stop = block_.data() + block_.size();
  const char* const after = row_.ScanCompactAt(start, stop);
  if (after == nullptr) return false;
  if (after == stop) {
    // The last line without a line feed: a broken body's is left to ReadLine to refuse.
    if (broken_) return false;
    nextLine_ = block_.size();
    return true;
  }
  if (*after != '\n') return false;
  nextLine_ = static_cast<size_t>(after - block_.data()) + 1;
  return true;
}

bool StreamResultSetBlock::MoveToNextRow() {
  if (pageEnded_) return false;
  if (TakeCompactRow()) return true;
  const size_t lineStart = nextLine_;
  if (!ReadLine() || line_.empty()) {
    EndPage(lineStart);
    return false;
  }
  if (!StartsAnObject(line_)) {
    // The last line names the next page.
    position_.nextToken = std::string(line_);
    EndPage(lineStart);
    return false;
  }
  if (row_.Read(lineData_, line_.size())) return true;
  // A row cut short (a broken transfer) must not pass for the end of the result, nor be sent
  // back as a token.
  LOG_ERROR("Unreadable row in the result stream of query", position_.queryExecutionId);
  ThrowUnreadableStream("A row of the result stream could not be read: the result is incomplete.",
                        *page_);
}

bool StreamResultSetBlock::HasMoreData() const { return refetch_ || !position_.nextToken.empty(); }

void StreamResultSetBlock::ProccessCurrentLine() {
  const std::vector<StreamRowCell>& cells = row_.Cells();
  const size_t count = cells.size();
  if (count == dataColumns_.size()) {
    // The cell pointers are taken once, before the loop: the compiler cannot tell that filling a
    // cell leaves the vectors' storage alone, so it would read their data() and end again for
    // every cell.
    const StreamRowCell* text = cells.data();
    for (DataColumn *cell = dataColumns_.data(), *end = cell + count; cell != end; ++cell, ++text) {
      cell->FillFromServiceText(text->text, text->present);
    }
    return;
  }
  LOG_MSG("Unexpected number of columns, expected:", dataColumns_.size(), "received:", count);
  SetCellsFromRowOfOtherWidth(
      cells.data(), count, [](const StreamRowCell& cell) { return cell.text; }, dataColumns_,
      pieces_);
}
