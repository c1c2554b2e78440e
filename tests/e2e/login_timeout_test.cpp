// A connect keeps the application's login time-out: against a port that accepts and never
// answers, SQLConnect, SQLDriverConnect and SQLBrowseConnect end with HYT00 soon after the time-out
// has passed since their first request, whichever request of the connect is waiting (the
// connection check, over HTTP or stuck in the TLS handshake, the credentials from the token
// service, an identity provider's sign-in call), and the diagnostic names the address that request
// tried. The same holds while the name of a host the connect contacts is being looked up and the
// resolver never answers.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "own_network_namespace.h"
#include "sdk/core/scoped_environment.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

constexpr SQLUINTEGER kLoginTimeoutSeconds = 1;
// What a connect may take past its time-out: the driver manager's own work after the driver gave
// up (freeing the driver's handles, unloading it) and a busy machine's scheduling. A connect that
// ignored the time-out waits on the silent port for its request time-out, far longer.
constexpr std::chrono::seconds kRoomPastTheTimeout{4};
constexpr char kRequestTimeout[] = "RequestTimeout=60000;";
constexpr char kDsn[] = "SilentService";

enum class ConnectCall { kConnect, kDriverConnect, kBrowseConnect };

struct ConnectOutcome {
  SQLRETURN rc = SQL_SUCCESS;
  std::string diagnostic;  // "<state> <message>" of the first record
};

std::string DbcDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) !=
      SQL_SUCCESS) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

SQLCHAR* Chars(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

class LoginTimeoutTest : public ::testing::Test {
 protected:
  LoginTimeoutTest() : config_(DriverLibrary::DefaultPath()) {
    // No profile, keys or instance metadata of the machine's user reach the sign-ins.
    environment_.Set("HOME", home_.path());
    environment_.Set("ZYL_JARN_METADATA_DISABLED", "true");
    environment_.Unset("ZYL_ACCESS_KEY_ID");
    environment_.Unset("ZYL_SECRET_ACCESS_KEY");
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~LoginTimeoutTest() override {
    FreeConnection();
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  void NewConnection() {
    FreeConnection();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void FreeConnection() {
    if (dbc_ == SQL_NULL_HDBC) return;
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
  }

  // The call on its own thread; `settings` is the DSN's keys for SQLConnect, else the string.
  ConnectOutcome Run(ConnectCall call, const std::string& settings) {
    const std::string text =
        std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};" + settings;
    ConnectOutcome outcome;
    SQLCHAR out[2048] = {};
    SQLSMALLINT length = 0;
    switch (call) {
      case ConnectCall::kConnect:
        outcome.rc = SQLConnect(dbc_, Chars(kDsn), SQL_NTS, nullptr, 0, nullptr, 0);
        break;
      case ConnectCall::kDriverConnect:
        outcome.rc = SQLDriverConnect(dbc_, nullptr, Chars(text), SQL_NTS, out, sizeof out, &length,
                                      SQL_DRIVER_NOPROMPT);
        break;
      case ConnectCall::kBrowseConnect:
        outcome.rc = SQLBrowseConnect(dbc_, Chars(text), SQL_NTS, out, sizeof out, &length);
        break;
    }
    outcome.diagnostic = DbcDiagnostic(SQL_HANDLE_DBC, dbc_);
    return outcome;
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir home_;
  OdbcConfigFixture config_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

TEST_F(LoginTimeoutTest, EveryRequestOfAConnectEndsAtTheLoginTimeout) {
  // "{port}" is each case's own silent listener, so every connection it makes is accepted.
  const std::string keys = "UID=AKIDLOGINTIMEOUT;PWD=never-used;";
  const std::string service =
      std::string("ZylRegion=us-east-1;EndpointOverride=http://127.0.0.1:{port};") +
      kRequestTimeout;
  const struct {
    const char* name;
    ConnectCall call;
    std::string settings;
  } cases[] = {
      {"connection check, SQLConnect", ConnectCall::kConnect, service + keys},
      {"connection check, SQLDriverConnect", ConnectCall::kDriverConnect, service + keys},
      {"connection check, SQLBrowseConnect", ConnectCall::kBrowseConnect, service + keys},
      {"connection check in the TLS handshake", ConnectCall::kDriverConnect,
       std::string("ZylRegion=us-east-1;EndpointOverride=https://127.0.0.1:{port};") +
           kRequestTimeout + keys},
      {"credentials from the token service", ConnectCall::kDriverConnect,
       service + "AuthenticationType=JWT;web_identity_token=issuer-signed.jwt.token;"
                 "preferred_role=nuv:zyl:iam::role/analyst;role_session_name=user;"
                 "StsEndpointOverride=http://127.0.0.1:{port};"},
      {"identity provider's sign-in call", ConnectCall::kDriverConnect,
       service +
           "AuthenticationType=Okta;UID=user;PWD=secret;idp_host=127.0.0.1:{port};idp_port=443;"
           "app_id=app;app_name=quarlo;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener silent;
    std::string settings = c.settings;
    for (size_t at; (at = settings.find("{port}")) != std::string::npos;) {
      settings.replace(at, 6, std::to_string(silent.port()));
    }
    if (c.call == ConnectCall::kConnect) {
      OdbcConfigFixture::Entries entries;
      std::string rest = settings;
      for (size_t end; (end = rest.find(';')) != std::string::npos; rest.erase(0, end + 1)) {
        const std::string entry = rest.substr(0, end);
        const size_t equals = entry.find('=');
        entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
      }
      config_.AddDsn(kDsn, entries);
    }
    ASSERT_NO_FATAL_FAILURE(NewConnection());
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(SQLULEN{kLoginTimeoutSeconds}), 0),
              SQL_SUCCESS);
    std::future<ConnectOutcome> connect =
        std::async(std::launch::async, [&] { return Run(c.call, settings); });
    // Timed from the connect's first request, made once the driver's deadline runs: the driver
    // manager's loading of the driver before it takes seconds on a busy machine.
    EXPECT_TRUE(silent.WaitForCaller(std::chrono::seconds(30))) << "no request of the connect came";
    const auto requested = std::chrono::steady_clock::now();
    const bool ended = connect.wait_until(requested + std::chrono::seconds(kLoginTimeoutSeconds) +
                                          kRoomPastTheTimeout) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still connecting " << kRoomPastTheTimeout.count()
                       << " s past the login time-out";
    const ConnectOutcome outcome = connect.get();
    EXPECT_EQ(outcome.rc, SQL_ERROR);
    // The driver manager puts its own prefix before the text of SQLConnect's record.
    EXPECT_TRUE(outcome.diagnostic.rfind("HYT00 Timeout expired", 0) == 0 ||
                outcome.diagnostic.rfind("HYT00 [unixODBC]Timeout expired", 0) == 0)
        << outcome.diagnostic;
    EXPECT_NE(outcome.diagnostic.find("127.0.0.1:" + std::to_string(silent.port())),
              std::string::npos)
        << outcome.diagnostic;
  }
}

// The name look-ups count in the deadline: with a resolver that takes every query and never
// answers (the system's own would give up after ten seconds and more), a connect whose first
// contact is a host by name ends by the login time-out and a second, naming that host.
TEST_F(LoginTimeoutTest, NameLookUpsEndByTheLoginTimeout) {
  QUARLO_IN_OWN_NETWORK_NAMESPACE();
  const SilentResolver resolver;
  ASSERT_TRUE(resolver.bound()) << "no socket on 127.0.0.1:53";
  SilentListener silent;
  const std::string keys = "UID=AKIDLOGINTIMEOUT;PWD=never-used;";
  const std::string service =
      "ZylRegion=us-east-1;EndpointOverride=http://127.0.0.1:" + std::to_string(silent.port()) +
      ";";
  const struct {
    const char* contact;
    std::string settings;
    const char* host;  // in the diagnostic
  } cases[] = {
      {"the service, its host derived from the region", "ZylRegion=us-east-1;" + keys,
       "quarlo.us-east-1."},
      {"the service, its host written by name",
       "ZylRegion=us-east-1;EndpointOverride=https://quarlo.service.test:8443;" + keys,
       "https://quarlo.service.test:8443"},
      {"the token service, its host derived from the region",
       service + "AuthenticationType=JWT;web_identity_token=issuer-signed.jwt.token;"
                 "preferred_role=nuv:zyl:iam::role/analyst;role_session_name=user;",
       "sts."},
      {"an identity provider's sign-in endpoint",
       service + "AuthenticationType=Okta;UID=user;PWD=secret;idp_host=idp.sign-in.test;"
                 "idp_port=443;app_id=app;app_name=quarlo;",
       "https://idp.sign-in.test:443"},
  };
  // The driver is loaded by a connect refused before any request, so its loading is no part of
  // the times below.
  ASSERT_NO_FATAL_FAILURE(NewConnection());
  EXPECT_EQ(Run(ConnectCall::kDriverConnect, "EndpointOverride=http://127.0.0.1:99999;").rc,
            SQL_ERROR);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contact);
    ASSERT_NO_FATAL_FAILURE(NewConnection());
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(SQLULEN{kLoginTimeoutSeconds}), 0),
              SQL_SUCCESS);
    std::future<ConnectOutcome> connect = std::async(
        std::launch::async, [&] { return Run(ConnectCall::kDriverConnect, c.settings); });
    const bool ended = connect.wait_for(std::chrono::seconds(kLoginTimeoutSeconds) +
                                        kRoomPastTheTimeout) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still connecting " << kRoomPastTheTimeout.count()
                       << " s past the login time-out";
    const ConnectOutcome outcome = connect.get();
    EXPECT_EQ(outcome.rc, SQL_ERROR);
    EXPECT_EQ(outcome.diagnostic.rfind("HYT00 Timeout expired", 0), 0u) << outcome.diagnostic;
    EXPECT_NE(outcome.diagnostic.find(c.host), std::string::npos) << outcome.diagnostic;
  }
}

}  // namespace
}  // namespace quarlo::testing
