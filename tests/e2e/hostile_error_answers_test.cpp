// Error answers written by an adversary (terminal escapes, line ends, 32,767 bytes, echoes of what
// the driver sent and of every secret name) through every operation that reads one: the query
// service's, object storage's, the token service's and the OIDC service a sign-in kind talks to.
// Whatever of them reaches SQLGetDiagRec or the log must be printable, bounded with the cut said,
// and hold no secret.

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service_test_base.h"
#include "logged_key_ids.h"
#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

constexpr char kSessionToken[] = "QSESSIONTOKEN-echoed-back-7f3a9c2e51d04b88";
constexpr char kWebIdentityToken[] = "issuer-signed.jwt.hostile-answers";
constexpr char kJwtRole[] = "nuv:zyl:iam::role/jwt-analyst";
constexpr char kTipWorkgroup[] = "nuv:zyl:quarlo::workgroup/primary";
constexpr char kTipApplication[] = "nuv:zyl:sso::app/quarlo";
constexpr char kTipApplicationRole[] = "nuv:zyl:iam::role/tip-application";
constexpr char kTipAccessRole[] = "nuv:zyl:iam::role/tip-access";
// A diagnostic quotes at most a few hundred bytes of what the endpoint sent: with the driver's
// prefix and the operation, endpoint and status after it, the record stays within ODBC's longest.
constexpr size_t kLongestRecord = SQL_MAX_MESSAGE_LENGTH - 1;

enum class Protocol { kJson, kXml };

// How an operation is reached: a connect (with these settings) that fails, or a query on a
// connection that has signed in.
struct Operation {
  const char* name;  // the fault seam's operation
  Protocol protocol;
  bool atConnect;
  std::string settings;  // after the service's endpoints
  bool bodyless;         // a HEAD answer: no body reaches the client
};

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string JsonEscaped(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// How a row's text comes back.
enum class Form {
  kOwnDocument,  // the endpoint's error document, the text as its message
  kMessageOnly,  // JSON: "message" alone, no error type; XML: <Message> without <Code>
  kNoDocument,   // the text as the whole body
};

struct HostileRow {
  const char* what;
  Form form;
  std::string text;
  std::vector<std::string> secrets;  // none may show
  bool cut;                          // the record says the text was cut
};

class HostileErrorAnswersTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    environment_.Set("HOME", profile_.path());
    environment_.Set("QUARLO_SECRET_KEY_DIR", keys_.path());
    environment_.Set("ZYL_REGION", "us-east-1");
    environment_.Set("ZYL_JARN_METADATA_DISABLED", "true");
    environment_.Unset("ZYL_ACCESS_KEY_ID");
    environment_.Unset("ZYL_SECRET_ACCESS_KEY");
    quarlo_local::LocalServiceOptions options;
    options.credentials.session_token = kSessionToken;
    options.token_service.web_identity_tokens = {kWebIdentityToken};
    StartService(options);
    service_->WorkGroupTagStore().Set(kTipWorkgroup, {{"QuarloDriverOidcAppNuv", kTipApplication}});
    service_->SsoAdminTagStore().Set(kTipApplication,
                                     {{"QuarloDriverOidcAppAccessRoleNuv", kTipAccessRole}});
  }

  std::string Endpoints() const {
    const std::string url = service_->BaseUrl();
    return std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
           "};ZylRegion=us-east-1;EndpointOverride=" + url + ";StreamingEndpointOverride=" + url +
           ";BrelkEndpointOverride=" + url + ";StsEndpointOverride=" + url +
           ";SSOOIDCEndpointOverride=" + url + ";SSOAdminEndpointOverride=" + url + ";";
  }
  std::string Keys() const {
    const auto& credentials = service_->Options().credentials;
    return "UID=" + credentials.access_key_id + ";PWD=" + credentials.secret_key +
           ";SessionToken=" + kSessionToken + ";";
  }

  std::vector<Operation> Operations() const {
    const std::string jwt = std::string("AuthenticationType=JWT;web_identity_token=") +
                            kWebIdentityToken + ";preferred_role=" + kJwtRole +
                            ";role_session_name=e2e-user;";
    const std::string tip = std::string("AuthenticationType=JWT_TIP;web_identity_token=") +
                            kWebIdentityToken + ";ApplicationRoleNuv=" + kTipApplicationRole +
                            ";WorkgroupNuv=" + kTipWorkgroup + ";role_session_name=e2e-user;";
    return {
        {"GetWorkGroup", Protocol::kJson, true, Keys(), false},
        {"StartQueryExecution", Protocol::kJson, false, Keys(), false},
        {"GetQueryExecution", Protocol::kJson, false, Keys(), false},
        {"GetQueryResults", Protocol::kJson, false, Keys() + "ResultFetcher=GetQueryResults;",
         false},
        {"GetQueryResultsStream", Protocol::kJson, false,
         Keys() + "ResultFetcher=GetQueryResultsStream;", false},
        {"HeadObject", Protocol::kXml, false, Keys() + "ResultFetcher=Brelk;", true},
        {"GetObject", Protocol::kXml, false, Keys() + "ResultFetcher=Brelk;", false},
        {"AssumeRoleWithWebIdentity", Protocol::kXml, true, jwt, false},
        {"CreateTokenWithIAM", Protocol::kJson, true, tip, false},
    };
  }

  // The answer: `text` in `form` for the operation's protocol, 400, the session token echoed in a
  // header of no secret name.
  static quarlo_local::FaultRule Answer(const Operation& operation, Form form,
                                        const std::string& text) {
    quarlo_local::FaultRule rule;
    rule.operation = operation.name;
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 400;
    rule.times = 0;
    rule.headers = {{"x-qorx-echo", std::string("sent ") + kSessionToken}};
    const bool json = operation.protocol == Protocol::kJson;
    rule.content_type = json ? "application/x-qor-json-1.1" : "application/xml";
    switch (form) {
      case Form::kOwnDocument:
        rule.body = json ? "{\"__type\":\"InvalidRequestException\",\"message\":\"" +
                               JsonEscaped(text) + "\"}"
                         : "<ErrorResponse><Error><Code>InvalidArgument</Code><Message>" +
                               XmlEscaped(text) + "</Message></Error></ErrorResponse>";
        break;
      case Form::kMessageOnly:
        rule.body = json ? "{\"message\":\"" + JsonEscaped(text) + "\"}"
                         : "<Error><Message>" + XmlEscaped(text) + "</Message></Error>";
        break;
      case Form::kNoDocument:
        rule.content_type = "text/plain";
        rule.body = text;
        break;
    }
    return rule;
  }

  // The one record of the failed connect, or of the failed query and its reads.
  std::string Failure(const Operation& operation) {
    const std::string text = Endpoints() + operation.settings;
    if (operation.atConnect || dbc_ == SQL_NULL_HDBC || connected_ != text) {
      FreeHandles();
      connected_.clear();
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
      const SQLRETURN rc = SQLDriverConnect(
          dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
      if (operation.atConnect) {
        EXPECT_EQ(rc, SQL_ERROR);
        return Record(SQL_HANDLE_DBC, dbc_);
      }
      if (!SQL_SUCCEEDED(rc)) return "connect failed: " + Record(SQL_HANDLE_DBC, dbc_);
      connected_ = text;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    SQLCHAR query[] = "SELECT n FROM numbers ORDER BY n";
    SQLRETURN rc = SQLExecDirect(stmt, query, SQL_NTS);
    while (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string record = Record(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return record;
  }

  void Check(const Operation& operation, const HostileRow& row);

  static std::string Record(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[8192] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    // What the buffer holds: a longer record is cut there, and is too long all the same.
    return std::string(reinterpret_cast<char*>(message));
  }

  Zyl::testing::ScopedEnvironment environment_;
  TempDir profile_;
  TempDir keys_;
  std::string connected_;
};

// Every byte below 0x20, DEL, ESC and the C1 controls (U+0080..U+009F in UTF-8).
std::string ControlBytesOf(const std::string& text) {
  std::string found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 =
        byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      found += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF] + " ";
    }
  }
  return found;
}

// The hostile answers: each row's text in its form.
std::vector<HostileRow> HostileRows(const std::string& keyId) {
  const std::string signature(64, 'a');
  const std::string longText = std::string(32767 - 19, 'x') + " password=TAILVALUE";
  return {
      {"terminal escapes, BEL, CR/LF, DEL, a C1 control and an echoed Authorization value",
       Form::kOwnDocument,
       "Refused\x1b[2J\x1b]0;owned\x07 here\x7F \xC2\x9B"
       "31m\r\nAuthorization: ZYL4-HMAC-SHA256 "
       "Credential=" +
           keyId +
           "/20260101/us-east-1/quarlo/zyl4_request, SignedHeaders=host;"
           "x-qor-date, Signature=" +
           signature + "\r\nthe header 'ZYL4-HMAC-SHA256 Credential=" + keyId +
           "/20260101/us-east-1/quarlo/zyl4_request, Signature=" + signature + "' is malformed",
       {keyId, signature},
       false},
      {"every secret name form in any case, and what was sent echoed bare",
       Form::kOwnDocument,
       "client_secret=CSVALUE01&Password=PWVALUE01;SAMLResponse=SRVALUE01 PWD={PW;VALUE02} "
       "pwd=PWVALUE03 {\"clientSecret\": \"CSVALUE02\", \"RefreshToken\":\"RTVALUE01\"} "
       "<SessionToken>STVALUE01</SessionToken> the key " +
           keyId + " with the token " + kSessionToken + " is not valid\nX-Api-Token: HDVALUE01",
       {"CSVALUE01", "PWVALUE01", "SRVALUE01", "VALUE02", "PWVALUE03", "CSVALUE02", "RTVALUE01",
        "STVALUE01", "HDVALUE01", keyId, kSessionToken},
       false},
      {"32,767 bytes", Form::kOwnDocument, longText, {"TAILVALUE"}, true},
      {"a message without an error type or code",
       Form::kMessageOnly,
       "Bad\x1b[0m token=TKVALUE01 " + std::string(kSessionToken) + "\r\nnext",
       {"TKVALUE01", kSessionToken},
       false},
      {"a body that is no error document",
       Form::kNoDocument,
       "<html>\x1b[5m" + std::string("Authorization: ZYL4 Credential=") + keyId +
           "/x, Signature=" + signature + "\r\n?X-Qor-Security-Token=" + kSessionToken +
           "&client_secret=CSVALUE03</html>",
       {keyId, signature, kSessionToken, "CSVALUE03"},
       false},
  };
}

// The record of each operation's failure on `row`'s answer holds no control byte and none of the
// row's secrets, stays short, and says where a long text was cut.
void HostileErrorAnswersTest::Check(const Operation& operation, const HostileRow& row) {
  SCOPED_TRACE(std::string(operation.name) + ": " + row.what);
  service_->Faults().Clear();
  service_->Faults().Add(Answer(operation, row.form, row.text));
  const std::string record = Failure(operation);
  ASSERT_EQ(record.rfind("connect failed", 0), std::string::npos) << record;
  EXPECT_FALSE(record.empty());
  EXPECT_EQ(ControlBytesOf(record), "") << record;
  EXPECT_LE(record.size(), kLongestRecord) << record;
  for (const std::string& secret : row.secrets) {
    EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in " << record;
  }
  if (row.cut && !operation.bodyless) {
    EXPECT_NE(record.find("(cut; the endpoint sent 32767 bytes)"), std::string::npos) << record;
  }
}

TEST_F(HostileErrorAnswersTest, EveryOperationSaysWhatCameBackPrintableBoundedAndWithoutSecrets) {
  const auto rows = HostileRows(service_->Options().credentials.access_key_id);
  for (const Operation& operation : Operations()) {
    for (const HostileRow& row : rows) Check(operation, row);
  }
}

// The log at its most talkative holds every answer's headers (the token comes back in one) and
// every failure: it never shows the token, nor a key id.
TEST_F(HostileErrorAnswersTest, TheMostTalkativeLogShowsNoTokenThatCameBack) {
  LogEverything(config_);
  const HostileRow row = HostileRows(service_->Options().credentials.access_key_id)[1];
  ASSERT_NE(row.text.find(kSessionToken), std::string::npos);
  for (const Operation& operation : Operations()) Check(operation, row);
  FreeHandles();
  const std::string log = config_.ReadDriverLogs();
  EXPECT_NE(log.find("x-qorx-echo: sent <redacted>"), std::string::npos);
  EXPECT_EQ(log.find(kSessionToken), std::string::npos);
  EXPECT_EQ(LinesWithKeyIds(log), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarlo::testing
