// Reading a result through the driver manager as applications do, and the SQLSTATEs they test
// for: SQLGetData and block cursors, columns past the last, NULL without an indicator, refused
// SQLPutData lengths, type codes without rows, and text that is no date or interval.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class RetrievalStatesTest : public LocalServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Connect()); }

  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }

  // "ok", "no data", or the SQLSTATE of the statement's first record.
  std::string Outcome(SQLRETURN rc) {
    if (rc == SQL_SUCCESS) return "ok";
    if (rc == SQL_NO_DATA) return "no data";
    const std::string diagnostic = Diagnostic(SQL_HANDLE_STMT, stmt_);
    return diagnostic.substr(0, diagnostic.find(' '));
  }

  void SetRowArraySize(SQLULEN size) {
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0),
              SQL_SUCCESS);
  }
};

// Without SQLSetPos no row of a block but the first can be made current, so the driver does not
// claim SQL_GD_BLOCK and refuses SQLGetData on a block; bound columns fill every row.
TEST_F(RetrievalStatesTest, GetDataIsForSingleRowCursors) {
  SQLUINTEGER extensions = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(extensions, SQLUINTEGER{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND});

  SQLINTEGER n[4] = {};
  SQLLEN nLength[4] = {};
  SQLULEN fetched = 0;
  ASSERT_NO_FATAL_FAILURE(SetRowArraySize(4));
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(Outcome(ExecDirect("SELECT n, name FROM numbers ORDER BY n")), "ok");
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, n, 0, nLength), SQL_SUCCESS);
  ASSERT_EQ(Outcome(SQLFetch(stmt_)), "ok");
  EXPECT_EQ(fetched, 4u);
  EXPECT_EQ((std::vector<SQLINTEGER>(n, n + 4)), (std::vector<SQLINTEGER>{1, 2, 3, 4}));
  char name[32] = {};
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(SQLGetData(stmt_, 2, SQL_C_CHAR, name, sizeof name, &length)), "HYC00");

  // One row at a time, the unbound column is the current row's.
  ASSERT_NO_FATAL_FAILURE(SetRowArraySize(1));
  ASSERT_EQ(Outcome(SQLFetch(stmt_)), "ok");
  EXPECT_EQ(n[0], 5);
  ASSERT_EQ(Outcome(SQLGetData(stmt_, 2, SQL_C_CHAR, name, sizeof name, &length)), "ok");
  EXPECT_STREQ(name, "number 5");
}

TEST_F(RetrievalStatesTest, DescribingAndReadingPastTheResult) {
  ASSERT_EQ(Outcome(ExecDirect("SELECT n, name FROM numbers WHERE n = 1")), "ok");
  SQLSMALLINT type = 0;
  EXPECT_EQ(
      Outcome(SQLDescribeCol(stmt_, 2, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr)),
      "ok");
  EXPECT_EQ(
      Outcome(SQLDescribeCol(stmt_, 3, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr)),
      "07009");
  SQLCloseCursor(stmt_);

  ASSERT_EQ(Outcome(ExecDirect("SELECT CAST(NULL AS VARCHAR(5)) AS v")), "ok");
  ASSERT_EQ(Outcome(SQLFetch(stmt_)), "ok");
  char value[8] = {};
  EXPECT_EQ(Outcome(SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, nullptr)), "22002");
  SQLLEN length = 0;
  EXPECT_EQ(Outcome(SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &length)), "ok");
  EXPECT_EQ(length, SQL_NULL_DATA);
}

// A negative length is SQL_NTS or SQL_NULL_DATA, or refused, which ends the exchange; the next
// execution asks again and sends what its pieces make.
TEST_F(RetrievalStatesTest, PutDataRefusesOtherNegativeLengths) {
  ASSERT_EQ(Outcome(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ?")),
                               SQL_NTS)),
            "ok");
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                             reinterpret_cast<SQLPOINTER>(1), 0, &atExecution),
            SQL_SUCCESS);
  char first[] = "ab";
  char second[] = "cd";
  SQLPOINTER token = nullptr;
  for (SQLLEN refused : {SQLLEN{-5}, SQLLEN{-7}, SQLLEN{-100}}) {
    SCOPED_TRACE(refused);
    ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
    ASSERT_EQ(Outcome(SQLPutData(stmt_, first, SQL_NTS)), "ok");
    EXPECT_EQ(Outcome(SQLPutData(stmt_, second, refused)), "HY090");
  }
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(Outcome(SQLPutData(stmt_, first, -5)), "HY090");
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(Outcome(SQLPutData(stmt_, first, SQL_NTS)), "ok");
  EXPECT_EQ(Outcome(SQLPutData(stmt_, second, 2)), "ok");
  ASSERT_EQ(Outcome(SQLParamData(stmt_, &token)), "ok");
  ASSERT_EQ(Outcome(SQLFetch(stmt_)), "ok");
  char value[8] = {};
  SQLLEN length = 0;
  ASSERT_EQ(Outcome(SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &length)), "ok");
  EXPECT_STREQ(value, "abcd");
}

TEST_F(RetrievalStatesTest, TypeCodesWithoutRowsAndUnknownCodes) {
  for (SQLSMALLINT type : {SQL_TIME, SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND}) {
    ASSERT_EQ(Outcome(SQLGetTypeInfo(stmt_, type)), "ok") << type;
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 19) << type;
    EXPECT_EQ(Outcome(SQLFetch(stmt_)), "no data") << type;
    SQLCloseCursor(stmt_);
  }
  EXPECT_EQ(Outcome(SQLGetTypeInfo(stmt_, 1234)), "HY004");
  // The refusal left nothing open: a valid code answers again.
  ASSERT_EQ(Outcome(SQLGetTypeInfo(stmt_, SQL_INTEGER)), "ok");
  EXPECT_EQ(Outcome(SQLFetch(stmt_)), "ok");
}

// Text that is no date, timestamp or interval of the C type asked for is refused, never
// delivered as it stands; so is a number for an interval of several fields.
TEST_F(RetrievalStatesTest, TextThatIsNoDateOrIntervalIsRefused) {
  const struct {
    const char* select;
    SQLSMALLINT cType;
    const char* state;
  } cases[] = {
      {"'2024-02-30'", SQL_C_TYPE_DATE, "22018"},
      {"'2023-02-29'", SQL_C_TYPE_TIMESTAMP, "22018"},
      {"'2024-04-31 10:00:00'", SQL_C_TYPE_TIMESTAMP, "22018"},
      {"'2024-02-29'", SQL_C_TYPE_DATE, "ok"},
      {"'1-13'", SQL_C_INTERVAL_YEAR_TO_MONTH, "22018"},
      {"'5 25:00:00'", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"'5 23:00:00'", SQL_C_INTERVAL_DAY_TO_SECOND, "ok"},
      {"CAST(99999999999 AS BIGINT)", SQL_C_INTERVAL_DAY, "22015"},
      {"CAST(7 AS INTEGER)", SQL_C_INTERVAL_DAY_TO_HOUR, "07006"},
      {"CAST(7 AS BIGINT)", SQL_C_INTERVAL_YEAR_TO_MONTH, "07006"},
      {"CAST(7.5 AS DOUBLE)", SQL_C_INTERVAL_HOUR_TO_SECOND, "07006"},
      {"CAST(7 AS DECIMAL(5,0))", SQL_C_INTERVAL_DAY_TO_SECOND, "07006"},
      {"'7'", SQL_C_INTERVAL_DAY_TO_SECOND, "22018"},
      {"CAST(7 AS INTEGER)", SQL_C_INTERVAL_HOUR, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    ASSERT_EQ(Outcome(ExecDirect(std::string("SELECT ") + c.select + " AS v")), "ok");
    ASSERT_EQ(Outcome(SQLFetch(stmt_)), "ok");
    SQL_INTERVAL_STRUCT target{};  // the largest of the structures
    SQLLEN length = 0;
    EXPECT_EQ(Outcome(SQLGetData(stmt_, 1, c.cType, &target, sizeof target, &length)), c.state);
    SQLCloseCursor(stmt_);
  }
}

}  // namespace
}  // namespace quarlo::testing
