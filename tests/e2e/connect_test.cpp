// Connecting through the driver manager to the local test service on 127.0.0.1: static keys sign
// the connection check, the service's answers become the connect's diagnostics, and TLS trust
// follows the connection's settings.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service.h"
#include "logged_key_ids.h"
#include "own_network_namespace.h"
#include "shell_command.h"
#include "support/driver_library.h"
#include "support/handshake_reset_listener.h"
#include "support/http_test_server.h"
#include "support/odbc_config_fixture.h"
#include "support/scoped_environment_variable.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace quarlo::testing {
namespace {

constexpr const char* kClientErrorPrefix = "[VeltroQuarlo][QuarloClientError]: ExceptionName: ";

struct ConnectResult {
  SQLRETURN rc = SQL_ERROR;
  std::string state;
  std::string message;
  std::string output;  // the output connection string
};

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() : config_(DriverLibrary::DefaultPath()) {
    config_.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config_.directory()}});
  }
  ~ConnectTest() override {
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    if (service_) service_->Stop();
  }

  void StartService(bool tls = false, const std::string& session_token = "") {
    quarlo_local::LocalServiceOptions options;
    options.tls = tls;
    options.credentials.session_token = session_token;
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();
  }

  // The settings that point both query-service clients at the local service.
  std::string ServiceSettings() const {
    const quarlo_local::LocalServiceOptions& options = service_->Options();
    return "ZylRegion=" + options.region + ";EndpointOverride=" + service_->BaseUrl() +
           ";StreamingEndpointOverride=" + service_->BaseUrl() +
           ";BrelkEndpointOverride=" + service_->BaseUrl() + ";";
  }
  std::string Keys() const {
    const quarlo_local::SigningCredentials& keys = service_->Options().credentials;
    return "UID=" + keys.access_key_id + ";PWD=" + keys.secret_key + ";";
  }

  ConnectResult DriverConnect(const std::string& settings) {
    if (env_ == SQL_NULL_HENV) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (dbc_ == SQL_NULL_HDBC) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    }
    const std::string text =
        std::string("DRIVER={") + OdbcConfigFixture::kDriverName + "};" + settings;
    ConnectResult result;
    SQLCHAR out[2048] = {};
    SQLSMALLINT out_length = 0;
    result.rc =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                         SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    result.output = reinterpret_cast<char*>(out);
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, message, sizeof message, &length) ==
        SQL_SUCCESS) {
      result.state = reinterpret_cast<char*>(state);
      result.message = reinterpret_cast<char*>(message);
    }
    return result;
  }

  std::string DbmsVersion() {
    SQLCHAR version[64] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_VER, version, sizeof version, &length), SQL_SUCCESS);
    return reinterpret_cast<char*>(version);
  }

  int Requests(const std::string& operation) {
    const auto counts = service_->Requests().Counts();
    const auto found = counts.find(operation);
    return found == counts.end() ? 0 : found->second;
  }

  OdbcConfigFixture config_;
  std::unique_ptr<quarlo_local::LocalService> service_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

TEST_F(ConnectTest, StaticKeysSignTheConnectionCheck) {
  LogEverything(config_);
  StartService();
  const ConnectResult result = DriverConnect(ServiceSettings() + Keys() + "SessionToken=");
  ASSERT_TRUE(SQL_SUCCEEDED(result.rc)) << result.state << " " << result.message;
  EXPECT_EQ(Requests("GetWorkGroup"), 1);

  // The work group's engine version ("Quarlo engine version 3") is what SQL_DBMS_VER reports.
  EXPECT_EQ(DbmsVersion(), "03.00.0000");
  SQLUINTEGER dead = 1;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));

  // Neither the output string nor the log shows a secret; the clamped block size is written back.
  const std::string& secret = service_->Options().credentials.secret_key;
  EXPECT_EQ(result.output.find(secret), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("PWD="), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("RowsToFetchPerBlock=1000;"), std::string::npos) << result.output;
  const std::string log = config_.ReadDriverLogs();
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_NE(log.find("Successfully connected to Quarlo:  Quarlo engine version 3"),
            std::string::npos);

  // A disconnect leaves the handle ready for the next connect.
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(DriverConnect(ServiceSettings() + Keys()).rc));
  EXPECT_EQ(Requests("GetWorkGroup"), 2);
  // The SDK's lines are there, the signer's among them, without the key id.
  EXPECT_NE(config_.ReadDriverLogs().find("Signing request with: "), std::string::npos);
  EXPECT_EQ(LinesWithKeyIds(config_.ReadDriverLogs()), std::vector<std::string>{});
}

TEST_F(ConnectTest, TheSessionTokenTravelsWithTheKeysAndIsNeverShown) {
  StartService(false, "session-token-of-the-test");
  const ConnectResult without = DriverConnect(ServiceSettings() + Keys());
  EXPECT_EQ(without.state, "28000") << without.message;
  const ConnectResult with =
      DriverConnect(ServiceSettings() + Keys() + "SessionToken=session-token-of-the-test");
  ASSERT_TRUE(SQL_SUCCEEDED(with.rc)) << with.state << " " << with.message;
  EXPECT_EQ(with.output.find("session-token-of-the-test"), std::string::npos) << with.output;
  EXPECT_EQ(config_.ReadDriverLogs().find("session-token-of-the-test"), std::string::npos);
}

TEST_F(ConnectTest, TheServicesRefusalIsAnAuthorizationDiagnostic) {
  StartService();
  const ConnectResult wrong_key = DriverConnect(
      ServiceSettings() + "UID=NOSUCHKEY;PWD=" + service_->Options().credentials.secret_key);
  EXPECT_EQ(wrong_key.rc, SQL_ERROR);
  EXPECT_EQ(wrong_key.state, "28000");
  EXPECT_EQ(wrong_key.message.find(std::string(kClientErrorPrefix) +
                                   "UnrecognizedClientException, ErrorType: "),
            0u)
      << wrong_key.message;
  EXPECT_NE(wrong_key.message.find(", ExceptionMessage: "), std::string::npos);

  const ConnectResult wrong_secret =
      DriverConnect(ServiceSettings() + "UID=" + service_->Options().credentials.access_key_id +
                    ";PWD=not-the-secret");
  EXPECT_EQ(wrong_secret.state, "28000");
  EXPECT_EQ(wrong_secret.message.find(std::string(kClientErrorPrefix) + "InvalidSignature"), 0u)
      << wrong_secret.message;

  const ConnectResult no_work_group =
      DriverConnect(ServiceSettings() + Keys() + "Workgroup=nonesuch");
  EXPECT_EQ(no_work_group.state, "28000");
  EXPECT_EQ(no_work_group.message.find(kClientErrorPrefix), 0u) << no_work_group.message;
}

TEST_F(ConnectTest, AMissingRegionOrAMisspeltSignInKindSendsNothing) {
  StartService();
  const ConnectResult result =
      DriverConnect("EndpointOverride=" + service_->BaseUrl() +
                    ";StreamingEndpointOverride=" + service_->BaseUrl() +
                    ";BrelkEndpointOverride=" + service_->BaseUrl() + ";" + Keys());
  EXPECT_EQ(result.rc, SQL_ERROR);
  EXPECT_EQ(result.state, "HY000");
  EXPECT_EQ(result.message, "Required connection parameter is missing: ZylRegion");

  // Not signed in as "IAM Credentials" instead, which the service would refuse as unsigned.
  const ConnectResult misspelt =
      DriverConnect(ServiceSettings() + Keys() + "AuthenticationType=Browser SAML");
  EXPECT_EQ(misspelt.rc, SQL_ERROR);
  EXPECT_EQ(misspelt.state, "HY000");
  EXPECT_EQ(misspelt.message.find("The AuthenticationType \"Browser SAML\" names no sign-in kind; "
                                  "use one of \"IAM Credentials\", "),
            0u)
      << misspelt.message;
  EXPECT_TRUE(service_->Requests().Entries().empty());
}

// Each attempt ends at once (the port refuses it), and a service that never answered is not
// retried, so the connect reports the failure without waiting out the retry back-off (which once
// took about 26 s). The bound only tells a hang from an answer.
TEST_F(ConnectTest, AServiceThatIsNotListeningFailsTheConnectPromptly) {
  StartService();
  const std::string settings = ServiceSettings() + Keys();
  service_->Stop();  // its port now refuses connections
  for (const char* time_outs : {"", "ConnectionTimeout=500;RequestTimeout=500;"}) {
    SCOPED_TRACE(time_outs);
    const auto started = std::chrono::steady_clock::now();
    const ConnectResult result = DriverConnect(settings + time_outs);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.rc, SQL_ERROR);
    EXPECT_EQ(result.state, "08001");
    EXPECT_EQ(result.message.find(kClientErrorPrefix), 0u) << result.message;
    EXPECT_NE(result.message.find("connect"), std::string::npos) << result.message;
  }
}

// The class of a failed connection check tells the application what to do: 08 (try again) when
// the service gave no answer at all, 28 (other credentials) for whatever the service answered.
// The message is the client's either way.
TEST_F(ConnectTest, TheConnectionCheckTellsAnUnreachableServiceFromARefusal) {
  StartService(/*tls=*/true);
  TempDir other;
  WriteTextFile(other.File("other-ca.pem"), MakeTestCertificates().authorityCertificatePem);
  const std::string trusted = "TrustedCerts=" + service_->CaCertificateFile().string() + ";";
  const std::string closed = "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const std::string closed_service = "ZylRegion=" + service_->Options().region +
                                     ";EndpointOverride=" + closed +
                                     ";StreamingEndpointOverride=" + closed + ";";
  const std::string key_id = service_->Options().credentials.access_key_id;
  const struct {
    const char* name;
    std::string settings;
    bool denied;  // the service answers the check with 403 AccessDeniedException
    const char* state;
    const char* text;
  } cases[] = {
      {"refused", closed_service + Keys() + trusted, false, "08001",
       "curlCode: 7, Couldn't connect to server"},
      {"certificate of another authority",
       ServiceSettings() + Keys() + "TrustedCerts=" + other.File("other-ca.pem"), false, "08001",
       "curlCode: 60, "},
      {"unknown key", ServiceSettings() + trusted + "UID=NOSUCHKEY;PWD=x", false, "28000",
       "UnrecognizedClientException"},
      {"wrong secret", ServiceSettings() + trusted + "UID=" + key_id + ";PWD=x", false, "28000",
       "InvalidSignature"},
      {"access denied", ServiceSettings() + Keys() + trusted, true, "28000",
       "AccessDeniedException"},
      {"no such work group", ServiceSettings() + Keys() + trusted + "Workgroup=nonesuch", false,
       "28000", "WorkGroup nonesuch is not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.denied) {
      quarlo_local::FaultRule rule;
      rule.operation = "GetWorkGroup";
      rule.status = 403;
      rule.error_name = "AccessDeniedException";
      service_->Faults().Add(rule);
    }
    const ConnectResult result = DriverConnect(c.settings);
    EXPECT_EQ(result.rc, SQL_ERROR);
    EXPECT_EQ(result.state, c.state) << result.message;
    EXPECT_EQ(result.message.find(kClientErrorPrefix), 0u) << result.message;
    EXPECT_NE(result.message.find(c.text), std::string::npos) << result.message;
  }
}

// Settings that give the client no address to send to fail before any request is made: the
// connection could not be made (08001, not a refusal of the credentials), and the message names
// the setting. An answer without a body, from something that is not the service, names its status.
TEST_F(ConnectTest, SettingsThatFailBeforeAnyRequestAreNamed) {
  StartService();
  const std::string huge(100 * 1024, 'a');
  std::string labels;
  while (labels.size() < huge.size()) labels += std::string(59, 'b') + ".";
  labels += "com";
  const struct {
    const char* name;
    std::string settings;
    const char* setting;
  } cases[] = {
      {"malformed region", "ZylRegion=us-east-1}};", "ZylRegion"},
      {"huge region", "ZylRegion=" + huge + ";", "ZylRegion"},
      {"huge endpoint host", "ZylRegion=us-east-1;EndpointOverride=http://" + huge + ":443;",
       "EndpointOverride"},
      // Every label passes the client's own check; the whole is too long for DNS.
      {"huge host of short labels",
       "ZylRegion=us-east-1;EndpointOverride=http://" + labels + ":443;", "EndpointOverride"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectResult result = DriverConnect(c.settings + Keys());
    EXPECT_EQ(result.rc, SQL_ERROR);
    EXPECT_EQ(result.state, "08001") << result.message;
    EXPECT_NE(result.message.find(c.setting), std::string::npos) << result.message;
  }

  HttpTestServer other;
  other.SetDefaultResponse({404, {}, ""});
  const ConnectResult bodyless = DriverConnect(
      "ZylRegion=us-east-1;EndpointOverride=http://127.0.0.1:" + std::to_string(other.port()) +
      ";" + Keys());
  EXPECT_EQ(bodyless.rc, SQL_ERROR);
  EXPECT_EQ(bodyless.state, "28000") << bodyless.message;
  EXPECT_NE(bodyless.message.find("No response body (HTTP status 404)."), std::string::npos)
      << bodyless.message;
}

// An endpoint written with a user name or password is refused before anything is sent or looked
// up (the client would have taken the name for the host), naming the setting and neither part.
// In a network namespace of its own: a client that took a user part for the host would look it up.
TEST_F(ConnectTest, AnEndpointHoldingCredentialsIsRefusedBeforeAnyRequest) {
  QUARLO_IN_OWN_NETWORK_NAMESPACE();
  StartService();
  const std::string port = std::to_string(service_->Port());
  const std::string withUser = "https://QUARLOUSERPART:QUARLOPASSPART@127.0.0.1:" + port;
  const struct {
    const char* setting;
    std::string value;
    // Where the message says the credentials go instead.
    const char* advice = "endpoints carry no credentials";
  } cases[] = {
      {"EndpointOverride", withUser},
      {"StreamingEndpointOverride", withUser},
      {"BrelkEndpointOverride", withUser},
      {"StsEndpointOverride", withUser},
      {"KalvoraEndpointOverride", withUser},
      {"SSOEndpointOverride", withUser},
      {"SSOOIDCEndpointOverride", withUser},
      {"SSOAdminEndpointOverride", withUser},
      // Without a scheme, and a user part alone.
      {"EndpointOverride", "QUARLOUSERPART@127.0.0.1:" + port},
      // One slash after the scheme: the user part is one all the same.
      {"EndpointOverride", "https:/QUARLOUSERPART:QUARLOPASSPART@127.0.0.1:" + port},
      // A sign-in's own user and password have settings of their own.
      {"idp_host", "QUARLOUSERPART:QUARLOPASSPART@127.0.0.1:" + port, "set as UID and PWD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
    // The service's own endpoints come after the case's: the first occurrence of a key wins.
    const ConnectResult result =
        DriverConnect(std::string(c.setting) + "=" + c.value + ";" + ServiceSettings() + Keys());
    EXPECT_EQ(result.rc, SQL_ERROR);
    EXPECT_EQ(result.state, "08001") << result.message;
    EXPECT_NE(result.message.find(std::string("the setting ") + c.setting + " holds a user name"),
              std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find(c.advice), std::string::npos) << c.advice << "\n"
                                                                << result.message;
    EXPECT_EQ(result.message.find("QUARLOUSERPART"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("QUARLOPASSPART"), std::string::npos) << result.message;
  }
  EXPECT_TRUE(service_->Requests().Entries().empty());
  // The log shows neither part either.
  const std::string logs = config_.ReadDriverLogs();
  EXPECT_EQ(logs.find("QUARLOPASSPART"), std::string::npos);
}

// Before the service ever answered, a TLS handshake is given up at once only when the answer
// shows a plain endpoint; one reset by the network is tried again.
TEST_F(ConnectTest, AHandshakeResetIsRetriedAndAPlainAnswerIsFinal) {
  HandshakeResetListener resetting;
  const std::string reset = "https://127.0.0.1:" + std::to_string(resetting.port());
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  // The retries' back-off ends at the login time-out.
  ASSERT_EQ(
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{2}), 0),
      SQL_SUCCESS);
  const ConnectResult retried =
      DriverConnect("ZylRegion=us-east-1;EndpointOverride=" + reset +
                    ";StreamingEndpointOverride=" + reset + ";UID=AKIDRESET;PWD=never-used;");
  EXPECT_EQ(retried.rc, SQL_ERROR);
  EXPECT_GE(resetting.Resets(), 2) << retried.state << " " << retried.message;
  EXPECT_EQ(retried.message.find("write http://"), std::string::npos) << retried.message;
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;

  StartService();
  const std::string plain = service_->BaseUrl();
  ASSERT_EQ(plain.rfind("http://", 0), 0u);
  const std::string tls = "https://" + plain.substr(7);
  const auto started = std::chrono::steady_clock::now();
  const ConnectResult plainAnswer =
      DriverConnect("ZylRegion=us-east-1;EndpointOverride=" + tls +
                    ";StreamingEndpointOverride=" + tls + ";" + Keys());
  // The legacy back-off would take about 26 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(plainAnswer.state, "08001") << plainAnswer.message;
  EXPECT_NE(plainAnswer.message.find("while connecting to " + tls +
                                     ": the endpoint does not speak TLS; if the endpoint is plain "
                                     "HTTP, write http:// instead of https://"),
            std::string::npos)
      << plainAnswer.message;
}

// The first hour's mistakes, each with what its one diagnostic must say and the longest it may
// take. Whatever reaches an endpoint names the address it tried (scheme, host and port) and, where
// the address was derived, the setting that gives another; an endpoint setting the URL parser
// refuses or that holds a user part fails before any look-up. Run in a network namespace of its
// own, whose resolver refuses every query: a derived host is never looked up anywhere else.
TEST_F(ConnectTest, EachCommonMistakeSaysWhatWasTriedAndWhatToSet) {
  QUARLO_IN_OWN_NETWORK_NAMESPACE();
  StartService();
  SilentListener silent;
  const std::string service = service_->BaseUrl();
  const std::string port = std::to_string(service_->Port());
  const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const std::string stalled = "http://127.0.0.1:" + std::to_string(silent.port());
  const std::string region = "ZylRegion=" + service_->Options().region + ";";
  // The service's three endpoints, less the one a case leaves out or writes itself.
  const auto endpoints = [&](const std::string& query, const std::string& brelk) {
    std::string text = region;
    if (!query.empty()) text += "EndpointOverride=" + query + ";";
    text += "StreamingEndpointOverride=" + service + ";";
    if (!brelk.empty()) text += "BrelkEndpointOverride=" + brelk + ";";
    return text;
  };
  quarlo_local::FaultRule coded;
  coded.operation = "GetObject";
  coded.status = 400;
  coded.error_name = "InvalidArgument";
  coded.message = "The range is not one this object has.";
  quarlo_local::FaultRule uncoded;
  uncoded.operation = "GetObject";
  uncoded.kind = quarlo_local::FaultKind::kAnswer;
  uncoded.status = 400;
  uncoded.content_type = "application/xml";
  uncoded.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error></Error>";
  quarlo_local::FaultRule bodyless;
  bodyless.operation = "GetObject";
  bodyless.kind = quarlo_local::FaultKind::kAnswer;
  bodyless.status = 404;
  quarlo_local::FaultRule refused;
  refused.operation = "GetWorkGroup";
  refused.status = 400;
  refused.error_name = "InvalidRequestException";
  refused.message = "The work group is not one this account has.";
  quarlo_local::FaultRule unreadable;
  unreadable.operation = "GetWorkGroup";
  unreadable.kind = quarlo_local::FaultKind::kAnswer;
  unreadable.status = 400;
  unreadable.body = "not an error document";
  const std::string allEndpoints = "EndpointOverride=" + service + ";StreamingEndpointOverride=" +
                                   service + ";BrelkEndpointOverride=" + service + ";";
  // Profiles whose credential_process prints what is no credentials document, or runs on; what
  // they print holds PRINTEDSECRET, which no message may show.
  TempDir profiles;
  const auto program = [&profiles](const std::string& name, const std::string& body) {
    const std::string path = profiles.File(name);
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), file);
    std::fclose(file);
    chmod(path.c_str(), 0700);
    return path;
  };
  {
    FILE* config = std::fopen(profiles.File("config").c_str(), "w");
    std::fputs(("[profile notjson]\ncredential_process = " +
                program("notjson", "printf 'PRINTEDSECRET is no document'") +
                "\n[profile nosecret]\ncredential_process = " +
                program("nosecret",
                        "printf '{\"Version\": 1, \"AccessKeyId\": \"AKPRINTED\", "
                        "\"Secret\": \"PRINTEDSECRET\"}'") +
                "\n[profile slow]\ncredential_process = " +
                program("slow", "printf PRINTEDSECRET; exec sleep 30") + "\n")
                   .c_str(),
               config);
    std::fclose(config);
  }
  const ScopedEnvironmentVariable configFile("ZYL_CONFIG_FILE", profiles.File("config").c_str());
  const ScopedEnvironmentVariable credentialsFile("ZYL_SHARED_CREDENTIALS_FILE",
                                                  profiles.File("credentials").c_str());
  const auto profile = [](const char* name) {
    return std::string("AuthenticationType=IAM Profile;ZylProfile=") + name + ";";
  };
  const std::string brelkDomain = "zylapis.com:443";
  const struct {
    const char* mistake;
    std::string settings;
    SQLULEN loginTimeout;  // 0: none
    const quarlo_local::FaultRule* fault;
    bool query;  // the mistake shows in the result's first read, not the connect
    const char* state;
    std::vector<std::string> parts;  // in the message, each
    // The longest the failing call may take: a wait on a time-out fails it, a loaded machine not.
    int seconds;
  } cases[] = {
      {"a port nothing listens on",
       endpoints(closed, service) + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"curlCode: 7, ", "while connecting to " + closed},
       5},
      {"a port that accepts and never answers, login time-out 2",
       endpoints(stalled, service) + Keys(),
       2,
       nullptr,
       false,
       "HYT00",
       {"Timeout expired", stalled},
       3},
      {"the service's host derived from the region",
       endpoints("", service) + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"while resolving the name of https://quarlo." + service_->Options().region + ".",
        "derived from ZylRegion", "set EndpointOverride"},
       5},
      {"EndpointOverride without BrelkEndpointOverride",
       endpoints(service, "") + Keys(),
       0,
       nullptr,
       true,
       "HY000",
       {"while resolving the name of https://", brelkDomain, "derived from ZylRegion",
        "set BrelkEndpointOverride"},
       5},
      {"GetObject answered 400 with a code and a message",
       endpoints(service, service) + Keys(),
       0,
       &coded,
       true,
       "HY000",
       {"HTTP status 400", "InvalidArgument", "The range is not one this object has."},
       5},
      {"GetObject answered 400 with an empty error document",
       endpoints(service, service) + Keys(),
       0,
       &uncoded,
       true,
       "HY000",
       {"HTTP status 400"},
       5},
      {"GetObject answered 404 without a body",
       endpoints(service, service) + Keys(),
       0,
       &bodyless,
       true,
       "HY000",
       {"No response body", "GetObject at " + service, "HTTP status 404"},
       5},
      {"the query API answered 400 with an error document",
       endpoints(service, service) + Keys(),
       0,
       &refused,
       false,
       "28000",
       {"InvalidRequestException", "The work group is not one this account has.",
        "(GetWorkGroup at " + service + ": HTTP status 400)"},
       5},
      {"the query API answered 400 with a body that is no error document",
       endpoints(service, service) + Keys(),
       0,
       &unreadable,
       false,
       "28000",
       {"Failed to parse error payload: not an error document",
        "(GetWorkGroup at " + service + ": HTTP status 400)"},
       5},
      {"an access key id the service does not know",
       endpoints(service, service) + "UID=QLOCALNOTAKEY0000;PWD=not-its-secret;",
       0,
       nullptr,
       false,
       "28000",
       {"The security token included in the request is invalid.", "set in UID"},
       5},
      {"a region the service does not sign in",
       "ZylRegion=eu-west-1;" + allEndpoints + Keys(),
       0,
       nullptr,
       false,
       "28000",
       {"Credential should be scoped to a valid region, not 'eu-west-1'.",
        "set in ZylRegion (\"eu-west-1\")"},
       5},
      {"one slash after the scheme, a user part after it",
       "EndpointOverride=https:/QUARLOUSERPART@127.0.0.1:" + port + ";" +
           endpoints(service, service) + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"the setting EndpointOverride holds a user name"},
       5},
      {"a port past 65535",
       "StsEndpointOverride=https://127.0.0.1:99999;" + endpoints(service, service) + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"the setting StsEndpointOverride is not an endpoint", "port must be from 1 to 65535"},
       5},
      {"an object-storage endpoint with a path and a query",
       "BrelkEndpointOverride=" + service + "/bucket?marker=QUARLOQUERYPART;" +
           endpoints(service, "") + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"the setting BrelkEndpointOverride is not an endpoint", "query"},
       5},
      {"idp_port with a path",
       endpoints(service, service) + "AuthenticationType=Okta;UID=user;PWD=secret;idp_host=" +
           closed.substr(7) + ";idp_port=443/path;app_id=app;app_name=quarlo;",
       0,
       nullptr,
       false,
       "08001",
       {"the setting idp_port is not a port", "digits"},
       5},
      {"a secret access key that is not the key id's",
       endpoints(service, service) + "UID=" + service_->Options().credentials.access_key_id +
           ";PWD=not-its-secret;",
       0,
       nullptr,
       false,
       "28000",
       {"Check your secret access key", "the secret access key is the one set in PWD"},
       5},
      {"an https identity provider's address on a plain port",
       endpoints(service, service) +
           "AuthenticationType=Okta;UID=user;PWD=secret;idp_host=https://" + service.substr(7) +
           ";idp_port=443;app_id=app;app_name=quarlo;",
       0,
       nullptr,
       false,
       nullptr,
       {"the endpoint does not speak TLS", "idp_host is reached over https only"},
       5},
      {"a scheme other than http or https",
       "BrelkEndpointOverride=ftp://127.0.0.1:" + port + ";" + endpoints(service, "") + Keys(),
       0,
       nullptr,
       false,
       "08001",
       {"the setting BrelkEndpointOverride", "http or https"},
       5},
      {"a credential_process that prints what is not JSON",
       endpoints(service, service) + profile("notjson"),
       0,
       nullptr,
       false,
       "HY000",
       {"The credential_process of the profile gave no credentials: notjson",
        "what it printed (28 bytes) is not JSON", "\"Version\": 1"},
       5},
      {"a credential_process whose document has no secret access key",
       endpoints(service, service) + profile("nosecret"),
       0,
       nullptr,
       false,
       "HY000",
       {"The credential_process of the profile gave no credentials: nosecret",
        "its document has no \"SecretAccessKey\""},
       5},
      {"a credential_process still running at the login time-out, 2",
       endpoints(service, service) + profile("slow"),
       2,
       nullptr,
       false,
       "HYT00",
       {"Timeout expired", "login time-out", "credential_process of the profile slow"},
       4},
      {"a work group the account does not have",
       endpoints(service, service) + Keys() + "Workgroup=nosuchgroup;",
       0,
       nullptr,
       false,
       "28000",
       {"nosuchgroup", "the work group is the one set in Workgroup (\"nosuchgroup\")"},
       5},
      {"a schema the catalog does not have",
       endpoints(service, service) + Keys() + "Schema=nosuchschema;",
       0,
       nullptr,
       true,
       "42000",
       {"nosuchschema", "the schema is the one set in Schema (\"nosuchschema\")"},
       5},
      {"a sign-in endpoint nothing listens on",
       endpoints(service, service) + "AuthenticationType=Okta;UID=user;PWD=secret;idp_host=" +
           closed.substr(7) + ";idp_port=443;app_id=app;app_name=quarlo;",
       0,
       nullptr,
       false,
       nullptr,
       {"curlCode: 7, ", "while connecting to https://" + closed.substr(7)},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mistake);
    service_->Faults().Clear();
    if (c.fault != nullptr) service_->Faults().Add(*c.fault);
    const int checks = Requests("GetWorkGroup");
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
    }
    if (env_ == SQL_NULL_HENV) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    if (c.loginTimeout != 0) {
      ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                  reinterpret_cast<SQLPOINTER>(c.loginTimeout), 0),
                SQL_SUCCESS);
    }
    const std::string settings = c.settings + (c.query ? "ResultFetcher=Brelk;" : "");
    auto started = std::chrono::steady_clock::now();
    ConnectResult result = DriverConnect(settings);
    if (c.query) {
      ASSERT_TRUE(SQL_SUCCEEDED(result.rc)) << result.state << " " << result.message;
      SQLHSTMT stmt = SQL_NULL_HSTMT;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
      started = std::chrono::steady_clock::now();
      SQLCHAR query[] = "SELECT n FROM numbers ORDER BY n";
      result.rc = SQLExecDirect(stmt, query, SQL_NTS);
      while (SQL_SUCCEEDED(result.rc)) result.rc = SQLFetch(stmt);
      SQLCHAR state[6] = {};
      SQLCHAR message[2048] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
      result.state = reinterpret_cast<char*>(state);
      result.message = reinterpret_cast<char*>(message);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(c.seconds))
        << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(result.rc, SQL_ERROR);
    if (c.state != nullptr) {
      EXPECT_EQ(result.state, c.state) << result.message;
    }
    for (const std::string& part : c.parts) {
      EXPECT_NE(result.message.find(part), std::string::npos) << part << "\n" << result.message;
    }
    // A status is named once, however many parts of the driver saw it.
    const std::size_t status = result.message.find("HTTP status");
    if (status != std::string::npos) {
      EXPECT_EQ(result.message.find("HTTP status", status + 1), std::string::npos)
          << result.message;
    }
    // No diagnostic shows the user part or the query a setting was written with.
    EXPECT_EQ(result.message.find("QUARLOUSERPART"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("QUARLOQUERYPART"), std::string::npos) << result.message;
    // Nor what a credential_process printed.
    EXPECT_EQ(result.message.find("PRINTEDSECRET"), std::string::npos) << result.message;
    // A setting refused by name is refused before the connection check is sent.
    if (c.parts.front().rfind("the setting ", 0) == 0) {
      EXPECT_EQ(Requests("GetWorkGroup"), checks);
    }
  }
}

// Every address a setting gives is read one way, by the URL parser of the endpoints (RFC 3986):
// the identity provider's host, the proxy and the service endpoints take the same refusals, each
// naming the setting, and none of them makes a name look-up. In a network namespace of its own
// whose resolver takes every query and answers none, so any look-up shows in its queue (and would
// hold the connect to its login time-out).
TEST_F(ConnectTest, EveryAddressSettingIsReadOneWayBeforeAnyLookUp) {
  QUARLO_IN_OWN_NETWORK_NAMESPACE();
  SilentResolver resolver;
  ASSERT_TRUE(resolver.bound()) << "no socket on 127.0.0.1:53";
  StartService();
  const std::string port = std::to_string(service_->Port());
  const std::string okta = "AuthenticationType=Okta;idp_port=443;app_id=a1;app_name=quarlo;";
  const std::string proxy = "UseProxy=1;";
  const struct {
    const char* setting;
    std::string value;
    std::string others;  // what the setting needs beside it
    const char* state;   // nullptr: the connect succeeds
    const char* why;     // in the message, after the setting's name
  } cases[] = {
      // The identity provider's host: a host, or an https URL of host and port alone.
      {"idp_host", "http://127.0.0.1:" + port, okta, "08001", "scheme must be https"},
      // Said in idp_host's own terms: what it takes, not what other endpoints take.
      {"idp_host", "ftp://127.0.0.1", okta, "08001",
       "scheme must be https); write it as a host and an optional port"},
      {"idp_host", "https://127.0.0.1:" + port + "/api", okta, "08001", "path or query"},
      {"idp_host", "https://127.0.0.1:" + port + "?x=1", okta, "08001", "path or query"},
      {"idp_host", "https://QUARLOUSERPART@127.0.0.1:" + port, okta, "08001",
       "holds a user name or password"},
      {"idp_host", "{ 127.0.0.1}", okta, "08001", "begins or ends with a blank"},
      {"idp_host", "https://127.0.0.1:0", okta, "08001", "port must be from 1 to 65535"},
      {"idp_host", "https://[fe80::1%25lo]:" + port, okta, "08001", "zone id"},
      // The proxy, where it is used.
      {"ProxyHost", "http://QUARLOUSERPART:QUARLOPASSPART@127.0.0.1:" + port, proxy, "08001",
       "set them as ProxyUID and ProxyPWD"},
      {"ProxyHost", "http://127.0.0.1:" + port + "/proxy", proxy, "08001", "path or query"},
      {"ProxyHost", "{127.0.0.1:" + port + " }", proxy, "08001", "begins or ends with a blank"},
      {"ProxyHost", "socks9://127.0.0.1:" + port, proxy, "08001", "scheme must be http or https"},
      // The service endpoints.
      {"EndpointOverride", "{http://127.0.0.1:" + port + " }", "", "08001",
       "begins or ends with a blank"},
      {"EndpointOverride", "http://127.0.0.1:0", "", "08001", "port must be from 1 to 65535"},
      {"EndpointOverride", "http://[::1%25lo]:" + port, "", "08001", "zone id"},
      // A numeric address with a final dot is that address, never a name to look up.
      {"EndpointOverride", "http://127.0.0.1.:" + port, "", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
    }
    if (env_ == SQL_NULL_HENV) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    // A look-up that waits on the silent resolver ends here instead of after ten seconds.
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(SQLULEN{2}), 0),
              SQL_SUCCESS);
    // The case's setting first: the first occurrence of a key wins.
    const ConnectResult result = DriverConnect(std::string(c.setting) + "=" + c.value + ";" +
                                               c.others + ServiceSettings() + Keys());
    if (c.state == nullptr) {
      EXPECT_EQ(result.rc, SQL_SUCCESS) << result.state << " " << result.message;
    } else {
      EXPECT_EQ(result.rc, SQL_ERROR);
      EXPECT_EQ(result.state, c.state) << result.message;
      EXPECT_NE(result.message.find(std::string("the setting ") + c.setting), std::string::npos)
          << result.message;
      EXPECT_NE(result.message.find(c.why), std::string::npos) << c.why << "\n" << result.message;
      EXPECT_EQ(result.message.find("QUARLOUSERPART"), std::string::npos) << result.message;
      EXPECT_EQ(result.message.find("QUARLOPASSPART"), std::string::npos) << result.message;
    }
    const std::vector<std::string> asked = resolver.TakeAskedNames();
    EXPECT_TRUE(asked.empty()) << "looked up: " << ::testing::PrintToString(asked);
  }
}

// An empty DSN names no section, so the first DSN of odbc.ini (here one whose work group does not
// exist) adds nothing: the connection string's keys and the defaults alone make the connection.
TEST_F(ConnectTest, AnEmptyDsnReadsNoDsn) {
  StartService();
  config_.AddDsn("AFirst", {{"Workgroup", "nonesuch"}});
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  // DSN before DRIVER: the other way round the DSN is dropped as a duplicate.
  std::string text = std::string("DSN=;DRIVER={") + OdbcConfigFixture::kDriverName + "};" +
                     ServiceSettings() + Keys();
  const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, message, sizeof message, nullptr);
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << state << " " << message;
}

// Failures that may pass are still retried: the connection check succeeds at its second attempt.
TEST_F(ConnectTest, ATransientFailureOfTheConnectionCheckIsRetried) {
  StartService();
  for (const quarlo_local::FaultKind kind :
       {quarlo_local::FaultKind::kReset, quarlo_local::FaultKind::kThrottle}) {
    SCOPED_TRACE(quarlo_local::FaultKindName(kind));
    quarlo_local::FaultRule rule;
    rule.operation = "GetWorkGroup";
    rule.kind = kind;
    service_->Faults().Add(rule);
    const int before = Requests("GetWorkGroup");
    const ConnectResult result = DriverConnect(ServiceSettings() + Keys());
    ASSERT_TRUE(SQL_SUCCEEDED(result.rc)) << result.state << " " << result.message;
    EXPECT_EQ(Requests("GetWorkGroup") - before, 2);
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(ConnectTest, TheServiceCertificateIsCheckedAgainstTheConfiguredAuthority) {
  StartService(/*tls=*/true);
  const std::string settings = ServiceSettings() + Keys();
  const ConnectResult trusted =
      DriverConnect(settings + "TrustedCerts=" + service_->CaCertificateFile().string());
  EXPECT_TRUE(SQL_SUCCEEDED(trusted.rc)) << trusted.state << " " << trusted.message;
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);

  // Another authority: the connection check fails with a diagnostic of its own.
  TempDir other;
  WriteTextFile(other.File("other-ca.pem"), MakeTestCertificates().authorityCertificatePem);
  const ConnectResult untrusted =
      DriverConnect(settings + "TrustedCerts=" + other.File("other-ca.pem"));
  EXPECT_EQ(untrusted.rc, SQL_ERROR);
  EXPECT_EQ(untrusted.state, "08001");
  EXPECT_EQ(untrusted.message.find(kClientErrorPrefix), 0u) << untrusted.message;
  EXPECT_NE(untrusted.message.find("certificate"), std::string::npos) << untrusted.message;
  EXPECT_EQ(Requests("GetWorkGroup"), 1) << "the refused handshake reached no operation";

  // Verification off: the connect succeeds and the log warns.
  const ConnectResult unverified =
      DriverConnect(settings + "TrustedCerts=" + other.File("other-ca.pem") + ";VerifySSL=0");
  EXPECT_TRUE(SQL_SUCCEEDED(unverified.rc)) << unverified.state << " " << unverified.message;
  EXPECT_NE(config_.ReadDriverLogs().find("Warning: the TLS certificate of the server is not "
                                          "verified"),
            std::string::npos);
}

// The DSNs a user writes by hand into odbc.ini, PWD in the clear as for any other driver.
TEST_F(ConnectTest, IsqlAndIusqlConnectWithAHandWrittenDsnHoldingStaticKeys) {
  StartService();
  const quarlo_local::LocalServiceOptions& options = service_->Options();
  const OdbcConfigFixture::Entries service = {{"ZylRegion", options.region},
                                              {"EndpointOverride", service_->BaseUrl()},
                                              {"StreamingEndpointOverride", service_->BaseUrl()},
                                              {"BrelkEndpointOverride", service_->BaseUrl()}};
  const auto dsn = [&](const std::string& uid, const std::string& pwd) {
    OdbcConfigFixture::Entries entries = service;
    entries.emplace_back("UID", uid);
    entries.emplace_back("PWD", pwd);
    return entries;
  };
  config_.AddDsn("QuarloLocal",
                 dsn(options.credentials.access_key_id, options.credentials.secret_key));
  config_.AddDsn("QuarloWrongKeys", dsn("NOSUCHKEY", "wrong"));
  // The protected form (as the set-up writes it) that no key here unprotects.
  config_.AddDsn("QuarloUnreadable",
                 dsn(options.credentials.access_key_id, "~QDP1UAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  TempDir keys;
  const std::string environment =
      SanitizerEnvironment() + "QUARLO_SECRET_KEY_DIR=" + keys.path() + " ";
  // iusql connects through the wide entry points.
  for (const std::string program : {"isql", "iusql"}) {
    SCOPED_TRACE(program);
    const std::string connected =
        RunCommand(environment + program + " -v QuarloLocal </dev/null 2>&1");
    EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;
    EXPECT_EQ(connected.find(options.credentials.secret_key), std::string::npos);

    const std::string refused =
        RunCommand(environment + program + " -v QuarloWrongKeys </dev/null 2>&1");
    // iusql prints the diagnostic's message without its SQLSTATE.
    if (program == "isql") {
      EXPECT_NE(refused.find("[28000]"), std::string::npos) << refused;
    }
    EXPECT_NE(refused.find("UnrecognizedClientException"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("AddressSanitizer"), std::string::npos) << refused;

    const int checks = Requests("GetWorkGroup");
    const std::string unreadable =
        RunCommand(environment + program + " -v QuarloUnreadable </dev/null 2>&1");
    if (program == "isql") {  // an ODBC 2 application: HY000 reaches it as S1000
      EXPECT_NE(unreadable.find("[S1000]"), std::string::npos) << unreadable;
    }
    EXPECT_NE(unreadable.find("The PWD stored in the DSN \"QuarloUnreadable\" could not be "
                              "unprotected"),
              std::string::npos)
        << unreadable;
    EXPECT_EQ(Requests("GetWorkGroup"), checks) << "no request goes out without the password";
  }
}

}  // namespace
}  // namespace quarlo::testing
