// What a connection leaves in the memory it gives back: after a query, the disconnect and the
// frees, no block the driver released holds a secret setting, a key or the derived signing key.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "signature.h"
#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"
#include "watched_heap.h"

namespace quarlo::testing {
namespace {

std::string ScopeDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// The text as UTF-16; it holds one- and two-byte UTF-8 sequences only.
std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 || i + 1 == text.size()) {
      wide.push_back(byte);
    } else {
      wide.push_back(static_cast<char16_t>(((byte & 0x1F) << 6) | (text[++i] & 0x3F)));
    }
  }
  return wide;
}

class ReleasedSecretsTest : public LocalServiceTest {
 protected:
  // As Connect, through SQLDriverConnectW.
  void ConnectWide(const std::string& extra) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    std::u16string text = Widen(ConnectionString(extra));
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                           SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
  }

  // SQLConnect on a DSN holding the service's endpoints and `entries`, with the static keys.
  void ConnectToDsn(const OdbcConfigFixture::Entries& entries) {
    OdbcConfigFixture::Entries all = {{"ZylRegion", service_->Options().region},
                                      {"EndpointOverride", service_->BaseUrl()},
                                      {"StreamingEndpointOverride", service_->BaseUrl()},
                                      {"BrelkEndpointOverride", service_->BaseUrl()}};
    all.insert(all.end(), entries.begin(), entries.end());
    config_.AddDsn("ReleasedBlocks", all);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    std::string dsn = "ReleasedBlocks";
    std::string user = service_->Options().credentials.access_key_id;
    std::string password = service_->Options().credentials.secret_key;
    const SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(dsn.data()), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(user.data()), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
  }
};

// The session token travels as a request header too: the request's copies of it count as well.
TEST_F(ReleasedSecretsTest, NoBlockTheDriverReleasesHoldsASecretAfterDisconnectAndFree) {
  quarlo_local::LocalServiceOptions options;
  options.credentials.session_token = "session-token-of-the-released-blocks-test";
  StartService(options);
  const quarlo_local::SigningCredentials& keys = service_->Options().credentials;
  // Settings the static keys do not use travel through the same settings all the same; the UTF-8
  // of two-byte characters is longer than the UTF-16 text it was converted from.
  const std::vector<std::string> secrets = {
      keys.secret_key, "pr\xC3\xB6xy-p\xC3\xA4ssw\xC3\xB6rd-that-must-not-linger",
      "client-secret-that-must-not-linger", "web-identity-token-that-must-not-linger"};
  std::vector<std::string> watched = secrets;
  watched.push_back(keys.session_token);  // text 4
  const auto started = std::chrono::system_clock::now();
  for (const auto when : {started, started + std::chrono::minutes(10)}) {
    watched.push_back(
        quarlo_local::SigningKey(keys.secret_key, ScopeDate(when), options.region, "quarlo"));
  }
  const std::string extra = "SessionToken=" + keys.session_token + ";ProxyPWD=" + secrets[1] +
                            ";client_secret=" + secrets[2] + ";web_identity_token=" + secrets[3];

  WatchReleasedBlocks(watched, "libquarloodbc");
  for (const char* form : {"SQLDriverConnect", "SQLDriverConnectW", "SQLConnect"}) {
    SCOPED_TRACE(form);
    if (form == std::string("SQLDriverConnect")) {
      Connect(extra);
    } else if (form == std::string("SQLDriverConnectW")) {
      ConnectWide(extra);
    } else {
      ConnectToDsn({{"SessionToken", keys.session_token},
                    {"ProxyPWD", secrets[1]},
                    {"client_secret", secrets[2]},
                    {"web_identity_token", secrets[3]}});
    }
    EXPECT_EQ(FirstValueOf("SELECT 41 + 1"), "42");
    FreeHandles();
    EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
        << "released unwiped (texts: the four secrets, the token, the signing keys of two dates)";
  }

  // A text that does not parse: a value read, a duplicate dropped, then a brace left open.
  const std::string broken =
      "ProxyPWD=" + secrets[1] + ";ProxyPWD=" + secrets[2] + ";web_identity_token={" + secrets[3];
  const std::string refused = ConnectOnce(ConnectionString(broken));
  EXPECT_EQ(refused.rfind("HY000 ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Parsing error: brace couldn't be found!"), std::string::npos) << refused;
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{}) << "released unwiped";
  StopWatchingReleasedBlocks();
}

// A profile's credential_process prints the keys: what it printed, the secret key in it, is held
// as the key of a setting is.
TEST_F(ReleasedSecretsTest, NoBlockHoldsTheSecretKeyACredentialProcessPrinted) {
  StartService();
  const quarlo_local::SigningCredentials& keys = service_->Options().credentials;
  TempDir files;
  const std::string program = files.File("print-keys");
  WriteTextFile(program, "#!/bin/sh\nprintf '%s' '{\"Version\": 1, \"AccessKeyId\": \"" +
                             keys.access_key_id + "\", \"SecretAccessKey\": \"" +
                             keys.secret_key + "\"}'\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  WriteTextFile(files.File("config"), "[profile printed]\ncredential_process = " + program + "\n");
  WriteTextFile(files.File("credentials"), "");
  const ScopedEnvironmentVariable config("ZYL_CONFIG_FILE", files.File("config").c_str());
  const ScopedEnvironmentVariable credentials("ZYL_SHARED_CREDENTIALS_FILE",
                                              files.File("credentials").c_str());
  const std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                           "};ZylRegion=" + service_->Options().region +
                           ";EndpointOverride=" + service_->BaseUrl() +
                           ";StreamingEndpointOverride=" + service_->BaseUrl() +
                           ";BrelkEndpointOverride=" + service_->BaseUrl() +
                           ";AuthenticationType=IAM Profile;ZylProfile=printed;";
  WatchReleasedBlocks({keys.secret_key}, "libquarloodbc");
  EXPECT_EQ(ConnectOnce(text, "SELECT 41 + 1", "42"), "");
  EXPECT_EQ(TakeReleasedBlockFindings(), std::vector<std::string>{})
      << "the printed secret key was released unwiped";
  StopWatchingReleasedBlocks();
}

}  // namespace
}  // namespace quarlo::testing
