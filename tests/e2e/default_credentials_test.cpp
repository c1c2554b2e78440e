// "Default Credentials" and "Instance Profile" through the driver manager: the credentials come
// from the local service's container endpoint or its instance metadata module, and without any
// source the connect ends at once with the service's refusal.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "local_service.h"
#include "logged_key_ids.h"
#include "sdk/core/scoped_environment.h"
#include "shell_command.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

// Given both to the service's options and to the driver's environment, so the two sides agree on
// one token.
constexpr char kContainerAuthorization[] = "container-authorization-of-the-test";

// The constructor starts the service but names no credential source. A test picks one by calling a
// PointAt method before Connect, or calls neither to see the refusal.
class DefaultCredentialsTest : public ::testing::Test {
 protected:
  DefaultCredentialsTest() : config_(DriverLibrary::DefaultPath()) {
    // No keys of the user's own: empty files, nothing in the environment.
    environment_.Set("ZYL_SHARED_CREDENTIALS_FILE", config_.directory() + "/no-credentials");
    environment_.Set("ZYL_CONFIG_FILE", config_.directory() + "/no-config");
    quarlo_local::LocalServiceOptions options;
    options.container.authorization_token = kContainerAuthorization;
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();
  }
  // The connection is closed while the service still runs. The members go afterwards in reverse
  // order of declaration, the service before the environment and the configuration.
  ~DefaultCredentialsTest() override {
    Disconnect();
    service_->Stop();
  }

  // ODBC wants the connection disconnected before its handle is freed, and the connection freed
  // before its environment. Both handles are reset to null, so a second call does nothing: a test
  // may call this between connects and the destructor calls it again.
  void Disconnect() {
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
  }

  void PointAtTheContainerEndpoint() {
    environment_.Set("ZYL_CONTAINER_CREDENTIALS_FULL_URI",
                     service_->BaseUrl() + service_->Options().container.path);
    environment_.Set("ZYL_CONTAINER_AUTHORIZATION_TOKEN", kContainerAuthorization);
  }
  void PointAtTheMetadataModule() {
    environment_.Unset("ZYL_JARN_METADATA_DISABLED");
    environment_.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT",
                     service_->BaseUrl() + std::string(quarlo_local::kInstanceMetadataPrefix));
  }

  // Sends each of the three endpoint settings to the local service. `kind` goes in as it stands,
  // so it must hold no semicolon.
  std::string Settings(const std::string& kind) const {
    return "ZylRegion=" + service_->Options().region + ";EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() + ";AuthenticationType=" + kind +
           ";";
  }

  // The connect's return code, and "SQLSTATE message" of its first record in `diagnostic`.
  SQLRETURN Connect(const std::string& kind, std::string& diagnostic) {
    // Overwrites both handles, so an earlier connection must have gone through Disconnect first or
    // its handles are lost.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The version has to be set before a connection can be allocated on the environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const std::string text =
        std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};" + Settings(kind);
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Stays empty when there is no record, and also when the message is cut to fit, since that
    // read returns SQL_SUCCESS_WITH_INFO.
    diagnostic.clear();
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, message, sizeof message, &length) ==
        SQL_SUCCESS) {
      diagnostic = std::string(reinterpret_cast<char*>(state)) + " " +
                   reinterpret_cast<char*>(message);
    }
    return rc;
  }

  // Runs a one-row query on the connection and returns its one value.
  std::string QueryOneValue() {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failed read the zeroed buffer gives an empty string, which the caller's comparison
    // then reports.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
    SQLCHAR query[] = "SELECT 41 + 1";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, query, SQL_NTS)));
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    SQLCHAR value[32] = {};
    SQLLEN length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length)));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return reinterpret_cast<char*>(value);
  }

  // An operation that was never requested has no entry in the counts and reads as 0.
  int Requests(const std::string& operation) {
    const auto counts = service_->Requests().Counts();
    const auto found = counts.find(operation);
    return found == counts.end() ? 0 : found->second;
  }

  OdbcConfigFixture config_;
  Zyl::testing::ScopedEnvironment environment_{
      {"ZYL_ACCESS_KEY_ID", "ZYL_SECRET_ACCESS_KEY", "ZYL_SESSION_TOKEN", "ZYL_PROFILE",
       "ZYL_DEFAULT_PROFILE", "ZYL_ROLE_NUV", "ZYL_WEB_IDENTITY_TOKEN_FILE",
       "ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI", "ZYL_CONTAINER_CREDENTIALS_FULL_URI",
       "ZYL_CONTAINER_AUTHORIZATION_TOKEN", "ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE"}};
  std::unique_ptr<quarlo_local::LocalService> service_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

TEST_F(DefaultCredentialsTest, ContainerEndpointSignsTheConnectAndTheQuery) {
  LogEverything(config_);
  PointAtTheContainerEndpoint();
  std::string diagnostic;
  ASSERT_TRUE(SQL_SUCCEEDED(Connect("Default Credentials", diagnostic))) << diagnostic;
  EXPECT_EQ(QueryOneValue(), "42");
  // One fetch has to serve both the connect and the query; a second one for the query would make
  // this 2.
  EXPECT_EQ(Requests("ContainerCredentials"), 1);
  EXPECT_EQ(Requests("MetadataToken"), 0);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

// The DSN names the kind of authentication but not the container endpoint, so isql has to find
// that in the environment it inherits.
TEST_F(DefaultCredentialsTest, IsqlConnectsOnADsnWithDefaultCredentials) {
  PointAtTheContainerEndpoint();
  config_.AddDsn("QuarloDefault", {{"ZylRegion", service_->Options().region},
                                   {"EndpointOverride", service_->BaseUrl()},
                                   {"StreamingEndpointOverride", service_->BaseUrl()},
 {"BrelkEndpointOverride", service_->BaseUrl()},
                                   {"AuthenticationType", "Default Credentials"}});
  // The sum keeps "42" out of the query text, so finding it in the output means a result came back
  // and not an echo. Standard error is merged in, so a failure shows isql's messages.
  const std::string output = RunCommand("echo 'SELECT 41 + 1' | " + SanitizerEnvironment() +
                                        "isql -v -b QuarloDefault 2>&1");
  EXPECT_NE(output.find("42"), std::string::npos) << output;
  EXPECT_GE(Requests("ContainerCredentials"), 1);
}

TEST_F(DefaultCredentialsTest, InstanceMetadataSignsDefaultCredentialsAndInstanceProfile) {
  LogEverything(config_);
  PointAtTheMetadataModule();
  for (const char* kind : {"Default Credentials", "Instance Profile"}) {
    SCOPED_TRACE(kind);
    // The count runs on across both rounds, so each kind is measured against its own start: if the
    // first round ends at 1, the second must reach at least 2.
    const int before = Requests("MetadataRoleCredentials");
    std::string diagnostic;
    ASSERT_TRUE(SQL_SUCCEEDED(Connect(kind, diagnostic))) << diagnostic;
    EXPECT_EQ(QueryOneValue(), "42");
    EXPECT_GT(Requests("MetadataRoleCredentials"), before);
    // The next round's Connect would otherwise overwrite handles still in use.
    Disconnect();
  }
  EXPECT_EQ(Requests("ContainerCredentials"), 0);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(DefaultCredentialsTest, WithoutAnySourceTheServiceRefusesAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  std::string diagnostic;
  EXPECT_EQ(Connect("Default Credentials", diagnostic), SQL_ERROR);
  // Bounds the whole of Connect, so a long wait for a source that is not there fails the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // rfind from position 0 matches only at the start, so this asks that the SQLSTATE of the first
  // record is 28000.
  EXPECT_EQ(diagnostic.rfind("28000 ", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("MissingAuthenticationTokenException"), std::string::npos)
      << diagnostic;
  // Counts are not negative, so a sum of 0 means neither source was asked.
  EXPECT_EQ(Requests("ContainerCredentials") + Requests("MetadataToken"), 0);
}

}  // namespace
}  // namespace quarlo::testing
