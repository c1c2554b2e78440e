// BrowserAzureAD and BrowserSSOOIDC through the driver manager. "xdg-open" on PATH is our
// scripted browser: for AzureAD it fetches the authorisation page from a TLS local service (the
// fixed authority mapped to it, as the driver's identity-provider client maps it) and submits the
// form post to the driver's listener; for SSO-OIDC its visit of the verification page approves
// the device sign-in. A recording stand-in for the user-code window comes next on PATH.

#include <sql.h>
#include <sqlext.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "sdk/core/scoped_environment.h"
#include "shell_command.h"
#include "support/driver_library.h"
#include "support/held_open_window.h"
#include "support/http_test_server.h"
#include "support/loopback_client.h"
#include "support/other_process_file_lock.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARLO_BROWSER_OAUTH_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUARLO_BROWSER_OAUTH_LEAK_CHECKER 1
#endif
#ifdef QUARLO_BROWSER_OAUTH_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace quarlo::testing {
namespace {

class BrowserOAuthTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    environment_.Set("HOME", profile_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    WriteTextFile(window_.File("zenity"),
                  "#!/bin/sh\n{ for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; "
                  "printf 'end\\n'; } > '" +
                      windowArgs_.path() + "'\n");
    chmod(window_.File("zenity").c_str(), 0700);
    environment_.Set("PATH", std::string(QUARLO_SCRIPTED_BROWSER_DIR) + ":" + window_.path() +
                                 ":" + std::getenv("PATH"));
    environment_.Set("QUARLO_SCRIPTED_BROWSER_RECORD", records_.File("browser"));
  }

  // The query service's settings, then the sign-in's.
  std::string Text(const std::string& signIn) const {
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() + ";" + signIn;
  }
  // Connects the fixture's connection and runs a query.
  std::string ConnectAndQuery(const std::string& text) {
    if (env_ == SQL_NULL_HENV) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return "<connect> " + Diagnostic(SQL_HANDLE_DBC, dbc_);
    return FirstValueOf("SELECT 41 + 1");
  }
  // Another process (python over pyodbc) connects with `text`.
  std::string ConnectFromAnotherProcess(const std::string& text) {
    environment_.Set("QUARLO_OAUTH_CONNECTION", text);
    return RunCommand(SanitizerEnvironment() +
                      "/usr/bin/python3 -c 'import os, pyodbc; pyodbc.connect(os.environ["
                      "\"QUARLO_OAUTH_CONNECTION\"], autocommit=True).close(); "
                      "print(\"connected\")' 2>&1");
  }
  static int Count(quarlo_local::LocalService& service, const std::string& operation) {
    int count = 0;
    for (const auto& entry : service.Requests().Entries()) count += entry.operation == operation;
    return count;
  }
  std::string CacheFileIn(const char* suffix) const {
    for (const auto& entry : std::filesystem::directory_iterator(profile_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(suffix) != std::string::npos && entry.path().extension() == ".cache") {
        return entry.path();
      }
    }
    return "";
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir profile_, keys_, window_, records_;
  // The arguments the window program was started with, one a line (it runs on its own).
  RecordedLines windowArgs_{window_.File("args")};
};

// --- BrowserAzureAD ---------------------------------------------------------------------------

class BrowserAzureTest : public BrowserOAuthTest {
 protected:
  void SetUp() override {
    BrowserOAuthTest::SetUp();
    StartService();
    StartAuthority({});
  }
  void TearDown() override { authority_->Stop(); }

  void StartAuthority(const quarlo_local::AzureTokenOptions& azure) {
    if (authority_) authority_->Stop();
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    options.idp_sign_in.azure = azure;
    authority_ = std::make_unique<quarlo_local::LocalService>(options);
    authority_->Start();
    mapping_ = std::string(quarlo_local::kAzureAuthorityHost) + ":443:127.0.0.1:" +
               std::to_string(authority_->Port());
    environment_.Set("QUARLO_IDP_CONNECT_TO", mapping_);
    environment_.Set("QUARLO_SCRIPTED_BROWSER_CA", authority_->CaCertificateFile().string());
  }
  std::string AzureText(const std::string& extra = "browser_azure_cache=0;timeout=30;") const {
    const quarlo_local::AzureTokenOptions defaults;
    return Text("TrustedCerts=" + authority_->CaCertificateFile().string() +
                ";AuthenticationType=BrowserAzureAD;idp_tenant=" + defaults.tenant +
                ";client_id=" + defaults.client_id + ";" + extra);
  }

  std::unique_ptr<quarlo_local::LocalService> authority_;
  std::string mapping_;
};

TEST_F(BrowserAzureTest, ConnectsRunsAQueryAndTheCacheServesASecondProcess) {
  LogEverything(config_);
  // The cache is on by default.
  EXPECT_EQ(ConnectAndQuery(AzureText("")), "42");
  EXPECT_EQ(authority_->Requests().Entries().size(), 2u);
  EXPECT_FALSE(CacheFileIn("_odbc_azure").empty());
  const std::string output = ConnectFromAnotherProcess(AzureText(""));
  EXPECT_NE(output.find("connected"), std::string::npos) << output;
  EXPECT_EQ(authority_->Requests().Entries().size(), 2u);
  EXPECT_EQ(Count(*service_, "AssumeRoleWithSAML"), 1);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(BrowserAzureTest, ABrowserThatResolvesLocalhostToIpv6SignsIn) {
  if (!HostHasIpv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback (::1)";
  // The browser posts the code to [::1] only: the sign-in succeeds when the listener is there.
  environment_.Set("QUARLO_SCRIPTED_BROWSER_LOCALHOST", "::1");
  EXPECT_EQ(ConnectAndQuery(AzureText()), "42");
}

TEST_F(BrowserAzureTest, EachFailureIsOneHy000) {
  using Authorization = quarlo_local::AzureTokenOptions::Authorization;
  // A wrong password or a refused second factor: the authority posts an error, no code.
  quarlo_local::AzureTokenOptions refused;
  refused.authorization = Authorization::kRefused;
  StartAuthority(refused);
  EXPECT_EQ(ConnectOnce(AzureText()),
            "HY000 Failed to retrieve authorization code. Please verify the connection settings.");
  // Nothing posted within the time-out.
  quarlo_local::AzureTokenOptions silent;
  silent.authorization = Authorization::kNoPost;
  StartAuthority(silent);
  EXPECT_EQ(ConnectOnce(AzureText("browser_azure_cache=0;timeout=2;")),
            "HY000 Connection timeout. Please verify the connection settings.");
  // The browser reaches the authority, the driver its token endpoint not.
  StartAuthority({});
  environment_.Set("QUARLO_SCRIPTED_BROWSER_CONNECT_TO", mapping_);
  environment_.Set("QUARLO_IDP_CONNECT_TO", std::string(quarlo_local::kAzureAuthorityHost) +
                                                ":443:127.0.0.1:" +
                                                std::to_string(UnusedLoopbackPort()));
  // The address named is the one the driver asked for, not where the mapping sent it.
  EXPECT_EQ(ConnectOnce(AzureText()),
            "HY000 curlCode: 7, Couldn't connect to server while connecting to https://" +
                std::string(quarlo_local::kAzureAuthorityHost) + ":443");
  EXPECT_EQ(Count(*service_, "AssumeRoleWithSAML"), 0);
}

// --- BrowserSSOOIDC ---------------------------------------------------------------------------

class BrowserSsoOidcTest : public BrowserOAuthTest {
 protected:
  void SetUp() override {
    BrowserOAuthTest::SetUp();
    StartService();
  }
  std::string OidcText(const std::string& extra = "sso_oidc_cache=0;") const {
    const quarlo_local::SsoOptions& sso = service_->Options().sso;
    return Text("AuthenticationType=BrowserSSOOIDC;sso_oidc_region=us-east-1;"
                "sso_oidc_start_url=https://start.sso.local/start;sso_oidc_account_id=" +
                sso.account_id + ";sso_oidc_role_name=" + sso.role_name +
                ";SSOOIDCEndpointOverride=" + service_->BaseUrl() +
                ";SSOEndpointOverride=" + service_->BaseUrl() + ";" + extra);
  }
  void Rescript(const std::function<void(quarlo_local::SsoOptions&)>& change) {
    quarlo_local::SsoOptions options = service_->Sso().Options();
    change(options);
    service_->Sso().Seed(options);
  }
};

TEST_F(BrowserSsoOidcTest, ConnectsRunsAQueryAndTheCacheServesASecondProcess) {
  LogEverything(config_);
  Rescript([](quarlo_local::SsoOptions& sso) { sso.user_code = "QWRT-ZXCV"; });
  // The cache is on by default.
  EXPECT_EQ(ConnectAndQuery(OidcText("")), "42");
  EXPECT_EQ(Count(*service_, "RegisterClient"), 1);
  EXPECT_EQ(windowArgs_.WaitUntil("end"),
            (std::vector<std::string>{
                "--info", "--no-markup",
                "--text=\"Verify the code opened on the browser page: QWRT-ZXCV\""}));
  EXPECT_FALSE(CacheFileIn("_odbc_oidc").empty());
  const std::string output = ConnectFromAnotherProcess(OidcText(""));
  EXPECT_NE(output.find("connected"), std::string::npos) << output;
  EXPECT_EQ(Count(*service_, "RegisterClient"), 1);
  EXPECT_EQ(Count(*service_, "GetRoleCredentials"), 1);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(BrowserSsoOidcTest, EachFailureIsOneHy000) {
  // The user denies the request in the browser (a wrong password or a refused second factor
  // ends there too).
  Rescript([](quarlo_local::SsoOptions& sso) { sso.deny_on_verification = true; });
  const std::string denied = ConnectOnce(OidcText());
  EXPECT_EQ(denied, "HY000 Failed to get access token.The user denied the sign-in.");
  // The service cannot be reached (the client's retries take about 25 s).
  const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  std::string text = OidcText();
  text.replace(text.find(service_->BaseUrl(), text.find("SSOOIDCEndpointOverride=")),
               service_->BaseUrl().size(), closed);
  const std::string unreachable = ConnectOnce(text);
  EXPECT_EQ(unreachable.rfind("HY000 Failed to register client.", 0), 0u) << unreachable;
  EXPECT_GT(unreachable.size(), std::string("HY000 Failed to register client.").size());
  EXPECT_EQ(Count(*service_, "GetRoleCredentials"), 0);
}

bool BrowserOAuthDriverMapped() {
  const std::string name = std::filesystem::path(DriverLibrary::DefaultPath()).filename();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// What the driver keeps for the whole process is lost with a library that is unloaded: it is no
// leak of the case at hand. Leak checks are turned off per thread, and these objects are made on
// the caller's.
class BrowserOAuthUnloadedLibraryLeaks {
 public:
#ifdef QUARLO_BROWSER_OAUTH_LEAK_CHECKER
  BrowserOAuthUnloadedLibraryLeaks() { __lsan_disable(); }
  ~BrowserOAuthUnloadedLibraryLeaks() { __lsan_enable(); }
#endif
};

// The user leaves the user-code window open while the application disconnects and the driver
// manager unloads the driver; the window closing then wakes nothing in the unmapped library, and
// the application connects again.
TEST_F(BrowserSsoOidcTest, AWindowLeftOpenOutlivesTheUnloadedDriver) {
  // ctest gives each case a process of its own; run beside others, one of them keeps it loaded.
  if (BrowserOAuthDriverMapped())
    GTEST_SKIP() << "an earlier case of this process keeps the driver";
  // The orphaned window comes to this process, which so sees it close.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  HeldOpenWindow window(window_, "zenity");
  // unixODBC unloads a driver whose entry says so once its last connection is gone; the
  // fixture's disconnect at the end unloads it once more.
  config_.SetDriverManagerEntries({{"DontDLClose", "0"}});
  [[maybe_unused]] const BrowserOAuthUnloadedLibraryLeaks unloaded;
  EXPECT_EQ(ConnectAndQuery(OidcText("")), "42");
  const pid_t shown = window.WaitUntilOpen();
  ASSERT_GT(shown, 0);
  FreeHandles();
  ASSERT_FALSE(BrowserOAuthDriverMapped());
  window.Close();
  int status = 0;
  EXPECT_EQ(waitpid(shown, &status, 0), shown);
  // From the cache: no second sign-in, so no second window.
  EXPECT_EQ(ConnectAndQuery(OidcText("")), "42");
  EXPECT_EQ(Count(*service_, "StartDeviceAuthorization"), 1);
}

// The pause a slow-down asks for ends at the login time-out: the service asks for 20 s between
// polls, so the driver's pauses are long, and nobody approves the code.
TEST_F(BrowserSsoOidcTest, ASlowedDownPollEndsAtTheLoginTimeout) {
  Rescript([this](quarlo_local::SsoOptions& sso) {
    sso.verification_uri = service_->BaseUrl() + "/idp/browser-saml/1/closed";
    sso.device_poll_interval = std::chrono::seconds(20);
  });
  loginTimeout_ = 2;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectOnce(OidcText("sso_oidc_cache=0;")), "HYT00 Timeout expired");
  const auto took = std::chrono::steady_clock::now() - started;
  // The connect ends at its 2 s deadline; 2 s more for a loaded machine under the sanitizers,
  // still short of the shortest pause that a wait past the deadline takes (5 s).
  EXPECT_LT(took, std::chrono::seconds(4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_GE(Count(*service_, "CreateToken"), 1);
}

// Run by name under the "long" label: a device code nobody approves polls for the whole 60 s.
TEST_F(BrowserSsoOidcTest, DISABLED_ADeviceCodeNeverApprovedTimesOutAfterSixtySeconds) {
  // The browser's page approves nothing.
  Rescript([this](quarlo_local::SsoOptions& sso) {
    sso.verification_uri = service_->BaseUrl() + "/idp/browser-saml/1/closed";
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectOnce(OidcText("sso_oidc_cache=0;sso_oidc_timeout=0;")),
            "HY000 Token request timed-out!");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Run by name under the "long" label: the cache file held by another process for the whole wait
// of the file lock (about 120 s).
TEST_F(BrowserSsoOidcTest, DISABLED_CacheFilesHeldByAnotherProcessFailTheConnect) {
  const std::string text = OidcText("sso_oidc_timeout=0;");
  EXPECT_EQ(ConnectOnce(text), "");
  const std::string cacheFile = CacheFileIn("_odbc_oidc");
  ASSERT_FALSE(cacheFile.empty());
  OtherProcessFileLock other(cacheFile, profile_.File("held"));
  ASSERT_TRUE(other.Held());
  EXPECT_EQ(ConnectOnce(text), "HY000 Couldn't open the file. Error code:11");
}

}  // namespace
}  // namespace quarlo::testing
