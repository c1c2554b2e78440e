// "External Credentials" through the driver manager: a program prints a SAML Response of the local
// service's identity provider, the token service exchanges it, and the minted credentials sign the
// connection check and a query. Refusals and broken programs reach the application as one HY000.

#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "shell_command.h"
#include "support/processes_still_running.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

constexpr char kExternalRole[] = "nuv:qor:role/analyst";
constexpr char kExternalRefusedRole[] = "nuv:qor:role/closed";
constexpr char kExternalPrincipal[] = "nuv:qor:saml-provider/local-idp";

class ExternalCredentialsTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    quarlo_local::LocalServiceOptions options;
    options.token_service.refused_roles = {kExternalRefusedRole};
    StartService(options);
  }

  // A program that prints what `body` of /bin/sh prints.
  std::string Program(const std::string& name, const std::string& body) {
    const std::string path = programs_.File(name);
    WriteTextFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }
  std::string PrintingAssertionFor(const std::string& role) {
    const std::string assertion = service_->IdentityProviderModule().IssueSamlResponse(
        {role + "," + kExternalPrincipal});
    return Program("idp-" + std::to_string(++programCount_), "printf %s '" + assertion + "'");
  }
  // Only the sign-in's settings: no keys of the service's own.
  std::string SignInSettings(const std::string& program, const std::string& extra = "") const {
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() + ";StsEndpointOverride=" +
           service_->BaseUrl() + ";AuthenticationType=External Credentials;ExecutablePath=" +
           program + ";" + extra;
  }
  // The SQLSTATE and message of a connect that must fail, with the count of its records.
  std::string FailedConnect(const std::string& text) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const SQLRETURN rc = SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    EXPECT_EQ(records, 1);
    const std::string diagnostic = Diagnostic(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
    return diagnostic;
  }

  TempDir programs_;
  int programCount_ = 0;
};

TEST_F(ExternalCredentialsTest, TheProgramsAssertionSignsTheConnectionCheckAndAQuery) {
  LogEverything(config_);
  const std::string text = SignInSettings(PrintingAssertionFor(kExternalRole));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  const SQLRETURN rc =
      SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(FirstValueOf("SELECT 41 + 1"), "42");

  // One exchange, before the work-group check, which the minted keys signed (another key than
  // the service's own, with the session token that came with it).
  int exchanges = 0;
  bool checkSigned = false;
  bool carriesSessionToken = false;
  for (const auto& entry : service_->Requests().Entries()) {
    if (entry.operation == "AssumeRoleWithSAML") ++exchanges;
    if (entry.operation != "GetWorkGroup") continue;
    EXPECT_EQ(exchanges, 1);
    for (const auto& [name, header] : entry.headers) {
      if (name == "Authorization" || name == "authorization") {
        checkSigned = header.find(service_->Options().credentials.access_key_id) ==
                          std::string::npos &&
                      header.find("Credential=") != std::string::npos;
      }
      if (name == "x-qor-security-token" || name == "X-Qor-Security-Token") {
        carriesSessionToken = true;
      }
    }
  }
  EXPECT_EQ(exchanges, 1);
  EXPECT_TRUE(checkSigned);
  EXPECT_TRUE(carriesSessionToken);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(ExternalCredentialsTest, FailuresReachTheApplicationAsOneHy000) {
  const std::string refused = FailedConnect(SignInSettings(PrintingAssertionFor(kExternalRefusedRole)));
  EXPECT_EQ(refused.rfind("HY000 AccessDenied: ", 0), 0u) << refused;
  EXPECT_NE(refused.find(" (HTTP response code: 403)"), std::string::npos) << refused;

  EXPECT_EQ(FailedConnect(SignInSettings(programs_.File("missing"))),
            "HY000 Couldn't create a process.");

  // The output is held open: the time limit ends the run.
  const std::string held = Program("held", "printf partial; exec sleep 60");
  EXPECT_EQ(FailedConnect(SignInSettings(held, "timeout=2")),
            "HY000 The external credentials program did not finish in time.");
}

// The login time-out stops the program, whatever "timeout" allows it.
TEST_F(ExternalCredentialsTest, TheLoginTimeOutStopsTheProgram) {
  const std::string sleeper = Program("sleeper", "exec sleep 20");
  loginTimeout_ = 2;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectOnce(SignInSettings(sleeper, "timeout=30")), "HYT00 Timeout expired");
  const auto took = std::chrono::steady_clock::now() - started;
  // The connect ends at its 2 s deadline; 2 s more for a loaded machine under the sanitizers,
  // still short of the shortest pause that a wait past the deadline takes (5 s).
  EXPECT_LT(took, std::chrono::seconds(4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Whatever the program started is stopped with it when the connect is done with it: at the
// program's time-out, at the login time-out, and after it printed its assertion and left.
TEST_F(ExternalCredentialsTest, NoProcessTheProgramStartedOutlivesTheConnect) {
  const std::string assertion = service_->IdentityProviderModule().IssueSamlResponse(
      {std::string(kExternalRole) + "," + kExternalPrincipal});
  // Two children, one sharing the output and one that let go of it, their ids in the file $IDS.
  const std::string bothChildren =
      "sleep 30 & echo $! > \"$IDS\"\nsleep 30 >/dev/null 2>&1 & echo $! >> \"$IDS\"\n";
  struct Row {
    const char* what;
    std::string body;
    const char* extra;
    SQLULEN loginTimeout;
    const char* expected;  // "" when the connect succeeds
  };
  const Row rows[] = {
      {"its own time-out", bothChildren + "printf partial; wait", "timeout=2", 0,
       "HY000 The external credentials program did not finish in time."},
      {"the login time-out", bothChildren + "printf partial; wait", "timeout=30", 2,
       "HYT00 Timeout expired"},
      {"its assertion printed",
       "sleep 30 >/dev/null 2>&1 & echo $! > \"$IDS\"\nprintf %s '" + assertion + "'", "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = std::to_string(++programCount_);
    const std::string ids = programs_.File("children-" + name);
    const std::string program = Program("parent-" + name, "IDS='" + ids + "'\n" + row.body);
    loginTimeout_ = row.loginTimeout;
    const std::string text = SignInSettings(program, row.extra);
    EXPECT_EQ(
        row.expected[0] == '\0' ? ConnectOnce(text, "SELECT 41 + 1", "42") : ConnectOnce(text),
        row.expected);
    EXPECT_EQ(ProcessesStillRunning(ids, std::chrono::seconds(5)), std::vector<pid_t>{})
        << "children of the program outlived the connect";
  }
}

// The answer counts when the program exits, and the login time-out holds whatever it does.
TEST_F(ExternalCredentialsTest, TheConnectWaitsForTheProgramsExitAndNoLongerThanTheLoginTimeOut) {
  const std::string assertion = service_->IdentityProviderModule().IssueSamlResponse(
      {std::string(kExternalRole) + "," + kExternalPrincipal});
  struct Row {
    const char* what;
    std::string body;
    const char* expected;  // "" when the connect succeeds
  };
  const Row rows[] = {
      {"printed and exited, a child holding the output",
       "sleep 30 &\nprintf %s '" + assertion + "'", ""},
      {"moved itself into the application's group",
       "exec /usr/bin/python3 -c 'import os, time\nos.setpgid(0, os.getpgid(os.getppid()))\n"
       "time.sleep(30)'",
       "HYT00 Timeout expired"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string program = Program("row-" + std::to_string(++programCount_), row.body);
    loginTimeout_ = 3;
    const std::string text = SignInSettings(program, "timeout=30");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        row.expected[0] == '\0' ? ConnectOnce(text, "SELECT 41 + 1", "42") : ConnectOnce(text),
        row.expected);
    const auto took = std::chrono::steady_clock::now() - started;
    // The 3 s login time-out and the stop's half second, with room for a loaded machine under
    // the sanitizers; half the 30 s the program or its child would run.
    EXPECT_LT(took, std::chrono::seconds(15))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

TEST_F(ExternalCredentialsTest, ARenewalThatFailsLaterIsOneHy000OnTheStatement) {
  // Credentials of 100 s are renewed before every signed call; once the marker exists the
  // program prints an assertion whose role is refused.
  const std::string good = service_->IdentityProviderModule().IssueSamlResponse(
      {std::string(kExternalRole) + "," + kExternalPrincipal});
  const std::string bad = service_->IdentityProviderModule().IssueSamlResponse(
      {std::string(kExternalRefusedRole) + "," + kExternalPrincipal});
  const std::string marker = programs_.File("refuse-from-now-on");
  const std::string program =
      Program("switching", "if [ -e '" + marker + "' ]; then printf %s '" + bad +
                               "'; else printf %s '" + good + "'; fi");
  const std::string text = SignInSettings(program, "duration=100");
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(
      dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
      nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << Diagnostic(SQL_HANDLE_DBC, dbc_);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  WriteTextFile(marker, "");
  EXPECT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS),
            SQL_ERROR);
  SQLINTEGER records = 0;
  SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
  EXPECT_EQ(records, 1);
  const std::string diagnostic = Diagnostic(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(diagnostic.rfind("HY000 AccessDenied: ", 0), 0u) << diagnostic;
}

TEST_F(ExternalCredentialsTest, IsqlConnectsOnADsn) {
  const std::string program = PrintingAssertionFor(kExternalRole);
  config_.AddDsn("QuarloExternal", {{"ZylRegion", "us-east-1"},
                                    {"EndpointOverride", service_->BaseUrl()},
                                    {"StreamingEndpointOverride", service_->BaseUrl()},
 {"BrelkEndpointOverride", service_->BaseUrl()},
                                    {"StsEndpointOverride", service_->BaseUrl()},
                                    {"AuthenticationType", "External Credentials"},
                                    {"ExecutablePath", program}});
  const std::string connected =
      RunCommand(SanitizerEnvironment() + "isql -v QuarloExternal </dev/null 2>&1");
  EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;
}

}  // namespace
}  // namespace quarlo::testing
