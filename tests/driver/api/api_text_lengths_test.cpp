// The lengths of the application's text arguments: SQL_NTS and counts of 0 or more are read as
// such; any other negative length is refused with HY090 before the call does anything with it.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "api_test_support.h"
#include "driver/api/api_layer.h"
#include "driver/odbc_handles/catalog_test_support.h"

namespace {

class ApiTextLengthsTest : public CatalogTest {};

constexpr const char* kRefused = "HY090 Invalid string or buffer length.;";

TEST_F(ApiTextLengthsTest, ANegativeLengthOtherThanNtsIsRefused) {
  Connect();
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLHDBC dbc = connection_->GetHandle();
  Connection& idle = *env_->allocateConnection();
  Descriptor& ipd = *stmt_->GetDescriptor(kDescriptorKindIpd);
  SQLCHAR n[] = "name";
  SQLWCHAR w[] = {u'n', u'a', u'm', u'e', 0};
  SQLCHAR out[64];
  SQLINTEGER out_length = 0;
  const struct {
    const char* label;
    const DiagnosticManager* handle;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"SQLTables, table", stmt_,
       [&] { return DriverTables(stmt, n, SQL_NTS, n, 0, n, -1, nullptr, 0); }},
      {"SQLColumnsW, column", stmt_, [&] { return DriverColumns(stmt, w, 4, w, 4, w, 4, w, -2); }},
      {"SQLForeignKeys, foreign-key catalog", stmt_,
       [&] { return DriverForeignKeys(stmt, n, 4, n, 4, n, 4, n, -100, n, 4, n, 4); }},
      {"SQLProcedureColumns, procedure", stmt_,
       [&] { return DriverProcedureColumns(stmt, n, 4, n, 4, n, -4, n, 4); }},
      {"SQLPrepare", stmt_, [&] { return DriverPrepare(stmt, n, -1); }},
      {"SQLExecDirectW", stmt_, [&] { return DriverExecDirect(stmt, w, -5); }},
      {"SQLSetCursorName", stmt_, [&] { return DriverSetCursorName(stmt, n, -1); }},
      {"SQLNativeSql", connection_,
       [&] { return DriverNativeSql(dbc, n, -2, out, sizeof out, &out_length); }},
      {"SQLSetConnectAttr, current catalog", connection_,
       [&] { return DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, n, -1, false); }},
      {"SQLSetConnectAttrW, current catalog", connection_,
       [&] { return DriverSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, w, -8, true); }},
      {"SQLSetDescField, name", &ipd,
       [&] { return DriverSetDescField(ipd.GetHandle(), 1, SQL_DESC_NAME, n, -1, false); }},
      {"SQLConnect, server", &idle,
       [&] { return DriverConnect(idle.GetHandle(), n, -1, nullptr, 0, nullptr, 0); }},
      {"SQLDriverConnectW", &idle,
       [&] {
         return DriverDriverConnect(idle.GetHandle(), nullptr, w, -2, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(RecordsOf(*c.handle), kRefused);
  }
  EXPECT_TRUE(calls_.empty()) << "no catalog result was built";
  EXPECT_TRUE(client_->sent.empty()) << "no query was sent";
  EXPECT_EQ(stmt_->GetCursorName(), "ACURSOR");
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "ZylDataCatalog");
  EXPECT_FALSE(idle.IsConnected());
}

// SQL_NTS, 0 and positive counts stay what they were; a NULL text has no length to check.
TEST_F(ApiTextLengthsTest, NtsCountsAndNullTextsAreAccepted) {
  Connect();
  SQLHSTMT stmt = stmt_->GetHandle();
  SQLCHAR n[] = "name";
  ASSERT_EQ(Outcome(DriverColumns(stmt, nullptr, -1, nullptr, -7, n, SQL_NTS, n, 2)), "ok");
  const CatalogCall call = LastCall();
  EXPECT_TRUE(call.patterns.schemaPattern.Matches("any")) << "NULL is the pattern %";
  EXPECT_TRUE(call.patterns.tablePattern.Matches("name"));
  EXPECT_TRUE(call.patterns.columnPattern.Matches("na"));
  ASSERT_EQ(DriverCloseCursor(stmt), SQL_SUCCESS);

  EXPECT_EQ(Outcome(DriverSetCursorName(stmt, n, 2)), "ok");
  EXPECT_EQ(stmt_->GetCursorName(), "na");
  EXPECT_EQ(DriverSetConnectAttr(connection_->GetHandle(), SQL_ATTR_CURRENT_CATALOG, n, 0, false),
            SQL_SUCCESS);
  EXPECT_EQ(connection_->GetSettings().GetValue("Catalog"), "");
}

}  // namespace

// The output string's buffer is checked before the connect: a call that reports an error never
// leaves a connection behind.
TEST_F(ApiTextLengthsTest, ANegativeOutputLengthIsRefusedBeforeConnecting) {
  Connection& narrow = *env_->allocateConnection();
  SQLCHAR in[] = "ZylRegion=r1;UID=u;PWD=p";
  SQLCHAR out[64];
  SQLSMALLINT out_length = 0;
  EXPECT_EQ(DriverDriverConnect(narrow.GetHandle(), nullptr, in, SQL_NTS, out, -1, &out_length,
                                SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(RecordsOf(narrow), "HY090 Invalid string or buffer length;");
  EXPECT_FALSE(narrow.IsConnected());

  Connection& wide = *env_->allocateConnection();
  SQLWCHAR win[] = {u'Z', u'y', u'l', u'R', u'e', u'g', u'i', u'o', u'n', u'=', u'r', 0};
  SQLWCHAR wout[64];
  EXPECT_EQ(DriverBrowseConnect(wide.GetHandle(), win, SQL_NTS, wout, -3, &out_length), SQL_ERROR);
  EXPECT_EQ(RecordsOf(wide), "HY090 Invalid string or buffer length;");
  EXPECT_FALSE(wide.IsConnected());

  // Without a buffer a negative length asks for nothing to be written.
  EXPECT_EQ(DriverDriverConnect(narrow.GetHandle(), nullptr, in, SQL_NTS, nullptr, -1, &out_length,
                                SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  EXPECT_TRUE(narrow.IsConnected());
}
