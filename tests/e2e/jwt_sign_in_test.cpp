// "JWT" and "JWT_TIP" through the driver manager: the token service, the query API's work-group
// tags, the SSO administration and OIDC modules of the local service sign the connection in, and
// the query runs with what the last STS call minted. With JwtTipFileCache=1 another process
// reuses the id token from the encrypted cache files; failures reach the application as one HY000
// record.

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// Follows a web identity token through the sign-in chain and checks it from three sides: the text
// the application gets, the requests the local service recorded, and the driver's log. SetUp
// teaches the service which token, roles and tags to accept. JwtEntries and TipEntries describe a
// connection as key and value pairs, which serve both as a DSN and, through Text, as a connection
// string. Count and LastQuerySignerRole then read the service's request list, which grows over a
// whole test, so later counts include the earlier connects.
constexpr char kJwtE2eRole[] = "nuv:zyl:iam::role/jwt-analyst";
constexpr char kTipE2eApplicationRole[] = "nuv:zyl:iam::role/tip-application";
constexpr char kTipE2eWorkgroup[] = "nuv:zyl:quarlo::workgroup/primary";
constexpr char kTipE2eApplication[] = "nuv:zyl:sso::app/quarlo";
constexpr char kTipE2eAccessRole[] = "nuv:zyl:iam::role/tip-access";
constexpr char kTipE2eRefusedRole[] = "nuv:zyl:iam::role/tip-closed";

// A token of the case's own, so an id token kept in the process's cache by another case of the
// same process is never found.
std::string JwtE2eToken() {
  // In FailuresAreOneHy000 the token is "issuer-signed.jwt.FailuresAreOneHy000". SetUp registers
  // the same value with the token service, so this may only be called while a test is running.
  return std::string("issuer-signed.jwt.") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class JwtSignInTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    // HOME and the key directory are temporary, and child processes inherit them. This is how a
    // second process finds the cache files the first one wrote.
    environment_.Set("HOME", profile_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    // What a user of the JWT kind gives the SDK: its region; no keys, no instance metadata.
    environment_.Set("ZYL_REGION", "us-east-1");
    environment_.Set("ZYL_JARN_METADATA_DISABLED", "true");
    // Keys from the developer's own environment must not take the place of the ones the token
    // service mints.
    environment_.Unset("ZYL_ACCESS_KEY_ID");
    environment_.Unset("ZYL_SECRET_ACCESS_KEY");
    // The file cache test reads its log at this level; the tests that look for leaked tokens raise
    // it with LogEverything.
    config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
    quarlo_local::LocalServiceOptions options;
    options.token_service.web_identity_tokens = {JwtE2eToken()};
    options.token_service.refused_roles = {kTipE2eRefusedRole};
    StartService(options);
    // One tag per page and two tags on the work group, so the driver has to follow the paging to
    // see both.
    service_->WorkGroupTagStore().SetPageSize(1);
    service_->WorkGroupTagStore().Set(kTipE2eWorkgroup, {{"team", "data"},
                                                         {"QuarloDriverOidcAppNuv", kTipE2eApplication}});
    service_->SsoAdminTagStore().Set(kTipE2eApplication,
                                     {{"QuarloDriverOidcAppAccessRoleNuv", kTipE2eAccessRole}});
  }

  std::vector<std::pair<std::string, std::string>> ServiceEntries() const {
    return {{"ZylRegion", "us-east-1"},
            {"EndpointOverride", service_->BaseUrl()},
            {"StreamingEndpointOverride", service_->BaseUrl()},
            {"BrelkEndpointOverride", service_->BaseUrl()},
            {"StsEndpointOverride", service_->BaseUrl()},
            {"SSOOIDCEndpointOverride", service_->BaseUrl()},
            {"SSOAdminEndpointOverride", service_->BaseUrl()}};
  }
  std::vector<std::pair<std::string, std::string>> JwtEntries() const {
    auto entries = ServiceEntries();
    entries.insert(entries.end(), {{"AuthenticationType", "JWT"},
                                   {"web_identity_token", JwtE2eToken()},
                                   {"preferred_role", kJwtE2eRole},
                                   {"role_session_name", "e2e-user"}});
    return entries;
  }
  // The access role is not named here: the driver has to find it through the tags, from work group
  // to application to role.
  std::vector<std::pair<std::string, std::string>> TipEntries() const {
    auto entries = ServiceEntries();
    entries.insert(entries.end(), {{"AuthenticationType", "JWT_TIP"},
                                   {"web_identity_token", JwtE2eToken()},
                                   {"ApplicationRoleNuv", kTipE2eApplicationRole},
                                   {"WorkgroupNuv", kTipE2eWorkgroup},
                                   {"role_session_name", "e2e-user"}});
    return entries;
  }
  // The entries with `key` set to `value`, replaced where it is present.
  static std::vector<std::pair<std::string, std::string>> With(
      std::vector<std::pair<std::string, std::string>> entries, const std::string& key,
      const std::string& value) {
    // The first entry with exactly this key is changed in place, otherwise the pair is appended.
    // So web_identity_token is replaced in JwtEntries, while AccessRoleNuv is added to TipEntries.
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second = value;
        return entries;
      }
    }
    entries.emplace_back(key, value);
    return entries;
  }
  static std::string Text(const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::string& extra = "") {
    std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};";
    // Values are written without braces, so none may contain a semicolon.
    for (const auto& [key, value] : entries) text += key + "=" + value + ";";
    return text + extra;
  }

  // "" after a connect whose query answered 42 (the connection is closed again).
  std::string ConnectAndQuery(const std::string& text) {
    return ConnectOnce(text, "SELECT 41 + 1", "42");
  }
  int Count(const std::string& operation) const {
    int count = 0;
    // The whole name is compared, so "AssumeRole" does not count AssumeRoleWithWebIdentity.
    for (const auto& entry : service_->Requests().Entries()) count += entry.operation == operation;
    return count;
  }
  // What the credentials that signed the last query were minted for.
  std::string LastQuerySignerRole() const {
    // Overwritten by each StartQueryExecution, so the last one counts. It stays empty if no query
    // was sent, and the result is then "<not minted: >".
    std::string signer;
    for (const auto& entry : service_->Requests().Entries()) {
      if (entry.operation != "StartQueryExecution") continue;
      for (const auto& [name, value] : entry.headers) {
        const size_t credential = value.find("Credential=");
        if (strcasecmp(name.c_str(), "Authorization") == 0 && credential != std::string::npos) {
          // Takes the key id between "Credential=" (11 characters) and the next slash. In
          // "ZYL4-HMAC-SHA256 Credential=QK1/2026" the match is at 17 and the slash at 31, so 31 -
          // 17 - 11 = 3 characters are taken from position 28.
          signer = value.substr(credential + 11, value.find('/', credential) - credential - 11);
        }
      }
    }
    const auto minted = service_->Mint().Find(signer);
    return minted ? minted->issued_for : "<not minted: " + signer + ">";
  }

  // A file holding the query isql reads.
  std::string QueryFile() {
    const std::string path = profile_.File("query.sql");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // isql opens it.
    std::ofstream(path) << "SELECT 41 + 1\n";
    return path;
  }

  Zyl::testing::ScopedEnvironment environment_;
  // Stands in for HOME, so the cache files end up here, next to the query file.
  TempDir profile_;
  TempDir keys_;
};

TEST_F(JwtSignInTest, JwtConnectsAndQueriesWithTheRoleAndThroughIsqlOnADsn) {
  LogEverything(config_);
  EXPECT_EQ(ConnectAndQuery(Text(JwtEntries())), "");
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 1);
  // Signing in is not enough: the query itself must carry credentials minted for the preferred
  // role.
  EXPECT_EQ(LastQuerySignerRole(), kJwtE2eRole);

  config_.AddDsn("JwtDsn", JwtEntries());
  const std::string output =
      RunCommand(SanitizerEnvironment() + "isql -v -b JwtDsn <" + QueryFile() + " 2>&1");
  EXPECT_NE(output.find("42"), std::string::npos) << output;
  // isql connects in a process of its own and does its own exchange, which makes two in total.
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 2);

  const std::string log = config_.ReadDriverLogs();
  // The log must show that the token was seen and masked; checking only for its absence would also
  // pass on an empty log.
  EXPECT_NE(log.find("Found JSON Web Token: <redacted>"), std::string::npos);
  EXPECT_EQ(log.find(JwtE2eToken()), std::string::npos);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(JwtSignInTest, JwtTipConnectsAndQueriesAsTheUserAndThroughIsqlOnADsn) {
  LogEverything(config_);
  EXPECT_EQ(ConnectAndQuery(Text(TipEntries())), "");
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 1);
  // Two pages for the work group's two tags, one for the application's single tag.
  EXPECT_EQ(Count("ListTagsForResource"), 2 + 1);
  EXPECT_EQ(Count("CreateTokenWithIAM"), 1);
  EXPECT_EQ(Count("AssumeRole"), 1);
  // This role appears only in the application's tag, so the signer proves that the tag lookup was
  // used.
  EXPECT_EQ(LastQuerySignerRole(), kTipE2eAccessRole);

  config_.AddDsn("JwtTipDsn", TipEntries());
  const std::string output =
      RunCommand(SanitizerEnvironment() + "isql -v -b JwtTipDsn <" + QueryFile() + " 2>&1");
  EXPECT_NE(output.find("42"), std::string::npos) << output;
  // Credentials are minted again for the second connect.
  EXPECT_EQ(Count("AssumeRole"), 2);
  // Another process: its own cache, so its own id token.
  EXPECT_EQ(Count("CreateTokenWithIAM"), 2);
  EXPECT_EQ(config_.ReadDriverLogs().find(JwtE2eToken()), std::string::npos);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(JwtSignInTest, WithTheFileCacheASecondProcessUsesTheCachedIdToken) {
  const std::string text = Text(TipEntries(), "JwtTipFileCache=1;");
  // The first connect fills the cache files that the Python process is to read.
  EXPECT_EQ(ConnectAndQuery(text), "");
  EXPECT_EQ(Count("CreateTokenWithIAM"), 1);

  // Passed through the environment because the braces and semicolons of the connection string
  // would need quoting in the shell command.
  environment_.Set("QUARLO_JWT_TIP_CONNECTION", text);
  const std::string output = RunCommand(
      SanitizerEnvironment() +
      "/usr/bin/python3 -c 'import os, pyodbc; c = pyodbc.connect(os.environ[\"QUARLO_JWT_TIP_CONNECTION\"],"
      " autocommit=True); print(c.cursor().execute(\"SELECT 41 + 1\").fetchone()[0]); c.close()' 2>&1");
  EXPECT_NE(output.find("42"), std::string::npos) << output;
  // Still 1, so the second process did not ask for an id token. AssumeRole does rise to 2: the id
  // token is reused, the role's credentials are not.
  EXPECT_EQ(Count("CreateTokenWithIAM"), 1);
  EXPECT_EQ(Count("AssumeRole"), 2);
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find("Cached YOL token found."), std::string::npos);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile_.path())) {
    // Counts matching names directly in HOME; subdirectories are not searched.
    files += entry.path().string().find("_odbc_jwt_tip.") != std::string::npos;
  }
  EXPECT_EQ(files, 3);
}

TEST_F(JwtSignInTest, FailuresAreOneHy000) {
  // The forged token is not in the service's web_identity_tokens, so the very first exchange is
  // refused.
  EXPECT_EQ(ConnectAndQuery(Text(With(JwtEntries(), "web_identity_token", "forged.jwt.token"))),
            "HY000 InvalidIdentityToken: The web identity token that was passed could not be "
            "validated. (HTTP response code: 400)");

  // Each fault breaks a different step, and the expected prefix shows which one the driver was at.
  service_->Faults().Add([] {
    quarlo_local::FaultRule rule;
    rule.operation = "CreateTokenWithIAM";
    rule.status = 400;
    rule.error_name = "InvalidGrantException";
    rule.message = "The JWT has expired.";
    return rule;
  }());
  EXPECT_EQ(ConnectAndQuery(Text(TipEntries())), "HY000 Failed to create token: The JWT has expired.");

  service_->Faults().Add([] {
    quarlo_local::FaultRule rule;
    rule.operation = "ListTagsForResource";
    rule.status = 400;
    rule.error_name = "InvalidRequestException";
    rule.message = "The work group is not found.";
    return rule;
  }());
  EXPECT_EQ(ConnectAndQuery(Text(TipEntries())),
            "HY000 Failed to list tags for resource: The work group is not found.");

  // The role given in the connection string wins over the one in the tag, as the refused role in
  // the text shows. This step needs an id token, so the CreateTokenWithIAM fault above must not
  // fire a second time.
  EXPECT_EQ(ConnectAndQuery(Text(With(TipEntries(), "AccessRoleNuv", kTipE2eRefusedRole))),
            std::string("HY000 Failed to assume role with identity enhanced credentials: The caller "
                        "is not authorized to assume the role ") +
                kTipE2eRefusedRole + ".");
  // None of the four failed sign-ins may get as far as sending a query.
  EXPECT_EQ(Count("StartQueryExecution"), 0);
}

// Run by name under the "long" label: the token service on a closed port, after the SDK's
// retries (about 26 s).
TEST_F(JwtSignInTest, DISABLED_AnUnreachableTokenServiceFailsOnceTheRetriesAreSpent) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  // Only the token service's endpoint is moved to the closed port. With no HTTP answer at all, the
  // response code in the text is -1.
  EXPECT_EQ(ConnectAndQuery(Text(With(JwtEntries(), "StsEndpointOverride", closed))),
            "HY000 : curlCode: 7, Couldn't connect to server while connecting to " + closed +
                " (HTTP response code: -1)");
}

// Run by name under the "long" label: the cache files held by another process for the whole
// wait of the file lock (about 120 s).
TEST_F(JwtSignInTest, DISABLED_CacheFilesHeldByAnotherProcessPastTheTimeoutFailTheConnect) {
  const std::string text = Text(TipEntries(), "JwtTipFileCache=1;timeout=0;");
  // Has to succeed first, since it creates the cache file that is locked below.
  EXPECT_EQ(ConnectAndQuery(text), "");
  std::string cacheFile;
  for (const auto& entry : std::filesystem::directory_iterator(profile_.path())) {
    if (entry.path().extension() == ".cache") cacheFile = entry.path();
  }
  ASSERT_FALSE(cacheFile.empty());
  OtherProcessFileLock other(cacheFile, profile_.File("held"));
  // Without the lock the second connect could simply succeed, so the test stops here if it was not
  // obtained.
  ASSERT_TRUE(other.Held());
  // On Linux 11 is EAGAIN, the error for a lock that someone else holds. `other` lives to the end
  // of the test, so the lock outlasts the driver's wait.
  EXPECT_EQ(ConnectAndQuery(text), "HY000 Couldn't open the file. Error code:11");
}

}  // namespace
}  // namespace quarlo::testing
