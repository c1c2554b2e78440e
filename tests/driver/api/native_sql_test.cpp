// SQLNativeSql hands back the text the service would run, narrow and wide.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>

#include "api_test_support.h"
#include "driver/api/api_layer.h"
#include "driver/odbc_handles/connected_statement_support.h"
#include "platform/utf16.h"

namespace {

class NativeSqlTest : public ConnectedStatementTest {};

TEST_F(NativeSqlTest, EscapeClausesAreTranslated) {
  Connect();
  SQLHDBC dbc = connection_->GetHandle();
  const std::string query =
      "SELECT {fn UCASE('\xc3\xa9')} FROM {oj a LEFT JOIN b ON a.d = {d '2024-01-31'}}";
  // The two spaces after FROM are expected: the translator drops "{oj" and the closing brace but
  // keeps the blank on either side of "{oj".
  const std::string native =
      "SELECT UPPER('\xc3\xa9') FROM  a LEFT JOIN b ON a.d = DATE '2024-01-31'";

  SQLCHAR narrow[128];
  SQLINTEGER length = 0;
  ASSERT_EQ(SQL_SUCCESS,
            DriverNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())),
                            SQL_NTS, narrow, sizeof narrow, &length));
  EXPECT_EQ(native, reinterpret_cast<const char*>(narrow));
  // The narrow length is in bytes and leaves out the terminating null, so "é" counts as two here.
  EXPECT_EQ(static_cast<SQLINTEGER>(native.size()), length);

  std::u16string wide_query = quarlo::platform::Utf8ToUtf16(query);
  SQLWCHAR wide[128];
  // The buffer size is given in SQLWCHAR units, not bytes, so it is 128 where sizeof would give
  // twice that or more.
  ASSERT_EQ(SQL_SUCCESS, DriverNativeSql(dbc, reinterpret_cast<SQLWCHAR*>(wide_query.data()),
                                         SQL_NTS, wide, 128, &length));
  EXPECT_EQ(quarlo::platform::Utf8ToUtf16(native),
            std::u16string(reinterpret_cast<char16_t*>(wide)));
  EXPECT_EQ(static_cast<SQLINTEGER>(native.size() - 1), length);  // "é" is one UTF-16 unit

  SQLCHAR refused[] = "SELECT {fn SOUNDEX(s)}";
  // A function with no translation fails the whole call instead of passing through as written, and
  // the reason is read back from the connection, the handle the call was made on.
  EXPECT_EQ(SQL_ERROR, DriverNativeSql(dbc, refused, SQL_NTS, narrow, sizeof narrow, &length));
  EXPECT_EQ("HY000 Unsupported function: SOUNDEX;", RecordsOf(*connection_));
}

}  // namespace
