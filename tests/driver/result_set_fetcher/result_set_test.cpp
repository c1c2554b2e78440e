// The paged fetcher over GetQueryResults pages.
#include "driver/result_set_fetcher/result_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/sql_exception.h"

namespace {

// Every case runs twice: pages copied in from the model, and pages read from their body.
class PagedFetcherTest : public FetcherTest, public ::testing::WithParamInterface<bool> {
 protected:
  PagedFetcherTest() { calls_.readPageBodies = GetParam(); }
  std::unique_ptr<ResultSetBlock> Build() {
    return Described(*stmt_,
                     std::make_unique<ResultSetBlock>(PagesOf(calls_, settings_), context_));
  }
  // The NextToken of each request, "-" when none was sent.
  std::vector<std::string> TokensSent() const {
    std::vector<std::string> tokens;
    for (const auto& request : calls_.pageRequests) {
      tokens.push_back(request.NextTokenHasBeenSet() ? request.GetNextToken() : "-");
    }
    return tokens;
  }
};

TEST_P(PagedFetcherTest, PagesFollowTheirTokensAndOnlyTheFirstRowIsTheHeader) {
  calls_.pages = {
      Page({"a", "b"}, {{Cell("a"), Cell("b")}, {Cell("1"), std::nullopt}, {Cell(""), Cell("x")}},
           "t1"),
      // A later page's first row is data, even when it reads like the header.
      Page({"a", "b"}, {{Cell("a"), Cell("b")}}, "t2"),
      // An empty page that still names a next one does not end the result.
      Page({"a", "b"}, {}, "t3"),
      Page({"a", "b"}, {{Cell("4"), Cell("d")}}),
  };
  auto fetcher = Build();
  EXPECT_TRUE(fetcher->HasResultSet());
  EXPECT_EQ(Diagnostics().GetRowCount(), -1);
  EXPECT_EQ(Diagnostics().GetCursorRowCount(), -1);
  const Rows expected = {{Cell("1"), std::nullopt},
                         {Cell(""), Cell("x")},
                         {Cell("a"), Cell("b")},
                         {Cell("4"), Cell("d")}};
  EXPECT_EQ(ReadAll(*fetcher), expected);
  // Exhausted: no further request.
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(TokensSent(), (std::vector<std::string>{"-", "t1", "t2", "t3"}));
  for (const auto& request : calls_.pageRequests) {
    EXPECT_EQ(request.GetQueryExecutionId(), "q-1");
    EXPECT_EQ(request.GetMaxResults(), 1000);
  }
}

TEST_P(PagedFetcherTest, HeaderIsSkippedOnceWhateverThePageSize) {
  settings_.Set("RowsToFetchPerBlock", "1");
  calls_.pages = {Page({"n"}, {{Cell("n")}}, "t1"), Page({"n"}, {{Cell("1")}}, "t2"),
                  Page({"n"}, {{Cell("2")}})};
  EXPECT_EQ(ReadAll(*Build()), (Rows{{Cell("1")}, {Cell("2")}}));
  EXPECT_EQ(calls_.pageRequests[0].GetMaxResults(), 1);

  // A result of the header alone has no rows.
  calls_.pageRequests.clear();
  calls_.pages = {Page({"n"}, {{Cell("n")}})};
  EXPECT_EQ(Build()->FetchNextRow(), SQL_NO_DATA);
  EXPECT_EQ(calls_.pageRequests.size(), 1u);

  // Statement types without a header row keep their first row.
  context_.statementType = "SHOW_TABLES";
  calls_.pages = {Page({"tab_name"}, {{Cell("t1")}, {Cell("t2")}})};
  EXPECT_EQ(ReadAll(*Build()), (Rows{{Cell("t1")}, {Cell("t2")}}));
}

TEST_P(PagedFetcherTest, StatementWithoutResultSetReportsItsUpdateCount) {
  context_.statementType = "INSERT";
  calls_.pages = {Page({}, {}, "", 5)};
  auto fetcher = Build();
  EXPECT_FALSE(fetcher->HasResultSet());
  EXPECT_EQ(fetcher->GetRowCount(), 5);
  EXPECT_EQ(Diagnostics().GetRowCount(), 5);
  EXPECT_EQ(Diagnostics().GetCursorRowCount(), -1);
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
}

TEST_P(PagedFetcherTest, ARowOfOneTabDelimitedValueIsSplitIntoTheColumns) {
  calls_.pages = {
      Page({"a", "b", "c"},
           {{Cell("a"), Cell("b"), Cell("c")}, {Cell("1\t\"q\"\t\\")}, {Cell("2\t\t")}})};
  auto fetcher = Build();
  EXPECT_EQ(ReadAll(*fetcher),
            (Rows{{Cell("1"), Cell("\"q\""), Cell("\\")}, {Cell("2"), Cell(""), Cell("")}}));
  // More values than columns fail that row alone, with the service's own text; the next row
  // follows it.
  calls_.pages = {Page({"a", "b"}, {{Cell("a"), Cell("b")},
                                    {Cell("x"), Cell("y"), Cell("z")},
                                    {Cell("1"), Cell("2")}})};
  fetcher = Build();
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_ERROR);
  EXPECT_EQ(fetcher->BadRowState() + " " + fetcher->BadRowMessage(),
            "HY000 Single column is expected.");
  EXPECT_EQ(ReadAll(*fetcher), (Rows{{Cell("1"), Cell("2")}}));
}

// Each short row follows a full one: a value the row lacks is NULL, never the one before it.
TEST_P(PagedFetcherTest, ValuesARowLacksAreNull) {
  calls_.pages = {Page({"a", "b", "c"}, {{Cell("a"), Cell("b"), Cell("c")},
                                         {Cell("p"), Cell("q"), Cell("r")},
                                         {Cell("x"), Cell("y")},
                                         {Cell("p"), Cell("q"), Cell("r")},
                                         {Cell("1\t2")},
                                         {Cell("p"), Cell("q"), Cell("r")},
                                         {Cell("3")},
                                         {Cell("p"), Cell("q"), Cell("r")},
                                         {std::nullopt}})};
  auto fetcher = Build();
  const Cell p("p"), q("q"), r("r"), null;
  EXPECT_EQ(ReadAll(*fetcher), (Rows{{p, q, r},
                                     {Cell("x"), Cell("y"), null},
                                     {p, q, r},
                                     {Cell("1"), Cell("2"), null},
                                     {p, q, r},
                                     {Cell("3"), null, null},
                                     {p, q, r},
                                     {null, null, null}}));
}

TEST_P(PagedFetcherTest, FailuresReachTheCaller) {
  calls_.pages = {ServiceError(133, "TooManyRequestsException", "slow down")};
  try {
    Build();
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(),
                 "[VeltroQuarlo][QuarloClientError]: ExceptionName: TooManyRequestsException, "
                 "ErrorType: 133, ExceptionMessage: slow down");
  }
  // A later page's failure comes out of the fetch that needs it, after the rows before it.
  calls_.pages = {Page({"n"}, {{Cell("n")}, {Cell("1")}}, "t1"),
                  ServiceError(129, "InternalServerException", "")};
  auto fetcher = Build();
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  EXPECT_THROW(fetcher->FetchNextRow(), SqlException);

  context_.statementType = "NEW_KIND";
  calls_.pages = {Page({"n"}, {})};
  EXPECT_THROW(Build(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(BothPageReaders, PagedFetcherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FromBody" : "FromModel";
                         });

}  // namespace
