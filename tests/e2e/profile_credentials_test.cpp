// "IAM Profile" through the driver manager, with the shared files in a temporary folder named by
// ZYL_SHARED_CREDENTIALS_FILE and ZYL_CONFIG_FILE: static keys, a role chain and plugin profiles
// (one of them signing in at the local service's Okta organisation over TLS) sign the connection
// check and a query; failures reach the application as one record.

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_reader.h"
#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "sdk/core/scoped_environment.h"
#include "shell_command.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

// The same role stands in the Okta script, the external program's SAML response and the chain's
// role_nuv, so one value can be compared with what the service minted keys for.
constexpr char kProfileE2eRole[] = "nuv:qor:role/analyst";
constexpr char kProfileE2ePrincipal[] = "nuv:qor:saml-provider/local-idp";
constexpr char kProfileE2eOktaUser[] = "someone@example";
// The last test searches the log for this text and for the user name as literals of its own.
// Change either constant without its literal and that search passes whatever is logged.
constexpr char kProfileE2eOktaPassword[] = "profile-password-never-logged";

// Each test gets a running service, its two shared files and its own temporary folders.
// ConnectWith opens the connection, QueryOneValue uses it, and LastCheckSigner and
// OktaUsernamesSent read back what the service received.
class ProfileCredentialsTest : public LocalServiceTest {
 protected:
  // The service has to run before the files are written: its keys, its host and port and the SAML
  // response all go into them.
  void SetUp() override {
    environment_.Set("HOME", home_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    // Headless: no passcode dialog can be shown.
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
    quarlo_local::LocalServiceOptions options;
    options.tls = true;  // the Okta sign-in speaks https only
    StartService(options);
    okta_.username = kProfileE2eOktaUser;
    okta_.password = kProfileE2eOktaPassword;
    // Role and principal form one entry joined by a comma,
    // "nuv:qor:role/analyst,nuv:qor:saml-provider/local-idp"; the external program's response is
    // issued for the same pair.
    okta_.roles = {std::string(kProfileE2eRole) + "," + kProfileE2ePrincipal};
    service_->OktaModule().SetScript(okta_);
    environment_.Set("ZYL_SHARED_CREDENTIALS_FILE", files_.File("credentials"));
    environment_.Set("ZYL_CONFIG_FILE", files_.File("config"));
    environment_.Set("ZYL_REGION", "us-east-1");
    config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
    const auto& keys = service_->Options().credentials;
    const std::string program = files_.File("idp");
    // The response sits between single quotes in the script, so it must hold none itself. As an
    // argument of %s, its percent signs and backslashes are printed unchanged, and no newline
    // follows it.
    WriteTextFile(program, "#!/bin/sh\nprintf %s '" +
                               service_->IdentityProviderModule().IssueSamlResponse(
                                   {std::string(kProfileE2eRole) + "," + kProfileE2ePrincipal}) +
                               "'\n");
    // WriteTextFile is only given the text; the owner's execute bit is what lets the file be run
    // as a program.
    chmod(program.c_str(), 0700);
    // The "wrong" profile pairs the valid key id with another secret, so its failure comes from
    // the signature and not from an unknown key.
    WriteTextFile(files_.File("credentials"),
                  "[static]\nzyl_access_key_id = " + keys.access_key_id +
                      "\nzyl_secret_access_key = " + keys.secret_key +
                      "\n[wrong]\nzyl_access_key_id = " + keys.access_key_id +
                      "\nzyl_secret_access_key = not-the-secret\n");
    // Every piece ends with a newline because the pieces are joined directly to the next key or
    // section header.
    const std::string okta = "plugin_name = Okta\nidp_host = " + service_->HostPort() +
                             "\nidp_port = 443\napp_name = " + okta_.app_name +
                             "\napp_id = " + okta_.app_id + "\n";
    // UID and PWD are kept apart from the common lines so that a profile can replace or omit one:
    // okta-wrong has its own PWD, okta-no-user has no UID.
    const std::string user = std::string("UID = ") + kProfileE2eOktaUser + "\n";
    const std::string password = std::string("PWD = ") + kProfileE2eOktaPassword + "\n";
    // "chain" holds no keys: its source_profile names the "static" section of the credentials
    // file. Sections here are written "[profile name]", while ZylProfile gives the bare name.
    WriteTextFile(
        files_.File("config"),
        "[profile chain]\nrole_nuv = " + std::string(kProfileE2eRole) +
            "\nsource_profile = static\n"
            "[profile external]\nplugin_name = External Credentials\nExecutablePath = " +
            program + "\n[profile okta]\n" + okta + user + password + "[profile okta-wrong]\n" +
            okta + user + "PWD = wrong\n" + "[profile okta-push]\n" + okta + user + password +
            "okta_mfa_type = oktaverifywithpush\n" + "[profile okta-no-user]\n" + okta + password);
  }

  // Only the sign-in's settings: no keys of the service's own.
  std::string ProfileSettings(const std::string& profile, const std::string& sts = "") const {
    // All endpoints lead to the local service, except that a non-empty `sts` moves the token
    // service alone. The text ends with a semicolon, so a caller can append further settings such
    // as "UID=...;".
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + (sts.empty() ? service_->BaseUrl() : sts) +
           ";TrustedCerts=" + service_->CaCertificateFile().string() +
           ";AuthenticationType=IAM Profile;ZylProfile=" + profile + ";";
  }
  // The connect's return code; its record (with their count) in `diagnostic`.
  SQLRETURN ConnectWith(const std::string& text, std::string& diagnostic) {
    // The environment is made on the first call and reused. ODBC wants the version set before a
    // connection handle is allocated from it.
    if (env_ == SQL_NULL_HENV) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    // A test may connect many times, each time on a new handle. A connected handle can't be freed,
    // hence the disconnect first; after a failed connect it merely returns an error, which is
    // ignored.
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // Read before any other call on the handle can replace its records. The handle stays allocated
    // after a failure, since the records belong to it.
    diagnostic = Diagnostic(SQL_HANDLE_DBC, dbc_);
    // The count is a header field, hence record number 0. Only errors are held to one record; a
    // successful connect may carry information records.
    if (rc == SQL_ERROR) {
      SQLINTEGER records = 0;
      SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
      EXPECT_EQ(records, 1) << diagnostic;
    }
    return rc;
  }
  // Needs an open connection. The checks don't stop the test, and the zeroed buffer makes a failed
  // read return an empty text, which the caller's comparison then reports.
  std::string QueryOneValue() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
    SQLCHAR query[] = "SELECT 41 + 1";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, query, SQL_NTS)))
        << Diagnostic(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    SQLCHAR value[32] = {};
    SQLLEN length = 0;
    SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return reinterpret_cast<char*>(value);
  }
  // The key id that signed the last connection check.
  std::string LastCheckSigner() {
    // The request log is not cleared between connects, so each match overwrites the one before and
    // the latest check wins. Without a signed check the result is empty.
    std::string signer;
    for (const auto& entry : service_->Requests().Entries()) {
      if (entry.operation != "GetWorkGroup") continue;
      for (const auto& [name, value] : entry.headers) {
        const size_t credential = value.find("Credential=");
        if ((name == "Authorization" || name == "authorization") &&
            credential != std::string::npos) {
          // 11 is the length of "Credential=". With that word at 10 and the next slash at 26, the
          // key id starts at 21 and has 26 - 10 - 11 = 5 characters.
          signer = value.substr(credential + 11, value.find('/', credential) - credential - 11);
        }
      }
    }
    return signer;
  }

  // The user names the Okta organisation was sent, in order.
  std::vector<std::string> OktaUsernamesSent() const {
    // A sign-in without a readable user name still adds a placeholder, so it shows up in a
    // comparison instead of vanishing.
    std::vector<std::string> names;
    for (const auto& exchange : service_->OktaModule().Exchanges()) {
      if (exchange.path != "/api/v1/authn") continue;
      const auto body = quarlo_local::JsonDocument::Parse(exchange.body);
      names.push_back(body ? body->Root().GetString("username").value_or("<none>") : "<not json>");
    }
    return names;
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir home_;
  TempDir keys_;
  TempDir files_;
  // A test that changes this script has to hand it to the service again with SetScript, as the
  // push test does.
  quarlo_local::OktaScript okta_;
};

TEST_F(ProfileCredentialsTest, StaticKeysARoleChainAndAPluginProfileSignTheCheckAndAQuery) {
  LogEverything(config_);
  const struct {
    const char* profile;
    const char* mintedFor;  // nullptr: the service's own keys sign
  } cases[] = {
      {"static", nullptr},
      {"chain", kProfileE2eRole},
      {"external", kProfileE2eRole},
      {"okta", kProfileE2eRole},
  };
  for (const auto& c : cases) {
    std::string diagnostic;
    ASSERT_TRUE(SQL_SUCCEEDED(ConnectWith(ProfileSettings(c.profile), diagnostic)))
        << c.profile << ": " << diagnostic;
    EXPECT_EQ(QueryOneValue(), "42") << c.profile;
    const std::string signer = LastCheckSigner();
    if (c.mintedFor == nullptr) {
      EXPECT_EQ(signer, service_->Options().credentials.access_key_id);
    } else {
      // Finding the signer among the minted keys shows that the exchange took place and that the
      // static keys behind "chain" did not sign the check themselves.
      const auto minted = service_->Mint().Find(signer);
      ASSERT_TRUE(minted.has_value()) << c.profile << " signed with " << signer;
      EXPECT_EQ(minted->issued_for, c.mintedFor);
    }
  }
  // Read once after the loop, so the logs of all four sign-ins are searched.
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(ProfileCredentialsTest, FailuresAreOneRecordEach) {
  const struct {
    // An owned string, because ProfileSettings returns a temporary that a plain pointer would
    // outlive.
    std::string text;
    const char* expected;  // the start of "SQLSTATE message"
  } cases[] = {
      {ProfileSettings("wrong"), "28000 [VeltroQuarlo][QuarloClientError]: "},
      {ProfileSettings("nowhere"), "HY000 No ZYL profile found: nowhere"},
      // The kind a plugin profile names answers as its own provider does.
      {ProfileSettings("okta-wrong"), "HY000 Could not authenticate the user"},
  };
  for (const auto& c : cases) {
    std::string diagnostic;
    EXPECT_EQ(ConnectWith(c.text, diagnostic), SQL_ERROR) << c.expected;
    // rfind from position 0 can match only at the start, so 0 means the diagnostic begins with the
    // expected text.
    EXPECT_EQ(diagnostic.rfind(c.expected, 0), 0u) << diagnostic;
  }
}

TEST_F(ProfileCredentialsTest, AnOktaProfileAnswersAsItsKindAndBlanksAUidItLacks) {
  // The profile's password is right, so the sign-in gets as far as the push factor and fails
  // there.
  okta_.primary_status = "MFA_REQUIRED";
  okta_.factors = {{"push1", "push", "OKTA"}};
  okta_.push_results = {"REJECTED"};
  service_->OktaModule().SetScript(okta_);
  std::string diagnostic;
  EXPECT_EQ(ConnectWith(ProfileSettings("okta-push"), diagnostic), SQL_ERROR);
  EXPECT_EQ(diagnostic, "HY000 Okta Verify Push authentication was rejected");

  // The connection's UID is the Okta user's own, yet only the profile's keys reach the sign-in:
  // the kind finds no user and asks nothing of the organisation.
  EXPECT_EQ(
      ConnectWith(ProfileSettings("okta-no-user") + "UID=" + kProfileE2eOktaUser + ";", diagnostic),
      SQL_ERROR);
  EXPECT_EQ(diagnostic, "HY000 Required connection parameter is missing: UID");
  // The single name comes from the rejected push; had the second connect asked the organisation,
  // there would be two.
  EXPECT_EQ(OktaUsernamesSent(), (std::vector<std::string>{kProfileE2eOktaUser}));
}

// The SDK retries the token service before it gives up: a case of its own, so it runs beside the
// others.
TEST_F(ProfileCredentialsTest, ATokenServiceOnAClosedPortIsCouldNotConnect) {
  std::string diagnostic;
  // Only the chain's role exchange needs the token service, so the other endpoints stay reachable
  // and the error names the closed port.
  EXPECT_EQ(ConnectWith(ProfileSettings("chain", "http://127.0.0.1:1"), diagnostic), SQL_ERROR);
  EXPECT_EQ(diagnostic,
            "HY000 : curlCode: 7, Couldn't connect to server while connecting to "
            "http://127.0.0.1:1");
}

TEST_F(ProfileCredentialsTest, IsqlOnADsnRunsAQueryAndLogsPluginSettingsMasked) {
  for (const char* profile : {"chain", "okta"}) {
    config_.AddDsn(std::string("QuarloProfile_") + profile,
                   {{"ZylRegion", "us-east-1"},
                    {"EndpointOverride", service_->BaseUrl()},
                    {"StreamingEndpointOverride", service_->BaseUrl()},
                    {"BrelkEndpointOverride", service_->BaseUrl()},
                    {"StsEndpointOverride", service_->BaseUrl()},
                    {"TrustedCerts", service_->CaCertificateFile().string()},
                    {"AuthenticationType", "IAM Profile"},
                    {"ZylProfile", profile}});
  }
  // In batch mode isql prints no connection banner, so the result's table cell is what proves
  // success.
  const std::string connected = RunCommand("echo 'SELECT 41 + 1' | " + SanitizerEnvironment() +
                                           "isql -v -b QuarloProfile_chain 2>&1");
  EXPECT_NE(connected.find("| 42"), std::string::npos) << connected;

  // A fresh process builds its own log from the driver settings of the test.
  const std::string signedIn =
      RunCommand(SanitizerEnvironment() + "isql -v QuarloProfile_okta </dev/null 2>&1");
  // Empty input ends isql right after connecting; this run is about the sign-in and its log, not a
  // query.
  EXPECT_NE(signedIn.find("Connected!"), std::string::npos) << signedIn;
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find("Setting parameter idp_host to " + service_->HostPort()), std::string::npos)
      << log;
  EXPECT_NE(log.find("Setting parameter UID to <redacted>"), std::string::npos);
  EXPECT_NE(log.find("Setting parameter PWD to <redacted>"), std::string::npos);
  // The profile never sets okta_cache, so only the start of the line is checked, not a value.
  EXPECT_NE(log.find("Setting parameter okta_cache to "), std::string::npos);
  // Searching the whole log also catches the password or user name in a line other than the masked
  // ones.
  EXPECT_EQ(log.find("profile-password-never-logged"), std::string::npos);
  EXPECT_EQ(log.find("someone@example"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::testing
