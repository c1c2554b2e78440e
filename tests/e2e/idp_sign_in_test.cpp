// AzureAD, ADFS (form and Kerberos) and Ping through the driver manager: a second local service
// over HTTPS plays the identity providers, the first one takes the assertion at its token service
// and runs the query with the credentials it minted.

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "shell_command.h"
#include "support/http_test_server.h"
#include "support/kerberos_realm.h"
#include "support/scoped_environment_variable.h"
#include "support/silent_listener.h"

namespace quarlo::testing {
namespace {

// Checks that a sign-in through an identity provider ends in a working query, or in one exact
// error text. A test starts the provider with StartIdp, joins SignInString with the keys of one
// sign-in kind, and hands the result to DriverConnect or FailedConnect. SignInString reads the
// port and CA file from idp_, so StartIdp has to come first, and a restarted provider needs a
// newly built string. The Kerberos fixture sets up a realm before the provider, and its
// connections carry neither user nor password.
constexpr char kIdpUser[] = "ana@example.test";
constexpr char kIdpPassword[] = "pa ss&word";

class IdpSignInTest : public LocalServiceTest {
 protected:
  void SetUp() override { StartService(); }
  // idp_ is still null when a derived SetUp skips before StartIdp, and TearDown runs even then.
  void TearDown() override {
    if (idp_) idp_->Stop();
  }

  // May be called again after idp_->Stop() to bring up a provider with other options; the new
  // service then replaces the old one in idp_.
  void StartIdp(const quarlo_local::IdpSignInOptions& signIn = {}) {
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    options.idp_sign_in = signIn;
    idp_ = std::make_unique<quarlo_local::LocalService>(options);
    idp_->Start();
    connectTo_ = std::make_unique<ScopedEnvironmentVariable>(
        "QUARLO_IDP_CONNECT_TO", (std::string(quarlo_local::kAzureAuthorityHost) +
                                  ":443:127.0.0.1:" + std::to_string(idp_->Port()))
                                     .c_str());
  }

  // The service's endpoints and the identity provider's host, trust and port, then `extra`.
  std::string SignInString(const std::string& extra, int idpPort = 0) const {
    // An idpPort of 0 means the running provider's port; tests pass another one to aim at a closed
    // or silent port. The provider must exist either way, because its CA file is read too.
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() +
           ";StsEndpointOverride=" + service_->BaseUrl() +
           ";TrustedCerts=" + idp_->CaCertificateFile().string() +
           ";idp_host=localhost;idp_port=" + std::to_string(idpPort ? idpPort : idp_->Port()) +
           ";" + extra;
  }
  // Tenant, client id and secret are the defaults of AzureTokenOptions, so the password is the
  // only thing a test varies. The braces are ODBC quoting for values with special characters; a
  // password containing "}" would need it doubled.
  static std::string AzureKeys(const std::string& password) {
    const quarlo_local::AzureTokenOptions azure;
    return "AuthenticationType=AzureAD;UID=" + std::string(kIdpUser) + ";PWD={" + password +
           "};idp_tenant=" + azure.tenant + ";client_id=" + azure.client_id + ";client_secret={" +
           azure.client_secret + "}";
  }
  static std::string FormKeys(const char* kind, const std::string& password) {
    return std::string("AuthenticationType=") + kind + ";UID=" + kIdpUser + ";PWD={" + password +
           "};partner_spid=urn:quarlo:partner";
  }

  // Reconnects on the same environment handle, releasing the previous statement and connection
  // first. After a failure dbc_ stays allocated, since the diagnostic records are read from it.
  SQLRETURN DriverConnect(const std::string& text) {
    if (env_ == SQL_NULL_HENV) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      // ODBC wants the version declared before a connection handle is allocated on the
      // environment.
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (stmt_ != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      // Cleared because a failed connect allocates no new statement, and the next call would
      // otherwise free this one twice.
      stmt_ = SQL_NULL_HSTMT;
    }
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    return rc;
  }
  // The one diagnostic record of a connect that must fail.
  std::string FailedConnect(const std::string& text) {
    EXPECT_EQ(DriverConnect(text), SQL_ERROR);
    SQLINTEGER records = 0;
    // Record 0 is the diagnostic header; its SQL_DIAG_NUMBER counts the status records, so a
    // second record fails the test.
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    EXPECT_EQ(records, 1);
    return Diagnostic(SQL_HANDLE_DBC, dbc_);
  }

  std::unique_ptr<quarlo_local::LocalService> idp_;
  std::unique_ptr<ScopedEnvironmentVariable> connectTo_;
};

TEST_F(IdpSignInTest, EachKindSignsInAndAQueryRuns) {
  LogEverything(config_);
  StartIdp();
  for (const std::string& keys :
       {AzureKeys(kIdpPassword), FormKeys("ADFS", kIdpPassword), FormKeys("Ping", kIdpPassword)}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect(SignInString(keys))))
        << Diagnostic(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(FirstValueOf("SELECT 41 + 1"), "42");
  }
  // Read once after the loop, so it covers the sign-ins of all three kinds.
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(IdpSignInTest, EachFailureIsOneHy000) {
  quarlo_local::IdpSignInOptions options;
  StartIdp(options);
  // A wrong password gives the same text for all three kinds, so an application cannot tell them
  // apart by it.
  for (const std::string& keys :
       {AzureKeys("wrong"), FormKeys("ADFS", "wrong"), FormKeys("Ping", "wrong")}) {
    EXPECT_EQ(FailedConnect(SignInString(keys)), "HY000 Could not authenticate the user") << keys;
  }
  const int closed = UnusedLoopbackPort();
  EXPECT_EQ(FailedConnect(SignInString(FormKeys("ADFS", kIdpPassword), closed)),
            "HY000 curlCode: 7, Couldn't connect to server while connecting to https://localhost:" +
                std::to_string(closed));
  // The restarted provider answers a wrong password with the login page again. The driver then
  // finds no assertion in the page, hence a different text from the loop above for the same keys.
  idp_->Stop();
  options.adfs.login_page_again = true;
  StartIdp(options);
  EXPECT_EQ(FailedConnect(SignInString(FormKeys("ADFS", "wrong"))),
            "HY000 Assertion not found in HTML response.");
}

class KerberosSignInTest : public IdpSignInTest {
 protected:
  // Does not call the parent's SetUp: the skip has to come before any service is started. The
  // realm comes before the provider, which is given its keytab.
  void SetUp() override {
    if (!KerberosRealm::Available()) GTEST_SKIP() << "the Kerberos KDC packages are not installed";
    realm_ = std::make_unique<KerberosRealm>();
    realm_->ObtainTicket();
    StartService();
    quarlo_local::IdpSignInOptions options;
    options.adfs.keytab = realm_->ServiceKeytab();
    // Ties the realm's user to the same account name the form sign-ins use.
    options.adfs.principals[KerberosRealm::kUser] = kIdpUser;
    StartIdp(options);
  }
  // The provider is stopped before the realm whose keytab it was given goes away.
  void TearDown() override {
    IdpSignInTest::TearDown();
    realm_.reset();
  }
  std::unique_ptr<KerberosRealm> realm_;
};

TEST_F(KerberosSignInTest, IsqlSignsInWithTheTicketOnADsn) {
  // No UID or PWD here, so the ticket is all isql has to sign in with.
  config_.AddDsn("QuarloAdfs", {{"ZylRegion", "us-east-1"},
                                {"EndpointOverride", service_->BaseUrl()},
                                {"StreamingEndpointOverride", service_->BaseUrl()},
                                {"BrelkEndpointOverride", service_->BaseUrl()},
                                {"StsEndpointOverride", service_->BaseUrl()},
                                {"AuthenticationType", "ADFS"},
                                {"TrustedCerts", idp_->CaCertificateFile().string()},
                                {"idp_host", "localhost"},
                                {"idp_port", std::to_string(idp_->Port())}});
  const std::string output =
      RunCommand("echo 'SELECT 41 + 1' | " + SanitizerEnvironment() + "isql -v -b QuarloAdfs 2>&1");
  EXPECT_NE(output.find("42"), std::string::npos) << output;

  // The same DSN without a ticket shows that the first run depended on it. Input from /dev/null
  // lets isql end even if the connect should succeed.
  realm_->DestroyTickets();
  const std::string refused =
      RunCommand(SanitizerEnvironment() + "isql -v QuarloAdfs </dev/null 2>&1");
  EXPECT_NE(refused.find("Assertion not found in HTML response."), std::string::npos) << refused;
}

TEST_F(KerberosSignInTest, UnreachableAndStalledProviders) {
  // Without UID and PWD the text stops after curl's message, while the form sign-in in
  // EachFailureIsOneHy000 also names the address.
  EXPECT_EQ(FailedConnect(SignInString("AuthenticationType=ADFS", UnusedLoopbackPort())),
            "HY000 curlCode: 7, Couldn't connect to server");
  // Accepts the connection and never answers: the sign-in ends after its 60 s limit.
  SilentListener silent;
  // 28 is curl's timeout code, as 7 is its failure to connect.
  EXPECT_EQ(FailedConnect(SignInString("AuthenticationType=ADFS", silent.port())),
            "HY000 curlCode: 28, Timeout was reached");
}

}  // namespace
}  // namespace quarlo::testing
