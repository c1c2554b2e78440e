#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/odbc_handles/statement_test_support.h"

namespace {

Rows Numbers(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back({std::to_string(i)});
  return rows;
}

const std::vector<Zyl::Quarlo::Model::ColumnInfo> kIntColumn = {ResultColumn("n", "integer")};

class StatementFetchTest : public StatementTest {
 protected:
  // Binds column 1 as an array of ten integers with indicators, and the rowset outputs.
  void BindArray() {
    ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{10}), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status_), SQL_SUCCESS);
    ASSERT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched_), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, values_, 0, indicators_), SQL_SUCCESS);
  }
  std::vector<SQLUSMALLINT> Status() const { return {status_, status_ + 10}; }

  SQLINTEGER values_[10] = {};
  SQLLEN indicators_[10] = {};
  SQLUSMALLINT status_[10] = {};
  SQLULEN fetched_ = 99;
};

TEST_F(StatementFetchTest, PreconditionsOfAFetch) {
  EXPECT_EQ(Outcome(Fetch()), "HY010");
  EXPECT_EQ(Outcome(Fetch(SQL_FETCH_PRIOR)), "HY106");
  MemoryFetcher& rows = Install(kIntColumn, Numbers(2));
  EXPECT_EQ(Outcome(Fetch(SQL_FETCH_PRIOR)), "HY106");
  EXPECT_EQ(rows.consumed(), 0u);

  Install({}, {}, false, 4);
  EXPECT_EQ(Outcome(Fetch()), "HY109");
  SQLLEN count = 0;
  EXPECT_EQ(Call([&](Statement& s) { return s.GetRowCount(&count); }), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
}

TEST_F(StatementFetchTest, MaxRowsLimitsTheResult) {
  BindArray();
  ASSERT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, SQLULEN{3}), SQL_SUCCESS);
  MemoryFetcher& rows = Install(kIntColumn, Numbers(20));
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 3u);
  EXPECT_EQ(Status(), (std::vector<SQLUSMALLINT>{0, 0, 0, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(values_[2], 3);
  EXPECT_EQ(Outcome(Fetch()), "no data");
  EXPECT_EQ(fetched_, 0u);
  EXPECT_EQ(rows.consumed(), 3u);
  // A new result counts from its own first row.
  Install(kIntColumn, Numbers(20));
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 3u);
}

TEST_F(StatementFetchTest, ShortFinalRowsetAndRowNumbers) {
  BindArray();
  Install(kIntColumn, Numbers(17));
  AttributeValue rowNumber;
  ASSERT_EQ(Outcome(Fetch()), "ok");
  ASSERT_EQ(GetAttr(SQL_ATTR_ROW_NUMBER, &rowNumber), SQL_SUCCESS);
  EXPECT_EQ(std::get<SQLULEN>(rowNumber), 1u);
  EXPECT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(fetched_, 7u);
  EXPECT_EQ(Status(), (std::vector<SQLUSMALLINT>{0, 0, 0, 0, 0, 0, 0, 3, 3, 3}));
  EXPECT_EQ(values_[6], 17);
  // The rowset was short: the row number is not answered.
  EXPECT_EQ(Outcome(GetAttr(SQL_ATTR_ROW_NUMBER, &rowNumber)), "24000");
  EXPECT_EQ(Outcome(Fetch()), "no data");
}

TEST_F(StatementFetchTest, RowWiseBindingAtAStride) {
  struct Row {
    SQLINTEGER number;
    SQLLEN numberLength;
    char text[8];
    SQLLEN textLength;
  } rows[3] = {};
  SQLLEN offset = 0;
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_BIND_TYPE, SQLULEN{sizeof(Row)}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, &rows[0].number, 0, &rows[0].numberLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, rows[0].text, 8, &rows[0].textLength), SQL_SUCCESS);
  Install({ResultColumn("n", "integer"), ResultColumn("s", "varchar")},
          {{"1", "one"}, {"2", Cell()}, {"3", "three"}, {"4", "four"}});
  ASSERT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(rows[1].number, 2);
  EXPECT_EQ(rows[1].textLength, SQL_NULL_DATA);
  EXPECT_STREQ(rows[2].text, "three");
  EXPECT_EQ(rows[2].textLength, 5);
  // The offset moves the whole binding: the next rowset lands one row further.
  offset = sizeof(Row);
  std::memset(rows, 0, sizeof(rows));
  ASSERT_EQ(Outcome(Fetch()), "ok");
  EXPECT_EQ(rows[0].number, 0);
  EXPECT_EQ(rows[1].number, 4);
  EXPECT_STREQ(rows[1].text, "four");
}

TEST_F(StatementFetchTest, ColumnWiseBindingHonoursTheBindOffset) {
  SQLINTEGER values[6] = {};
  SQLLEN indicators[6] = {};
  SQLLEN offset = 2 * sizeof(SQLINTEGER);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, indicators), SQL_SUCCESS);
  Install(kIntColumn, Numbers(2));
  ASSERT_EQ(Outcome(Fetch()), "ok");
  // Indicators sit at the same byte offset: 8 bytes is one indicator further.
  EXPECT_EQ((std::vector<SQLINTEGER>{values, values + 6}),
            (std::vector<SQLINTEGER>{0, 0, 1, 2, 0, 0}));
  EXPECT_EQ(indicators[1], 4);
  EXPECT_EQ(indicators[2], 4);
}

TEST_F(StatementFetchTest, CellFailuresMarkTheirRows) {
  SQLINTEGER values[2] = {};
  SQLUSMALLINT status[2] = {};
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS);
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
  Install(kIntColumn, {{Cell()}, {"5"}, {Cell()}, {Cell()}});
  EXPECT_EQ(Fetch(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stmt_->GetRecordCount(), 1);
  EXPECT_EQ(Message(), "Indicator variable required but not supplied");
  EXPECT_EQ(status[0], SQL_ROW_ERROR);
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
  // Every row failing fails the call, with one record.
  EXPECT_EQ(Outcome(Fetch()), "22002");
  EXPECT_EQ(Message(), "Indicator variable required but not supplied");
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
}

TEST_F(StatementFetchTest, TruncatedBoundTextWarns) {
  char text[4];
  SQLLEN length = 0;
  SQLUSMALLINT status = 9;
  ASSERT_EQ(SetPtr(SQL_ATTR_ROW_STATUS_PTR, &status), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_CHAR, text, sizeof(text), &length), SQL_SUCCESS);
  // A column bound beyond the result is never written.
  SQLINTEGER beyond = 77;
  SQLLEN beyondLength = 77;
  ASSERT_EQ(Bind(3, SQL_C_SLONG, &beyond, 0, &beyondLength), SQL_SUCCESS);
  Install({ResultColumn("s", "varchar")}, {{"abcdef"}});
  EXPECT_EQ(Outcome(Fetch()), "01004");
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(status, SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(beyond, 77);
  EXPECT_EQ(beyondLength, 77);
}

TEST_F(StatementFetchTest, ExtendedFetchUsesRowsetSize) {
  SQLINTEGER values[3] = {};
  SQLLEN indicators[3] = {};
  SQLUSMALLINT status[3] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SetAttr(SQL_ROWSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, values, 0, indicators), SQL_SUCCESS);
  Install(kIntColumn, Numbers(4));
  auto extended = [&] {
    return Call([&](Statement& s) { return s.ExtendedFetch(SQL_FETCH_NEXT, 0, &fetched, status); });
  };
  EXPECT_EQ(Outcome(extended()), "ok");
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(Outcome(extended()), "ok");
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
}

TEST_F(StatementFetchTest, CloseAndMoreResults) {
  SQLLEN count = 0;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "HY010");
  EXPECT_EQ(Outcome(Call([](Statement& s) {
              s.CloseResult();
              return SQL_SUCCESS;
            })),
            "ok");
  Install(kIntColumn, Numbers(2));
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetRowCount(&count); })), "ok");
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Outcome(Call([](Statement& s) { return s.MoveToNextResult(); })), "no data");
  EXPECT_EQ(Outcome(Fetch()), "HY010");
  SQLSMALLINT columns = 9;
  EXPECT_EQ(Outcome(Call([&](Statement& s) { return s.GetColumnsCount(&columns); })), "ok");
  EXPECT_EQ(columns, 0);
}

TEST_F(StatementFetchTest, UnbindingLowersTheCountOnlyFromTheTop) {
  SQLINTEGER a = 0, b = 0;
  auto count = [&] {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    return stmt_->GetDescriptor(kDescriptorKindArd)->GetRecordCount();
  };
  EXPECT_EQ(Outcome(Bind(0, SQL_C_SLONG, &a, 0, nullptr)), "07009");
  EXPECT_EQ(Outcome(Bind(40000, SQL_C_SLONG, &a, 0, nullptr)), "07009");
  EXPECT_EQ(Outcome(Bind(1, SQL_C_CHAR, &a, -1, nullptr)), "HY090");
  ASSERT_EQ(Bind(2, SQL_C_SLONG, &a, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, &b, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count(), 2);
  ASSERT_EQ(Bind(5, SQL_C_SLONG, &b, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count(), 5);
}

}  // namespace
