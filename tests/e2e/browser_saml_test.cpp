// BrowserSAML through the driver manager: the driver opens login_url with "xdg-open" from PATH,
// which is our scripted browser; it fetches the identity provider's page over HTTPS from a second
// local service, submits its form to the driver's loopback listener, and the assertion goes on to
// the token service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "support/loopback_client.h"
#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

bool RecordFileAppears(const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct stat status {};
  while (stat(path.c_str(), &status) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class BrowserSamlTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
    StartService();
    quarlo_local::LocalServiceOptions idpOptions;
    idpOptions.tls = true;
    idp_ = std::make_unique<quarlo_local::LocalService>(idpOptions);
    idp_->Start();
    const std::string path = std::string(QUARLO_SCRIPTED_BROWSER_DIR) + ":" + std::getenv("PATH");
    path_ = std::make_unique<ScopedEnvironmentVariable>("PATH", path.c_str());
    ca_ = std::make_unique<ScopedEnvironmentVariable>("QUARLO_SCRIPTED_BROWSER_CA",
                                                      idp_->CaCertificateFile().c_str());
    port_ = FreeLoopbackPort();
  }
  void TearDown() override { idp_->Stop(); }

  // A fresh record prefix for the next sign-in.
  std::string NextRecord() {
    record_ = records_.File("run-" + std::to_string(++runs_));
    recordVariable_.reset();  // restores first, so the next one saves the original
    recordVariable_ = std::make_unique<ScopedEnvironmentVariable>("QUARLO_SCRIPTED_BROWSER_RECORD",
                                                                  record_.c_str());
    return record_;
  }

  std::string SignInSettings(const std::string& page, const std::string& extra = "") {
    return SignInAt(idp_->BaseUrl() + "/idp/browser-saml/" + std::to_string(port_) + "/" + page,
                    extra);
  }
  std::string SignInAt(const std::string& loginUrl, const std::string& extra = "") {
    NextRecord();
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() +
           ";AuthenticationType=BrowserSAML;login_url=" + loginUrl +
           ";listen_port=" + std::to_string(port_) + ";" + extra;
  }

  SQLRETURN DriverConnect(const std::string& text) {
    if (env_ == SQL_NULL_HENV) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    return SQLDriverConnect(dbc_, nullptr,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  }

  // The one diagnostic record of a connect that must fail.
  std::string FailedConnect(const std::string& text) {
    EXPECT_EQ(DriverConnect(text), SQL_ERROR);
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    EXPECT_EQ(records, 1);
    return Diagnostic(SQL_HANDLE_DBC, dbc_);
  }

  int SamlExchanges() {
    int exchanges = 0;
    for (const auto& entry : service_->Requests().Entries()) {
      exchanges += entry.operation == "AssumeRoleWithSAML" ? 1 : 0;
    }
    return exchanges;
  }

  std::unique_ptr<quarlo_local::LocalService> idp_;
  std::unique_ptr<ScopedEnvironmentVariable> path_, ca_, recordVariable_;
  TempDir records_;
  std::string record_;
  int runs_ = 0;
  uint16_t port_ = 0;
};

TEST_F(BrowserSamlTest, TheBrowsersPostSignsInAndAQueryRuns) {
  LogEverything(config_);
  for (const char* page : {"login", "wrapped"}) {
    ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect(SignInSettings(page))))
        << page << ": " << Diagnostic(SQL_HANDLE_DBC, dbc_);
    ASSERT_TRUE(RecordFileAppears(record_ + ".answer", std::chrono::seconds(60))) << page;
    EXPECT_EQ(ReadTextFile(record_ + ".answer").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  }
  EXPECT_EQ(SamlExchanges(), 2);
  // The browser's cookies for 127.0.0.1 and the posted assertion stay out of the log.
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find("Launching browser for user to authenticate"), std::string::npos);
  EXPECT_NE(log.find("Cookie: <redacted>"), std::string::npos);
  EXPECT_EQ(log.find("local-app-secret"), std::string::npos);
  EXPECT_EQ(log.find("SAMLResponse="), std::string::npos);
  EXPECT_EQ(FirstValueOf("SELECT 41 + 1"), "42");
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(BrowserSamlTest, AFailedSignInOpensTheBrowserOnceAndEndsWithinItsTimeout) {
  // An opener ahead of the scripted browser that writes one line per start.
  TempDir opener;
  const std::string launches = opener.File("launches");
  WriteTextFile(opener.File("xdg-open"), "#!/bin/sh\necho started >> '" + launches + "'\nexec '" +
                                             QUARLO_SCRIPTED_BROWSER_DIR + "/xdg-open' \"$@\"\n");
  chmod(opener.File("xdg-open").c_str(), 0700);
  const std::string path = opener.path() + ":" + std::getenv("PATH");
  const ScopedEnvironmentVariable counted("PATH", path.c_str());
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  // The page has no form, like a window the user closed: nothing is ever posted. The connect as
  // a common client library makes it: the wide call, and when that fails the narrow one with the
  // same text on the same handle (the driver manager frees the driver's handles in between).
  std::string text = SignInSettings("closed", "timeout=4");
  std::u16string wide(text.begin(), text.end());
  EXPECT_EQ(SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS,
                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const auto repeated = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const auto repeat = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - repeated);
  // The repeat waited for no browser: it returned before the sign-in's time-out.
  EXPECT_LT(repeat.count(), 4000) << "the sign-in ran again after its time-out";
  EXPECT_EQ(Diagnostic(SQL_HANDLE_DBC, dbc_),
            "HY000 Connection timeout. Please verify the connection settings.");
  ASSERT_TRUE(RecordFileAppears(record_ + ".closed", std::chrono::seconds(60)));
  EXPECT_EQ(ReadTextFile(launches), "started\n");
}

TEST_F(BrowserSamlTest, EachFailureIsOneHy000) {
  // Wrong password or a refused second factor: the provider posts a form without the response,
  // which the listener cannot tell from another program's post; it waits on to its time-out.
  EXPECT_EQ(FailedConnect(SignInSettings("refused", "timeout=2")),
            "HY000 Connection timeout. Please verify the connection settings.");
  EXPECT_TRUE(RecordFileAppears(record_ + ".answer", std::chrono::seconds(60)));

  // timeout=0: the listener gives up at once, the browser is opened all the same.
  EXPECT_EQ(FailedConnect(SignInSettings("closed", "timeout=0")),
            "HY000 Connection timeout. Please verify the connection settings.");
  EXPECT_TRUE(RecordFileAppears(record_ + ".url", std::chrono::seconds(60)));

  // The provider cannot be reached: nothing is posted before the time-out.
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(FreeLoopbackPort()) +
                                  "/idp/browser-saml/" + std::to_string(port_) + "/login";
  EXPECT_EQ(FailedConnect(SignInAt(unreachable, "timeout=2")),
            "HY000 Connection timeout. Please verify the connection settings.");

  // A taken port.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;  // the port's earlier connections may linger in TIME_WAIT
  setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  EXPECT_EQ(FailedConnect(SignInSettings("login")),
            "HY000 Server couldn't start listening. The loopback address 127.0.0.1:" +
                std::to_string(port_) + " is in use by another program.");
  close(taken);

  // No opener on PATH.
  {
    const ScopedEnvironmentVariable noBrowser("PATH", records_.path().c_str());
    EXPECT_EQ(FailedConnect(SignInSettings("login")),
              "HY000 Couldn't open a URI or some error occurred.");
  }
  EXPECT_EQ(SamlExchanges(), 0);

  // Another program holds [::1] on the port: a browser that resolves localhost there would hand
  // it the response.
  if (!HostHasIpv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback (::1)";
  const HeldLoopbackAddress other(HeldLoopbackAddress::Ipv6Only{});
  ASSERT_TRUE(other.Held());
  port_ = other.Port();
  EXPECT_EQ(FailedConnect(SignInSettings("login")),
            "HY000 Server couldn't start listening. The loopback address [::1]:" +
                std::to_string(port_) + " is in use by another program.");
}

}  // namespace
}  // namespace quarlo::testing
