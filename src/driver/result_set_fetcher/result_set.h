#pragma once
// The paged fetcher: reads a finished query's rows through the results API, one page of
// RowsToFetchPerBlock rows at a time, holding only the current page.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/result_set_fetcher/result_page_sources.h"
#include "driver/result_set_fetcher/result_set_base.h"

struct QueryContext;

class ResultSetBlock : public ResultSetFetcherBase {
 public:
  // Fetches the first page at once and describes the result (passing over the header row of the
  // statement types that have one), or records the update count of a statement without a result
  // set. Only the context's execution id and statement type are read, while it is built.
  ResultSetBlock(ResultPageSource pages, const QueryContext& context);

 protected:
  bool MoveToNextRow() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool HasMoreData() const override;

 private:
  ResultPageSource pages_;
  ResultReadPosition position_;
  std::string statementType_;
  Zyl::Quarlo::Model::GetQueryResultsPageResult page_;
  // The row after the current one.
  size_t next_ = 0;
  // The values of a tab-delimited row, reused from row to row.
  std::vector<std::string_view> pieces_;
};
