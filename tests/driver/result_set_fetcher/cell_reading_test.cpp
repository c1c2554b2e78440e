// Reading a query's cells through the statement, with each fetcher that reads the service's text:
// a value a cell cannot read as its column's type costs only the reads of that cell as that type,
// and values that are not character or binary are returned whole, once per row.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/result_set_fetcher/statement_results_test_support.h"

namespace {

class CellReadingTest : public StatementResultsTest,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { Connect(std::string("ResultFetcher=") + GetParam()); }

  // Runs a query whose result has one column of `described` ("name type") with these cells.
  void Execute(const std::string& described, const std::vector<std::string>& texts) {
    Call([](Statement& s) {
      s.CloseResult();
      return SQLRETURN{SQL_SUCCESS};
    });
    const std::vector<std::string> columns = {described};
    // A SELECT's first row names its columns.
    const Cell header(described.substr(0, described.find(' ')));
    Rows rows = {{header}};
    std::string lines = MetadataLine(columns) + RowLine({header});
    for (const std::string& text : texts) {
      rows.push_back({Cell(text)});
      lines += RowLine({Cell(text)});
    }
    calls_.statuses = {Succeeded("SELECT")};
    calls_.pages = {Page(columns, rows)};
    calls_.streams = {StreamPage(lines)};
    ASSERT_EQ(ExecDirect("SELECT c FROM t"), SQL_SUCCESS) << Message();
  }
};

TEST_P(CellReadingTest, AnUnreadableCellFailsOnlyWhereItIsReadAsItsType) {
  Execute("d date", {"2024-01-01", "2023-02-29", "2024-01-03"});
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
  // The failed read returned nothing, so the next is the column's first.
  SQL_DATE_STRUCT date{};
  SQLLEN length = 0;
  EXPECT_EQ(GetData(1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_ERROR);
  EXPECT_EQ(Outcome(SQL_ERROR), "22008") << Message();
  char text[16] = {};
  ASSERT_EQ(GetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << Message();
  EXPECT_STREQ(text, "2023-02-29");
  EXPECT_EQ(length, 10);
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
  ASSERT_EQ(GetData(1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_SUCCESS) << Message();
  EXPECT_EQ(date.day, 3);
  EXPECT_EQ(Fetch(), SQL_NO_DATA);
}

TEST_P(CellReadingTest, ARowsetLosesOnlyTheRowOfAnUnreadableBoundCell) {
  Execute("n integer", {"1", "2", "3", "four", "5", "6", "7"});
  constexpr SQLULEN kRows = 7;
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, kRows), SQL_SUCCESS);
  SQLUSMALLINT statuses[kRows] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, statuses), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
  SQLINTEGER numbers[kRows] = {};
  SQLLEN lengths[kRows] = {};
  ASSERT_EQ(Bind(1, SQL_C_SLONG, numbers, 0, lengths), SQL_SUCCESS);

  ASSERT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO) << Message();
  EXPECT_EQ(Outcome(SQL_SUCCESS_WITH_INFO), "22018");
  EXPECT_EQ(fetched, kRows);
  for (SQLULEN row = 0; row < kRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(statuses[row], row == 3 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS);
    if (row != 3) {
      EXPECT_EQ(numbers[row], static_cast<SQLINTEGER>(row + 1));
    }
  }
  EXPECT_EQ(Fetch(), SQL_NO_DATA);
}

TEST_P(CellReadingTest, SubnormalNumbersAreFetched) {
  Execute("x double", {"5e-324", "-1.5e-310", "2.225073858507201e-308"});
  for (const double expected : {5e-324, -1.5e-310, 2.225073858507201e-308}) {
    ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
    double value = 0;
    SQLLEN length = 0;
    ASSERT_EQ(GetData(1, SQL_C_DOUBLE, &value, 0, &length), SQL_SUCCESS) << Message();
    EXPECT_EQ(value, expected);
  }
}

// Read as text, a value of another type comes in parts as text does: only fraction digits cut from
// the first part, the rest in the next; once it is all read, every later call of the row has no
// data. A fixed-length target gets it whole in the first call.
TEST_P(CellReadingTest, ValuesOfOtherTypesAreReadOnceAsText) {
  const struct {
    const char* described;
    const char* text;
    SQLLEN bufferLength;
    SQLRETURN first;
    const char* whole;
  } cases[] = {
      {"x double", "0.30000000000000004", 7, SQL_SUCCESS_WITH_INFO, "0.30000000000000004"},
      {"x decimal", "0.30000000000000004", 7, SQL_SUCCESS_WITH_INFO, "0.30000000000000004"},
      {"x integer", "12345", 7, SQL_SUCCESS, "12345"},
      {"x date", "2024-01-02", 11, SQL_SUCCESS, "2024-01-02"},
      {"x time", "10:11:12.5", 11, SQL_SUCCESS_WITH_INFO, "10:11:12.500"},
      {"x boolean", "true", 7, SQL_SUCCESS, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.described);
    Execute(c.described, {c.text, c.text});
    for (int row = 0; row < 2; ++row) {
      ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
      char text[16] = {};
      SQLLEN length = 0;
      EXPECT_EQ(GetData(1, SQL_C_CHAR, text, c.bufferLength, &length), c.first) << Message();
      std::string whole = text;
      if (c.first == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(GetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << Message();
        whole += text;
      }
      EXPECT_EQ(whole, c.whole);
      EXPECT_EQ(GetData(1, SQL_C_CHAR, text, c.bufferLength, &length), SQL_NO_DATA);
      EXPECT_EQ(GetData(1, SQL_C_CHAR, text, c.bufferLength, &length), SQL_NO_DATA);
    }
    // A fixed-length target too.
    Execute(c.described, {c.text});
    ASSERT_EQ(Fetch(), SQL_SUCCESS) << Message();
    unsigned char bytes[64] = {};
    SQLLEN length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(GetData(1, SQL_C_DEFAULT, bytes, sizeof bytes, &length)));
    EXPECT_EQ(GetData(1, SQL_C_DEFAULT, bytes, sizeof bytes, &length), SQL_NO_DATA);
  }
}

INSTANTIATE_TEST_SUITE_P(ResultFetcher, CellReadingTest,
                         ::testing::Values("GetQueryResultsStream", "GetQueryResults"));

}  // namespace
