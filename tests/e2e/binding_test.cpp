// Column binding and descriptors through the driver manager against the local test service:
// arrays of fixed-length C types, a row descriptor the application builds before any statement
// uses it, and the handle that reports a refused copy.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

class BindingTest : public LocalServiceTest {
 protected:
  BindingTest() { StartService(); }

  SQLRETURN ExecDirect(const std::string& query) {
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                         SQL_NTS);
  }
  static std::string State(SQLSMALLINT type, SQLHANDLE handle) {
    return Diagnostic(type, handle).substr(0, 5);
  }
};

TEST_F(BindingTest, AGuidArrayHoldsEachRowInItsOwnElement) {
  Connect();
  ASSERT_EQ(ExecDirect("WITH t(n, g) AS (VALUES (1, '00000000-0000-0000-0000-000000000001'), "
                       "(2, '00000000-0000-0000-0000-000000000002'), "
                       "(3, 'ffffffff-ffff-ffff-ffff-fffffffffffe')) SELECT g FROM t ORDER BY n"),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  // Exactly three elements on the heap: a write past them is the sanitizer's to see.
  auto guids = std::make_unique<SQLGUID[]>(3);
  auto lengths = std::make_unique<SQLLEN[]>(3);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_GUID, guids.get(), sizeof(SQLGUID), lengths.get()),
            SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(guids[0].Data4[7], 1);
  EXPECT_EQ(guids[1].Data4[7], 2);
  EXPECT_EQ(guids[2].Data1, 0xffffffffu);
  EXPECT_EQ(guids[2].Data4[7], 0xfe);
  EXPECT_EQ(lengths[2], static_cast<SQLLEN>(sizeof(SQLGUID)));
}

TEST_F(BindingTest, ARowDescriptorBuiltBeforeItsStatement) {
  Connect();
  // A rowset of no rows would be accepted and then never filled.
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(0), 0),
            SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "HY024");

  SQLHDESC own = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &own), SQL_SUCCESS);
  auto numbers = std::make_unique<SQLINTEGER[]>(3);
  auto lengths = std::make_unique<SQLLEN[]>(3);
  ASSERT_EQ(SQLSetDescField(own, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_DESC, own);
  // A length that is not the element's: the element is an SQLINTEGER all the same.
  ASSERT_EQ(SQLSetDescRec(own, 1, SQL_C_SLONG, 0, 64, 0, 0, numbers.get(), lengths.get(),
                          lengths.get()),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_DESC, own);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, own, 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) "
                       "SELECT n FROM c"),
            SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 3);

  // A copy into the result's own descriptor is refused, and the target tells why.
  SQLHDESC ird = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLCopyDesc(own, ird), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DESC, ird), "HY016");
  SQLCloseCursor(stmt_);
  SQLFreeHandle(SQL_HANDLE_DESC, own);
}

}  // namespace
}  // namespace quarlo::testing
