// Attributes that have one value only, set through the driver manager on a connection to the
// local test service: another value is answered with 01S02, reads back as the value in force, and
// the driver goes on acting on that value.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>

#include "local_service_test_base.h"

namespace quarlo::testing {
namespace {

using AttributeValuesTest = LocalServiceTest;

// Each row goes through the same round: ask for the other value, check the warning, read back, set
// the value in force, read again. The checks after the loop use the same connection and statement,
// so they run with these attributes already set.
TEST_F(AttributeValuesTest, AnotherValueIsAnsweredWithTheValueInForce) {
  Connect();
  const struct {
    SQLSMALLINT handle_type;
    SQLINTEGER attribute;
    SQLULEN asked;
    SQLULEN in_force;
  } cases[] = {
      {SQL_HANDLE_DBC, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_ON},
      {SQL_HANDLE_DBC, SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_TXN_READ_UNCOMMITTED},
      {SQL_HANDLE_DBC, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ASYNC_ENABLE_OFF},
      {SQL_HANDLE_STMT, SQL_ATTR_QUERY_TIMEOUT, 1, 0},
      {SQL_HANDLE_STMT, SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_RD_ON},
      {SQL_HANDLE_STMT, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ASYNC_ENABLE_OFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " = " + std::to_string(c.asked));
    const bool on_connection = c.handle_type == SQL_HANDLE_DBC;
    const SQLHANDLE handle = on_connection ? SQLHANDLE{dbc_} : SQLHANDLE{stmt_};
    // The value travels in the pointer argument itself rather than in memory it points to, hence
    // the cast.
    const auto set = [&](SQLULEN value) {
      const auto pointer = reinterpret_cast<SQLPOINTER>(value);
      return on_connection ? SQLSetConnectAttr(dbc_, c.attribute, pointer, SQL_IS_UINTEGER)
                           : SQLSetStmtAttr(stmt_, c.attribute, pointer, SQL_IS_UINTEGER);
    };
    const auto read = [&] {
      // Starts with all bits set because several expected values are 0: a call that succeeds but
      // writes nothing must not pass for one of them.
      SQLULEN value = ~SQLULEN{0};
      const SQLRETURN rc = on_connection
                               ? SQLGetConnectAttr(dbc_, c.attribute, &value, sizeof value, nullptr)
                               : SQLGetStmtAttr(stmt_, c.attribute, &value, sizeof value, nullptr);
      // A fatal ASSERT needs a function returning void, and this lambda returns the value.
      EXPECT_EQ(rc, SQL_SUCCESS) << Diagnostic(c.handle_type, handle);
      // The 32-bit attributes fill the low half only.
      return c.attribute == SQL_ATTR_AUTOCOMMIT || c.attribute == SQL_ATTR_TXN_ISOLATION
                 ? SQLULEN{static_cast<SQLUINTEGER>(value)}
                 : value;
    };
    EXPECT_EQ(set(c.asked), SQL_SUCCESS_WITH_INFO);
    // Read before the next call on this handle, which would clear its diagnostics.
    EXPECT_EQ(Diagnostic(c.handle_type, handle), "01S02 Option value changed");
    EXPECT_EQ(read(), c.in_force);
    // Asking for the value already in force is no change, so it gives plain success without the
    // warning.
    EXPECT_EQ(set(c.in_force), SQL_SUCCESS) << Diagnostic(c.handle_type, handle);
    EXPECT_EQ(read(), c.in_force);
  }

  // What the driver reports and does matches the values in force.
  SQLUINTEGER info = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DEFAULT_TXN_ISOLATION, &info, sizeof info, nullptr), SQL_SUCCESS);
  EXPECT_EQ(info, SQL_TXN_READ_UNCOMMITTED);
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_ASYNC_MODE, &info, sizeof info, nullptr), SQL_SUCCESS);
  EXPECT_EQ(info, SQL_AM_NONE);
  // The loop left this attribute at SQL_RD_ON, so SQL_RD_OFF is requested again to put the fetch
  // below after a substituted value.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF),
                           SQL_IS_UINTEGER),
            SQL_SUCCESS_WITH_INFO);
  // Differs from the 7 the query selects: if the fetch retrieved no data, -1 would remain and the
  // last check would fail.
  SQLINTEGER bound = -1;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &bound, sizeof bound, &indicator), SQL_SUCCESS);
  SQLCHAR query[] = "SELECT n FROM numbers WHERE n = 7";
  ASSERT_EQ(SQLExecDirect(stmt_, query, SQL_NTS), SQL_SUCCESS)
      << Diagnostic(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(bound, 7);
}

}  // namespace
}  // namespace quarlo::testing
