// The status records of a bound rowset name their cell: each failed or truncated cell's record
// carries its row's number in the rowset and its column's number (both from 1), in row order,
// through SQLFetch and SQLExtendedFetch alike; a rowset whose every row failed returns one record,
// still naming its cell.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <tuple>
#include <vector>

#include "driver/odbc_handles/statement_test_support.h"
#include "driver/result_set_fetcher/fetcher_test_support.h"

namespace {

using RecordPlace = std::tuple<std::string, int64_t, int32_t>;

class RowsetDiagnosticsTest : public StatementTest {
 protected:
  // Three rows: row 2 has two cells out of their targets' range or type, row 3 one that is
  // truncated.
  void InstallAndBind(SQLULEN rows) {
    Install({ColumnOf("n integer"), ColumnOf("s varchar"), ColumnOf("t varchar")},
            {{Cell("1"), Cell("ok"), Cell("7")},
             {Cell("300"), Cell("ok"), Cell("x")},
             {Cell("3"), Cell("toolong"), Cell("8")}});
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, rows), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ROWSET_SIZE, rows), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_UTINYINT, tiny_, 0, tinyLengths_), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_C_CHAR, texts_, sizeof texts_[0], textLengths_), SQL_SUCCESS);
    ASSERT_EQ(Bind(3, SQL_C_SLONG, numbers_, 0, numberLengths_), SQL_SUCCESS);
  }
  std::vector<RecordPlace> Records() const {
    std::vector<RecordPlace> places;
    for (const DiagnosticRecord& record : stmt_->GetRecords()) {
      places.emplace_back(record.sqlstate, record.row_number, record.column_number);
    }
    return places;
  }

  SQLCHAR tiny_[3] = {};
  SQLLEN tinyLengths_[3] = {};
  SQLCHAR texts_[3][4] = {};
  SQLLEN textLengths_[3] = {};
  SQLINTEGER numbers_[3] = {};
  SQLLEN numberLengths_[3] = {};
};

TEST_F(RowsetDiagnosticsTest, EachCellRecordNamesItsRowAndColumn) {
  const std::vector<RecordPlace> expected = {{"22003", 2, 1}, {"22018", 2, 3}, {"01004", 3, 2}};
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "SQLExtendedFetch" : "SQLFetch");
    InstallAndBind(3);
    SQLUSMALLINT statuses[3] = {};
    SQLULEN fetched = 0;
    SQLRETURN rc = SQL_ERROR;
    if (extended) {
      rc = Call(
          [&](Statement& s) { return s.ExtendedFetch(SQL_FETCH_NEXT, 0, &fetched, statuses); });
    } else {
      ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, statuses), SQL_SUCCESS);
      rc = Fetch();
    }
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS_WITH_INFO);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  }
}

// A rowset of one row: its failure is the call's one record, of row 1 and the failed column.
TEST_F(RowsetDiagnosticsTest, ARowsetThatFailedWholeNamesItsFirstFailedCell) {
  InstallAndBind(1);
  ASSERT_EQ(Fetch(), SQL_SUCCESS);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Fetch(), SQL_ERROR);
  EXPECT_EQ(Records(), (std::vector<RecordPlace>{{"22003", 1, 1}}));
  EXPECT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Records(), (std::vector<RecordPlace>{{"01004", 1, 2}}));
}

}  // namespace
