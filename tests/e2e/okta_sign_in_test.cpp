// "Okta" through the driver manager: the local service's Okta organisation signs the user in over
// TLS, its SAML response is exchanged at the token service, and the minted credentials sign the
// connection. With okta_cache=1 another process reuses the encrypted cache files; failures reach
// the application as one HY000 record.

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "sdk/core/scoped_environment.h"
#include "shell_command.h"
#include "support/http_test_server.h"
#include "support/other_process_file_lock.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

constexpr char kOktaE2eRole[] = "nuv:qor:role/analyst,nuv:qor:saml-provider/local-idp";

class OktaSignInTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    environment_.Set("HOME", profile_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    // Headless: the passcode dialog cannot be shown and answers "".
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    StartService(options);
    script_.roles = {kOktaE2eRole};
    service_->OktaModule().SetScript(script_);
  }

  // The settings of the sign-in and of the service, no keys of the service's own.
  std::string OktaSettings() const {
    return "ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() +
           ";TrustedCerts=" + service_->CaCertificateFile().string() +
           ";AuthenticationType=Okta;idp_host=" + service_->HostPort() +
           ";idp_port=443;app_name=" + script_.app_name + ";app_id=" + script_.app_id + ";";
  }
  std::string OktaConnectionString(const std::string& extra = "") const {
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};" + OktaSettings() +
           "UID=" + script_.username + ";PWD=" + script_.password + ";" + extra;
  }
  void Rescript() { service_->OktaModule().SetScript(script_); }

  int Count(const std::string& operation) {
    int count = 0;
    for (const auto& entry : service_->Requests().Entries()) count += entry.operation == operation;
    return count;
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir profile_;
  TempDir keys_;
  quarlo_local::OktaScript script_;
};

TEST_F(OktaSignInTest, ConnectsWithoutAndWithAPushAndThroughIsqlOnADsn) {
  LogEverything(config_);
  EXPECT_EQ(ConnectOnce(OktaConnectionString()), "");
  EXPECT_EQ(Count("Okta"), 2);
  EXPECT_EQ(Count("AssumeRoleWithSAML"), 1);

  script_.primary_status = "MFA_REQUIRED";
  script_.factors = {{"push1", "push", "OKTA"}};
  script_.push_results = {"SUCCESS"};
  Rescript();
  EXPECT_EQ(ConnectOnce(OktaConnectionString("okta_mfa_type=OktaVerifyWithPush;")), "");
  EXPECT_EQ(Count("Okta"), 2 + 3);
  EXPECT_EQ(Count("AssumeRoleWithSAML"), 2);

  config_.AddDsn("OktaDsn", {{"ZylRegion", "us-east-1"},
                             {"EndpointOverride", service_->BaseUrl()},
                             {"StreamingEndpointOverride", service_->BaseUrl()},
                             {"BrelkEndpointOverride", service_->BaseUrl()},
                             {"StsEndpointOverride", service_->BaseUrl()},
                             {"TrustedCerts", service_->CaCertificateFile().string()},
                             {"AuthenticationType", "Okta"},
                             {"idp_host", service_->HostPort()},
                             {"idp_port", "443"},
                             {"app_name", script_.app_name},
                             {"app_id", script_.app_id},
                             {"okta_mfa_type", "oktaverifywithpush"}});
  const std::string output =
      RunCommand(SanitizerEnvironment() + "isql -v OktaDsn " + script_.username + " " +
                 script_.password + " </dev/null 2>&1");
  EXPECT_NE(output.find("Connected!"), std::string::npos) << output;
  EXPECT_EQ(Count("AssumeRoleWithSAML"), 3);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

// idp_host written as an https URL: the client signs in at its host and port, never taking the
// scheme for the host.
TEST_F(OktaSignInTest, AnIdpHostWrittenAsAnHttpsUrlIsThatHostAndPort) {
  std::string text = OktaConnectionString();
  const std::string bare = "idp_host=" + service_->HostPort() + ";";
  text.replace(text.find(bare), bare.size(), "idp_host=https://" + service_->HostPort() + ";");
  EXPECT_EQ(ConnectOnce(text), "");
  EXPECT_EQ(Count("Okta"), 2);
  EXPECT_EQ(Count("AssumeRoleWithSAML"), 1);
}

TEST_F(OktaSignInTest, WithTheCacheASecondProcessConnectsWithoutOktaOrTheTokenService) {
  const std::string text = OktaConnectionString("okta_cache=1;");
  EXPECT_EQ(ConnectOnce(text), "");
  const int okta = Count("Okta");
  const int sts = Count("AssumeRoleWithSAML");
  EXPECT_EQ(sts, 1);

  environment_.Set("QUARLO_OKTA_CONNECTION", text);
  const std::string output = RunCommand(
      SanitizerEnvironment() +
      "/usr/bin/python3 -c 'import os, pyodbc; pyodbc.connect(os.environ[\"QUARLO_OKTA_CONNECTION\"],"
      " autocommit=True).close(); print(\"connected\")' 2>&1");
  EXPECT_NE(output.find("connected"), std::string::npos) << output;
  EXPECT_EQ(Count("Okta"), okta);
  EXPECT_EQ(Count("AssumeRoleWithSAML"), sts);
}

TEST_F(OktaSignInTest, FailuresAreOneHy000) {
  EXPECT_EQ(ConnectOnce(std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};" +
                        OktaSettings() + "UID=" + script_.username + ";PWD=wrong;"),
            "HY000 Could not authenticate the user");

  const std::string address = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const std::string unreachable = "idp_host=" + address;
  std::string closed = OktaConnectionString();
  closed.replace(closed.find("idp_host="), closed.find(';', closed.find("idp_host=")) -
                                               closed.find("idp_host="),
                 unreachable);
  EXPECT_EQ(ConnectOnce(closed),
            "HY000 curlCode: 7, Couldn't connect to server while connecting to https://" + address);

  script_.primary_status = "MFA_REQUIRED";
  script_.factors = {{"push1", "push", "OKTA"}, {"totp1", "token:software:totp", "OKTA"}};
  script_.push_results = {"REJECTED"};
  Rescript();
  EXPECT_EQ(ConnectOnce(OktaConnectionString("okta_mfa_type=oktaverifywithpush;")),
            "HY000 Okta Verify Push authentication was rejected");
  EXPECT_EQ(ConnectOnce(OktaConnectionString("okta_mfa_type=oktaverifywithtotp;")),
            "HY000 Okta user could not be verified");
  EXPECT_EQ(Count("AssumeRoleWithSAML"), 0);
}

TEST_F(OktaSignInTest, APushNeverAnsweredTimesOutAfterTheWaitTime) {
  script_.primary_status = "MFA_REQUIRED";
  script_.factors = {{"push1", "push", "OKTA"}};
  Rescript();
  EXPECT_EQ(ConnectOnce(OktaConnectionString("okta_mfa_type=oktaverifywithpush;okta_mfa_wait_time=10;")),
            "HY000 Request timed-out. Use Okta Wait Time to allow more time");
  EXPECT_EQ(Count("Okta"), 1 + 2);
}

// The pause between polls ends at the login time-out as well.
TEST_F(OktaSignInTest, APushPollEndsAtTheLoginTimeout) {
  script_.primary_status = "MFA_REQUIRED";
  script_.factors = {{"push1", "push", "OKTA"}};
  Rescript();
  loginTimeout_ = 2;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      ConnectOnce(OktaConnectionString("okta_mfa_type=oktaverifywithpush;okta_mfa_wait_time=60;")),
      "HYT00 Timeout expired");
  const auto took = std::chrono::steady_clock::now() - started;
  // The connect ends at its 2 s deadline; 2 s more for a loaded machine under the sanitizers,
  // still short of the shortest pause that a wait past the deadline takes (5 s).
  EXPECT_LT(took, std::chrono::seconds(4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Run by name under the "long" label: the cache file held by another process for the whole wait
// of the file lock (about 120 s).
TEST_F(OktaSignInTest, DISABLED_CacheFilesHeldByAnotherProcessPastTheTimeoutFailTheConnect) {
  const std::string text = OktaConnectionString("okta_cache=1;timeout=0;");
  EXPECT_EQ(ConnectOnce(text), "");
  std::string cacheFile;
  for (const auto& entry : std::filesystem::directory_iterator(profile_.path())) {
    if (entry.path().extension() == ".cache") cacheFile = entry.path();
  }
  ASSERT_FALSE(cacheFile.empty());
  OtherProcessFileLock other(cacheFile, profile_.File("held"));
  ASSERT_TRUE(other.Held());
  EXPECT_EQ(ConnectOnce(text), "HY000 Couldn't open the file. Error code:11");
}

}  // namespace
}  // namespace quarlo::testing
