#pragma once
// The paged fetcher: reads a finished query's rows through the results API, one page of
// RowsToFetchPerBlock rows at a time, holding only the current page.

#include <cstddef>
#include <cstdint>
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

  void KeepTakenRows(uint64_t rows) override;
  void ReturnTakenRows(uint64_t rows) override;

 protected:
  bool MoveToNextRow() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool HasMoreData() const override;

 private:
  // Asks the page of `token` into page_ (its room lent to the request); a failed request leaves
  // page_ empty and the token as it was.
  void AskPage(std::string& token);

  ResultPageSource pages_;
  ResultReadPosition position_;
  // The token page_ was asked with (empty for the first page).
  std::string pageToken_;
  std::string statementType_;
  Zyl::Quarlo::Model::GetQueryResultsPageResult page_;
  // The row after the current one.
  size_t next_ = 0;
  // The first row no fetch has given the application yet: row markRow_ of page_, or, once page_
  // moved past it, of the page asked with markToken_, which is asked again (refetch_) when a
  // failed fetch gives its rows back.
  bool markInPage_ = true;
  size_t markRow_ = 0;
  std::string markToken_;
  bool refetch_ = false;
  // The values of a tab-delimited row, reused from row to row.
  std::vector<std::string_view> pieces_;
};
