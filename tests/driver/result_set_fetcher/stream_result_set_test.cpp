// The streaming fetcher over bodies of lines.
#include "driver/result_set_fetcher/stream_result_set.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <istream>
#include <memory>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"
#include "driver/sql_exception.h"

namespace {

// A body whose stream breaks after its first bytes, as a transfer cut off under the reader.
class BreakingBodyBuf : public std::streambuf {
 public:
  explicit BreakingBodyBuf(std::string delivered) : delivered_(std::move(delivered)) {
    setg(delivered_.data(), delivered_.data(), delivered_.data() + delivered_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("connection reset"); }

 private:
  std::string delivered_;
};

class BreakingStreamPage : public ResultStreamPage {
 public:
  explicit BreakingStreamPage(std::string delivered, ServiceAnswerOrigin origin = {})
      : buffer_(std::move(delivered)), origin_(std::move(origin)) {}
  std::istream& Body() override { return body_; }
  int64_t UpdateCount() const override { return 0; }
  ServiceAnswerOrigin Origin() const override { return origin_; }

 private:
  BreakingBodyBuf buffer_;
  ServiceAnswerOrigin origin_;
  std::istream body_{&buffer_};
};

// A page whose row lines are the same JSON with blanks in them, so that no row is in the compact
// form and every one goes through the document parse.
class SpacedRowsPage : public ResultStreamPage {
 public:
  explicit SpacedRowsPage(std::shared_ptr<ResultStreamPage> page) : page_(std::move(page)) {}
  std::istream& Body() override { return page_->Body(); }
  int64_t UpdateCount() const override { return page_->UpdateCount(); }
  ServiceAnswerOrigin Origin() const override { return page_->Origin(); }
  bool TakeBody(std::string& block) override {
    const bool whole = page_->TakeBody(block);
    static constexpr std::string_view kCompactStart = R"({"data":[)";
    for (size_t at = 0; at < block.size();) {
      if (block.compare(at, kCompactStart.size(), kCompactStart) == 0) {
        block.replace(at, kCompactStart.size(), R"({ "data" : [ )");
      }
      const size_t end = block.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return whole;
  }

 private:
  std::shared_ptr<ResultStreamPage> page_;
};

// Every case reads its rows as the service writes them (the compact scan) and with blanks in them
// (the document parse): both roads give the same rows and the same errors.
class StreamFetcherTest : public FetcherTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<StreamResultSetBlock> Build() {
    ResultStreamSource pages = StreamedPagesOf(calls_, settings_);
    if (GetParam()) {
      pages = [pages](const std::string& id, std::string& token, std::string& spare) {
        return std::shared_ptr<ResultStreamPage>(
            std::make_shared<SpacedRowsPage>(pages(id, token, spare)));
      };
    }
    return Described(*stmt_, std::make_unique<StreamResultSetBlock>(std::move(pages), context_));
  }
  std::string Failure(ResultSetFetcherBase& fetcher) {
    try {
      ReadAll(fetcher);
    } catch (const SqlException& e) {
      return e.GetSqlState() + " " + e.what();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }
};

TEST_P(StreamFetcherTest, PagesFollowTheTokenLine) {
  const std::string meta = MetadataLine({"a", "b"});
  calls_.streams = {
      StreamPage(meta + RowLine({Cell("a"), Cell("b")}) + RowLine({Cell("1"), Cell("x")}) +
                 RowLine({Cell("2"), std::nullopt}) + RowLine({Cell("3"), Cell("")}) + "tok-2\n"),
      // Line 2 of a later page is a row.
      StreamPage(meta + RowLine({Cell("a"), Cell("b")}) + RowLine({Cell("4"), Cell("y")})),
  };
  auto fetcher = Build();
  EXPECT_TRUE(fetcher->HasResultSet());
  EXPECT_EQ(Diagnostics().GetRowCount(), -1);
  EXPECT_EQ(Diagnostics().GetCursorRowCount(), -1);
  const Rows expected = {{Cell("1"), Cell("x")},
                         {Cell("2"), std::nullopt},
                         {Cell("3"), Cell("")},
                         {Cell("a"), Cell("b")},
                         {Cell("4"), Cell("y")}};
  EXPECT_EQ(ReadAll(*fetcher), expected);
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
  ASSERT_EQ(calls_.streamRequests.size(), 2u);
  EXPECT_EQ(calls_.streamRequests[0].nextToken, "");
  EXPECT_EQ(calls_.streamRequests[1].nextToken, "tok-2");
  EXPECT_EQ(calls_.streamRequests[1].queryExecutionId, "q-1");
  EXPECT_EQ(calls_.streamRequests[1].maxResults, 1000);
}

TEST_P(StreamFetcherTest, MetadataInEitherCaseStyle) {
  calls_.streams = {StreamPage(
      R"({"columnInfo":[{"name":"id","type":"integer"},{"name":"label","type":"varchar"}]})"
      "\n" +
      RowLine({Cell("id"), Cell("label")}) + RowLine({Cell("42"), Cell("x")}))};
  auto fetcher = Build();
  Descriptor& ird = *stmt_->GetDescriptor(kDescriptorKindIrd);
  ASSERT_EQ(ird.GetRecordCount(), 2);
  EXPECT_EQ(ird.GetRecord(1).Fields().GetAttribute<std::string>(SQL_DESC_NAME), "id");
  EXPECT_EQ(ird.GetRecord(2).Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE),
            SQL_VARCHAR);
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(std::get<int32_t>(fetcher->DataColumns()[0].value), 42);
  EXPECT_EQ(std::get<std::string>(fetcher->DataColumns()[1].value), "x");
}

TEST_P(StreamFetcherTest, ValuesAndTheirNullForms) {
  context_.statementType = "SHOW_TABLES";
  calls_.streams = {
      StreamPage(MetadataLine({"a", "b", "c", "d", "e"}) +
                 R"({"data":[{},{"varCharValue":null},{"VarCharValue":"x"},)"
                 R"({"varCharValue":7},{"varCharValue":""}]})"
                 "\n"
                 R"({"data":[{"varCharValue":"q\"b\\s\u00e9"},{"varCharValue":"t\tn\n"},)"
                 R"({"varCharValue":"ü"},{"varCharValue":" "},{"varCharValue":"-"}]})"
                 "\n")};
  EXPECT_EQ(
      ReadAll(*Build()),
      (Rows{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, Cell("")},
            {Cell("q\"b\\s\xc3\xa9"), Cell("t\tn\n"), Cell("\xc3\xbc"), Cell(" "), Cell("-")}}));
}

TEST_P(StreamFetcherTest, TheResultEndsAtAnEmptyLineOrTheEndOfTheBody) {
  const std::string meta = MetadataLine({"n"});
  calls_.streams = {StreamPage(meta + RowLine({Cell("n")}) + RowLine({Cell("1")}) + "\n" +
                               RowLine({Cell("2")}) + "tok\n")};
  EXPECT_EQ(ReadAll(*Build()), (Rows{{Cell("1")}}));
  // The last row needs no line feed; the header of an empty result leaves no row.
  calls_.streams = {StreamPage(meta + RowLine({Cell("n")}) + R"({"data":[{"varCharValue":"9"}]})"),
                    StreamPage(meta + RowLine({Cell("n")}))};
  EXPECT_EQ(ReadAll(*Build()), (Rows{{Cell("9")}}));
  EXPECT_EQ(ReadAll(*Build()), Rows{});
  EXPECT_EQ(calls_.streamRequests.size(), 3u);
  // Blanks between a row and its line feed belong to no cell.
  calls_.streams = {StreamPage(meta + RowLine({Cell("n")}) + R"({"data":[{"varCharValue":"7"}]} )" +
                               "\r\n" + RowLine({Cell("8")}))};
  EXPECT_EQ(ReadAll(*Build()), (Rows{{Cell("7")}, {Cell("8")}}));
}

TEST_P(StreamFetcherTest, ACutRowIsAnErrorNeverTheEndOrAToken) {
  const std::string start = MetadataLine({"n"}) + RowLine({Cell("n")}) + RowLine({Cell("1")});
  for (const std::string& damaged :
       {std::string(R"({"data":[{"varCharValue":"12)"), std::string(R"({"da)"),
        // A line feed inside a text cuts the row: the next line does not finish it.
        std::string(R"({"data":[{"varCharValue":"1)") + "\n" + R"(2"}]})" + "\n",
        std::string(R"({"Data":[{"varCharValue":"2"}]})") + "\n"}) {
    calls_.streamRequests.clear();
    calls_.streams = {StreamPage(start + damaged)};
    auto fetcher = Build();
    ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
    EXPECT_EQ(Failure(*fetcher),
              "HY000 A row of the result stream could not be read: the result is incomplete.")
        << damaged;
    EXPECT_EQ(calls_.streamRequests.size(), 1u) << "nothing sent back as a token";
  }
}

TEST_P(StreamFetcherTest, StatementWithoutResultSetReportsItsUpdateCount) {
  context_.statementType = "CREATE_TABLE_AS_SELECT";
  // The metadata line is not read.
  calls_.streams = {StreamPage("not metadata\n", 12)};
  auto fetcher = Build();
  EXPECT_FALSE(fetcher->HasResultSet());
  EXPECT_EQ(fetcher->GetRowCount(), 12);
  EXPECT_EQ(Diagnostics().GetRowCount(), 12);
  EXPECT_EQ(Diagnostics().GetCursorRowCount(), -1);
  EXPECT_EQ(fetcher->FetchNextRow(), SQL_NO_DATA);
}

TEST_P(StreamFetcherTest, ARowOfOneTabDelimitedValueIsSplitIntoTheColumns) {
  context_.statementType = "DESCRIBE_TABLE";
  calls_.streams = {StreamPage(MetadataLine({"a", "b", "c"}) + RowLine({Cell("a\\tb\\tc")}) +
                               RowLine({Cell("\\\"x\\\\\\t\\t")}) + R"({"data":[{}]})" + "\n")};
  auto fetcher = Build();
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(std::get<std::string>(fetcher->DataColumns()[2].value), "c");
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(std::get<std::string>(fetcher->DataColumns()[0].value), "\"x\\");
  EXPECT_EQ(std::get<std::string>(fetcher->DataColumns()[1].value), "");
  EXPECT_TRUE(fetcher->DataColumns()[2].hasValue);
  // The one value is NULL, and so are the two the row lacks.
  ASSERT_EQ(fetcher->FetchNextRow(), SQL_SUCCESS);
  for (const DataColumn& cell : fetcher->DataColumns()) EXPECT_FALSE(cell.hasValue);
}

// Each short row follows a full one: a value the row lacks is NULL, never the one before it.
TEST_P(StreamFetcherTest, ValuesARowLacksAreNull) {
  const Cell p("p"), q("q"), r("r"), null;
  const std::string full = RowLine({p, q, r});
  calls_.streams = {StreamPage(MetadataLine({"a", "b", "c"}) +
                               RowLine({Cell("a"), Cell("b"), Cell("c")}) + full +
                               RowLine({Cell("x"), Cell("y")}) + full + RowLine({Cell("1\\t2")}) +
                               full + RowLine({null, Cell("z")}) + full + R"({"data":[]})" + "\n")};
  auto fetcher = Build();
  EXPECT_EQ(ReadAll(*fetcher), (Rows{{p, q, r},
                                     {Cell("x"), Cell("y"), null},
                                     {p, q, r},
                                     {Cell("1"), Cell("2"), null},
                                     {p, q, r},
                                     {null, Cell("z"), null},
                                     {p, q, r},
                                     {null, null, null}}));
}

TEST_P(StreamFetcherTest, FailuresReachTheCaller) {
  calls_.streams = {ServiceError(130, "InvalidRequestException", "bad token")};
  try {
    Build();
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(),
                 "[VeltroQuarlo][QuarloClientError]: ExceptionName: InvalidRequestException, "
                 "ErrorType: 130, ExceptionMessage: bad token");
  }
  // A body that could not be read whole.
  auto broken = std::make_shared<TextStreamPage>(MetadataLine({"n"}), 0);
  broken->Body().setstate(std::ios::badbit);
  calls_.streams = {std::shared_ptr<ResultStreamPage>(broken)};
  EXPECT_THROW(Build(), std::runtime_error);
  // A break mid-body: the whole lines before it are rows, the cut one fails and is no token.
  calls_.streams = {std::shared_ptr<ResultStreamPage>(std::make_shared<BreakingStreamPage>(
      MetadataLine({"n"}) + RowLine({Cell("n")}) + RowLine({Cell("1")}) +
      "{\"data\":[{\"varCharValue\":\"2"))};
  auto cut = Build();
  ASSERT_EQ(cut->FetchNextRow(), SQL_SUCCESS);
  EXPECT_EQ(std::get<std::string>(cut->DataColumns()[0].value), "1");
  EXPECT_EQ(Failure(*cut), "HY000 The result stream broke off while it was read.");
  // A page that knows its answer names the operation, the endpoint and the status after it.
  calls_.streams = {std::shared_ptr<ResultStreamPage>(std::make_shared<BreakingStreamPage>(
      MetadataLine({"n"}) + RowLine({Cell("n")}) + "{\"data\":[",
      ServiceAnswerOrigin{"https://stream.example:444", 200}))};
  EXPECT_EQ(Failure(*Build()),
            "HY000 The result stream broke off while it was read. (GetQueryResultsStream at "
            "https://stream.example:444: HTTP status 200)");
  // A break right after a whole row that has no line feed yet: the row may not be whole.
  calls_.streams = {std::shared_ptr<ResultStreamPage>(std::make_shared<BreakingStreamPage>(
      MetadataLine({"n"}) + RowLine({Cell("n")}) + RowLine({Cell("1")}) +
      R"({"data":[{"varCharValue":"2"}]})"))};
  auto cutAfterRow = Build();
  ASSERT_EQ(cutAfterRow->FetchNextRow(), SQL_SUCCESS);
  try {
    cutAfterRow->FetchNextRow();
    ADD_FAILURE() << "the row before the break was taken";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), "The result stream broke off while it was read.");
  }
  // Metadata that is not JSON.
  calls_.streams = {StreamPage("{\"ColumnInfo\":[\n")};
  EXPECT_THROW(Build(), SqlException);
}

INSTANTIATE_TEST_SUITE_P(BothRowReaders, StreamFetcherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DocumentParse" : "CompactScan";
                         });

}  // namespace
