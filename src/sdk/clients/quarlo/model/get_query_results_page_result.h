#pragma once
// The result of GetQueryResultsPage: one page of query results as the paged fetcher reads it.
// The cells' texts lie in one block of the page (no string per cell); the metadata is the
// model's own shape. A page is read from the answer body by a streaming reader that takes only
// the form the service writes; any other body is read through the generic document and the model
// (GetQueryResultsResult) and copied in, so both roads give the same page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/clients/quarlo/model/get_query_results_result.h"
#include "sdk/clients/quarlo/model/result_set_metadata.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Quarlo::Model {

// One datum of a row: its text in the page's block, or no value (NULL).
struct PageCell {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool present = false;
};

class GetQueryResultsPageResult {
 public:
  GetQueryResultsPageResult() = default;
  // The model's page, its texts copied into the block.
  explicit GetQueryResultsPageResult(const GetQueryResultsResult& result);

  // Reads an answer body written in the service's own form: an object of UpdateCount (an
  // integer), ResultSet ({"Rows":[{"Data":[{"VarCharValue":"text"} or {}, ...]}, ...],
  // "ResultSetMetadata":{...}}) and NextToken (a text), each key at most once. False for any
  // other body (another key, type or spelling, a NUL character, invalid JSON), which the model's
  // reader must then read; the page is left empty.
  // A page read before lends its room: the lists and the block keep their capacity, and its
  // metadata is not read again when the new body carries the same bytes.
  bool ReadBody(const std::string& body);
  // The same for the body in buffer, which the page then takes as its block (the buffer is left
  // empty); the block it held before becomes the room for the next request's body. On false the
  // buffer is left as it was.
  bool TakeBody(Zyl::Utils::Stream::BodyBufferStreamBuf& buffer);

  // The room for the next request's answer body.
  std::string* BodyRoom() { return &bodyRoom_; }

  int64_t GetUpdateCount() const { return updateCount_; }
  const std::string& GetNextToken() const { return nextToken_; }
  const ResultSetMetadata& GetResultSetMetadata() const { return metadata_; }
  const std::string& GetRequestId() const { return requestId_; }
  void SetRequestId(const std::string& value) { requestId_ = value; }

  std::size_t RowCount() const { return rowStarts_.empty() ? 0 : rowStarts_.size() - 1; }
  // The datums of a row: cells + first, count of them.
  const PageCell* RowCells(std::size_t row) const { return cells_.data() + rowStarts_[row]; }
  std::size_t RowWidth(std::size_t row) const { return rowStarts_[row + 1] - rowStarts_[row]; }
  // The cell's text; the empty text for a cell without value.
  std::string_view Text(const PageCell& cell) const {
    return {block_.data() + cell.offset, cell.length};
  }

 private:
  class BodyHandler;

  void Clear();
  // Reads body into the lists; the texts lie in body, or in decoded_ for decodedCells_.
  bool Read(const std::string& body);
  void AppendDecoded();

  // The cells' texts (for a page read from its body: the body itself, then the texts that
  // needed decoding).
  std::string block_;
  std::string decoded_;
  std::vector<std::size_t> decodedCells_;
  std::vector<PageCell> cells_;
  // Index in cells_ of each row's first cell, then the end of the last row.
  std::vector<std::size_t> rowStarts_;
  int64_t updateCount_ = 0;
  std::string nextToken_;
  ResultSetMetadata metadata_;
  // The bytes metadata_ was read from (empty when not read from a body).
  std::string metadataText_;
  std::string requestId_;
  std::string bodyRoom_;
};

}  // namespace Zyl::Quarlo::Model
