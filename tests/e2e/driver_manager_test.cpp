// The driver behind unixODBC's driver manager, as an application and isql meet it: handles,
// attributes and the driver's own diagnostic for a connect that cannot succeed (no region, so no
// request is ever sent).
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell_command.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

constexpr const char* kRegionMissing = "Required connection parameter is missing: ZylRegion";

class DriverManagerTest : public ::testing::Test {
 protected:
  DriverManagerTest() : config_(DriverLibrary::DefaultPath()) {
    config_.AddDsn("QuarloTest", {{"Schema", "default"}});
  }

  std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) !=
        SQL_SUCCESS) {
      return "<none>";
    }
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  // An ODBC 3 environment and a connection handle in it, through the driver manager.
  void AllocateHandles(SQLHENV& env, SQLHDBC& dbc) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }

  OdbcConfigFixture config_;
};

TEST_F(DriverManagerTest, HandlesAttributesAndTheDriversDiagnosticForAFailedConnect) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_NO_FATAL_FAILURE(AllocateHandles(env, dbc));

  // The driver manager keeps the attribute and hands it to the driver when it loads it at the
  // connect; the driver's log shows that it got there.
  config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(17), 0),
            SQL_SUCCESS);
  SQLUINTEGER timeout = 0;
  ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &timeout, sizeof timeout, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(timeout, 17u);

  EXPECT_EQ(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("QuarloTest")), SQL_NTS,
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>("user")), SQL_NTS,
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>("secret")), SQL_NTS),
            SQL_ERROR);
  const std::string diagnostic = Diagnostic(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(diagnostic.rfind("HY000 ", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find(kRegionMissing), std::string::npos) << diagnostic;
  EXPECT_EQ(diagnostic.find("secret"), std::string::npos) << diagnostic;

  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find(": SQLSetConnectAttr: Log enter."), std::string::npos) << log;
  EXPECT_NE(log.find(": SQLConnect: Log enter."), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// An application that answers SQLBrowseConnect with what it lists reaches the sign-in, the one
// step the driver cannot complete without a service. The endpoints point at a closed loopback
// port, so nothing leaves the machine.
TEST_F(DriverManagerTest, BrowseConnectForJwtTipAsksForItsKeysUntilOnlyTheSignInIsLeft) {
  config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_NO_FATAL_FAILURE(AllocateHandles(env, dbc));
  const auto browse = [&](const std::string& in, std::string& out) {
    SQLCHAR buffer[2048] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLBrowseConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS,
                         buffer, sizeof buffer, &length);
    out = reinterpret_cast<char*>(buffer);
    return rc;
  };
  const std::string asked =
      "ZylRegion:ZylRegion=?;web_identity_token:web_identity_token=?;"
      "ApplicationRoleNuv:ApplicationRoleNuv=?;WorkgroupNuv:WorkgroupNuv=?;"
      "role_session_name:role_session_name=?;*ResultFetcher:";

  std::string out;
  ASSERT_EQ(browse(std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                       "};AuthenticationType=JWT_TIP",
                   out),
            SQL_NEED_DATA);
  EXPECT_EQ(out.rfind(asked, 0), 0u) << out;
  // Part of the keys: asked again, with the same list.
  ASSERT_EQ(browse("ZylRegion=us-east-1;web_identity_token=header.payload.signature", out),
            SQL_NEED_DATA);
  EXPECT_EQ(out.rfind(asked, 0), 0u) << out;
  // The rest: nothing more is asked; the connect goes on to the sign-in, which cannot succeed.
  const SQLRETURN last =
      browse("ApplicationRoleNuv=nuv:role/app;WorkgroupNuv=nuv:workgroup/w;role_session_name=s;"
             "StsEndpointOverride=http://127.0.0.1:1;EndpointOverride=http://127.0.0.1:1",
             out);
  EXPECT_EQ(last, SQL_ERROR) << out;
  const std::string diagnostic = Diagnostic(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(diagnostic.rfind("HY000 ", 0), 0u) << diagnostic;
  EXPECT_EQ(diagnostic.find("Required connection parameter is missing"), std::string::npos)
      << diagnostic;
  EXPECT_EQ(diagnostic.find("header.payload.signature"), std::string::npos) << diagnostic;
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find(": BuildCredentialProvider: Log enter."), std::string::npos) << log;
  EXPECT_EQ(log.find("header.payload.signature"), std::string::npos) << log;

  SQLDisconnect(dbc);  // the driver manager may keep the failed browse open until then
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DriverManagerTest, IsqlLoadsTheDriverAndShowsItsDiagnostic) {
  const std::string environment = SanitizerEnvironment();
  const std::string output =
      RunCommand(environment + "isql -v QuarloTest user secret </dev/null 2>&1");
  EXPECT_NE(output.find(kRegionMissing), std::string::npos) << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("secret"), std::string::npos) << output;
}

}  // namespace
}  // namespace quarlo::testing
