// The identity-provider routines: bodies, how answers are judged, the page scanners and the one
// rule for sign-in endpoint overrides.

#include "driver/auth/idp_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/auth/sign_in_endpoint_rule.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/zyl_api.h"
#include "driver/auth/sign_in_test_support.h"

namespace {

// Answers every request with one scripted status and body, or a client error.
class ScriptedIdpHttpClient : public Zyl::Http::HttpClient {
 public:
  // An empty clientError, the default, selects the scripted status and body; other text selects
  // the client error, and then status and body go unused.
  ScriptedIdpHttpClient(int status, std::string body, std::string clientError = "")
      : status_(status), body_(std::move(body)), clientError_(std::move(clientError)) {}
  // The request is only attached to the response and is not inspected, and both rate limiters are
  // ignored. Each call builds a new response, so one client can answer repeatedly with an unread
  // body.
  std::shared_ptr<Zyl::Http::HttpResponse> MakeRequest(
      const std::shared_ptr<Zyl::Http::HttpRequest>& request, Zyl::Utils::RateLimiter*,
      Zyl::Utils::RateLimiter*) override {
    auto response = std::make_shared<Zyl::Http::Standard::StandardHttpResponse>(request);
    // Returning early leaves the response without a status or body, so the -1 of the
    // connection-failure row is never cast to a response code.
    if (!clientError_.empty()) {
      response->SetClientErrorType(Zyl::Client::CoreErrors::NETWORK_CONNECTION);
      response->SetClientErrorMessage(clientError_);
      return response;
    }
    response->SetResponseCode(static_cast<Zyl::Http::HttpResponseCode>(status_));
    response->GetResponseBody() << body_;
    return response;
  }

 private:
  int status_;
  std::string body_;
  std::string clientError_;
};

// Keeps the SDK started for the length of each test that builds HTTP requests and responses. The
// form, scanner and endpoint-rule tests use plain TEST and run without it.
class IdpRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override { Zyl::InitAPI(sdkOptions); }
  void TearDown() override { Zyl::ShutdownAPI(sdkOptions); }
  // One object serves both calls, so shutdown gets the same options as startup.
  Zyl::StartupOptions sdkOptions;
};

// Each row is sent through SendHttpRequest and ends in one of three ways: the response comes back
// (200, 202), a SqlException reports refused credentials (401, 403), or a std::runtime_error
// reports other failures (302, 500, a client error). A redirect therefore counts as a failure
// here, and a client error's own message is passed on unchanged.
TEST_F(IdpRoutinesTest, SendHttpRequestJudgesTheAnswerByStatus) {
  const struct {
    int status;
    const char* clientError;
    const char* failure;  // empty: the response comes back
    // Tells which exception type a failing row must throw; it has no effect on rows that return a
    // response.
    bool sqlException;
  } cases[] = {
      {200, "", "", false},
      {202, "", "", false},
      {302, "", "Request failed. Please check connection settings.", false},
      {500, "", "Request failed. Please check connection settings.", false},
      {401, "", "Could not authenticate the user", true},
      {403, "", "Could not authenticate the user", true},
      {-1, "curlCode: 7, Couldn't connect to server", "curlCode: 7, Couldn't connect to server",
       false},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<ScriptedIdpHttpClient>(c.status, "the body", c.clientError);
    const auto request =
        CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_POST, "https://idp.example/login",
                             {{"Content-Type", "application/json"}}, "{\"a\":1}");
    // The header was given as "Content-Type" but is looked up in lower case, so this also pins
    // that the request stores header names lowercased.
    EXPECT_EQ(request->GetHeaders().at("content-type"), "application/json");
    try {
      const auto response = SendHttpRequest(client, request);
      // Reached only when nothing was thrown, so a row that expects a failure is caught here by
      // its non-empty text.
      EXPECT_STREQ(c.failure, "") << c.status;
      EXPECT_EQ(ReadResponseBody(*response).get(), "the body");
    } catch (const SqlException& error) {
      // Handlers are tried in order, so this one must stay ahead of the std::runtime_error handler
      // to keep the two kinds of failure apart.
      EXPECT_TRUE(c.sqlException) << c.status;
      EXPECT_EQ(error.GetSqlState(), "HY000");
      EXPECT_STREQ(error.what(), c.failure);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(c.sqlException) << c.status;
      EXPECT_STREQ(error.what(), c.failure);
    }
  }
  // Only POST carries a body.
  EXPECT_FALSE(CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_GET, "https://idp.example/", {},
                                    "ignored")
                   ->GetContentBody());
}

TEST_F(IdpRoutinesTest, JsonBodiesAreReadAndWritten) {
  // The responses are taken straight from the scripted clients, bypassing SendHttpRequest, so only
  // the body parsing is under test.
  ScriptedIdpHttpClient json(200, "{\"sessionToken\":\"t\"}");
  ScriptedIdpHttpClient html(200, "<html>");
  const auto request =
      CreateIdpHttpRequest(Zyl::Http::HttpMethod::HTTP_GET, "https://idp.example/", {}, "");
  EXPECT_EQ(GetResponseBodyAsJsonOrThrow(*json.MakeRequest(request, nullptr, nullptr))
                .View()
                .GetString("sessionToken"),
            "t");
  try {
    // Status 200 does not help a body that is not JSON: parsing must end in a SqlException, and
    // any other exception type would escape this try block and fail the test.
    GetResponseBodyAsJsonOrThrow(*html.MakeRequest(request, nullptr, nullptr));
    ADD_FAILURE() << "html parsed as JSON";
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
  }
}

TEST(IdpFormBodies, AreUrlEncodedWithSpacesAsPlus) {
  EXPECT_EQ(CreateRequestBody({{"grant_type", "password"}}), "grant_type=password");
  // The space becomes "+", so a literal plus has to become %2B to stay distinct; "&" and "="
  // become %26 and %3D because they separate pairs and names, while "~" passes unchanged.
  EXPECT_EQ(CreateRequestBody({{"u", "a b+c&d=e~"}}), "u=a+b%2Bc%26d%3De~");
  EXPECT_EQ(CreateRequestBody({}), "");
  // The order of the pairs is not part of the contract, so both orders are accepted.
  const auto two = CreateRequestBody({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(two == "a=1&b=2" || two == "b=2&a=1") << two;
  // A password starts the form: none of it stays in the string object once the body is wiped.
  const auto trace = quarlo::testing::TraceWipedBody([] {
    return CreateRequestBody({{"password", "pw-9876543210-long"}});
  });
  // Checking the full text first shows that the trace saw the real form, so the empty remainder
  // below cannot come from an empty body.
  EXPECT_EQ(trace.text, "password=pw-9876543210-long");
  EXPECT_EQ(trace.leftInObject, "");
}

TEST(IdpPageScanners, FindWhatTheirPatternsMeanOnTheLineTheyMean) {
  const struct {
    const char* page;
    const char* value;  // nullptr: no match
  } saml[] = {
      {"<input type=\"hidden\" name=\"SAMLResponse\" value=\"PHNhbWw+\"/>", "PHNhbWw+"},
      // The value attribute on the next line is not found.
      {"<input name=\"SAMLResponse\"\n value=\"PHNhbWw+\"/>", nullptr},
      // The lazy run needs a character: the first value=" right after the word is skipped.
      {"SAMLResponsevalue=\"x\" value=\"y\"", "y"},
      // An empty value does not match; the next one on the line does.
      {"SAMLResponse value=\"\" value=\"z\"", "z"},
      // A value may run over line ends up to its quote.
      {"SAMLResponse value=\"ab\ncd\"", "ab\ncd"},
      {"SAMLResponse value=\"open", nullptr},
      {"no response here", nullptr},
      {"SAMLResponse\nSAMLResponse value=\"second\"", "second"},
  };
  for (const auto& c : saml) {
    const auto found = ScanSamlResponseValue(c.page);
    if (c.value == nullptr) {
      EXPECT_FALSE(found) << c.page;
    } else {
      EXPECT_EQ(found.value_or("<none>"), c.value) << c.page;
    }
  }
  // The same extractor serves both patterns, and it returns the captured value rather than the
  // whole match.
  EXPECT_EQ(ExtractByPattern("<form action=\"/adfs/ls\">", FORM_ACTION_PATTERN), "/adfs/ls");
  // The action must start with a slash and have something after it: an absolute URL and a bare "/"
  // both give no match.
  EXPECT_FALSE(ScanFormAction("<form action=\"https://x/\">"));
  EXPECT_FALSE(ScanFormAction("<form action=\"/\">"));
  try {
    // Where the Scan functions return an empty optional, ExtractByPattern throws when nothing
    // matches.
    ExtractByPattern("<html/>", SAML_RESPONSE_PATTERN);
    ADD_FAILURE() << "matched";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Assertion not found in HTML response.");
  }

  const auto tags = GetInputTags(
      "<form><input name=\"user\" value=\"u\"/><p>x</p><input name=\"pass\" type=\"password\">"
      "<input unterminated");
  // Two, not three: the last input never reaches its ">" and is dropped. ASSERT stops the test
  // here, since the indexing below needs both elements.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], "<input name=\"user\" value=\"u\"/>");
  EXPECT_EQ(tags[1], "<input name=\"pass\" type=\"password\">");

  EXPECT_EQ(GetHtmlAttributeValue("<input name = \"user\" value=\"u\">", "name"), "user");
  // An empty value and a missing attribute both give "", so a caller cannot tell them apart from
  // the result.
  EXPECT_EQ(GetHtmlAttributeValue("<input name=\t\"\">", "name"), "");
  EXPECT_EQ(GetHtmlAttributeValue("<input value=\"u\">", "name"), "");
  // "." stops at a line end: a value broken over lines is not taken.
  EXPECT_EQ(GetHtmlAttributeValue("<input name=\"a\nb\" name=\"c\">", "name"), "c");
  // The name is text, not a pattern.
  EXPECT_EQ(GetHtmlAttributeValue("<input n.me=\"x\" name=\"y\">", "n.me"), "x");
}

TEST(IdpPageScanners, ScanALargePageWithALargeValueOnOneLine) {
  const std::string value(200 * 1024, 'Q');
  std::string page(800 * 1024, ' ');
  page += "<input type=\"hidden\" name=\"SAMLResponse\" value=\"" + value + "\"/>";
  // Pads the page to exactly 1 MiB. The 800 KiB of spaces plus the 200 KiB value leave about 24
  // KiB, so the unsigned subtraction does not wrap; larger sizes above would break that.
  page += std::string(1024 * 1024 - page.size(), '\n');
  EXPECT_EQ(ExtractByPattern(page, SAML_RESPONSE_PATTERN), value);
  const auto tags = GetInputTags(page);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(GetHtmlAttributeValue(tags[0], "value"), value);
  // Many words on one line with no value stay linear.
  const std::string words(200000 / 12 * 12, 'x');
  std::string noisy;
  // 20000 copies of a 12-letter word give 240000 characters, followed by 199992 of "x", all
  // without a line end. Rescanning to the end of the line from each word would make the cost
  // quadratic.
  for (size_t i = 0; i < 20000; ++i) noisy += "SAMLResponse";
  EXPECT_FALSE(ScanSamlResponseValue(noisy + words));
}

TEST(SignInEndpointRule, HttpOverridesAreTakenOnlyForLoopbackHosts) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://sts.example.com", true},     {"sts.example.com", true},
      {"http://127.0.0.1:8080", true},       {"HTTP://localhost/path", true},
      {"http://127.2.3.4", true},            {"http://[::1]:99/", true},
      {"http://user@127.0.0.1:1", true},     {"http://sts.example.com", false},
      {"http://127.0.0.1.evil.example", false}, {"http://10.0.0.1:80", false},
      {"http://evil.example/@127.0.0.1", false}, {"Http://LOCALHOST.example", false},
  };
  for (const auto& c : cases) {
    try {
      CheckSignInEndpointOverride("StsEndpointOverride", c.url);
      EXPECT_TRUE(c.allowed) << c.url;
    } catch (const SqlException& error) {
      EXPECT_FALSE(c.allowed) << c.url;
      EXPECT_EQ(error.GetSqlState(), "HY000");
      // The message must name the setting, so the user can see which override was refused.
      EXPECT_NE(std::string(error.what()).find("StsEndpointOverride"), std::string::npos);
    }
  }

  ConnectionSettings settings;
  Zyl::Client::ClientConfiguration untouched(true, "legacy", true);
  // With no override set, the configuration's endpoint stays empty.
  InitializeStsEndpoint(settings, untouched);
  EXPECT_EQ(untouched.endpointOverride, "");
  settings.Set("StsEndpointOverride", "https://sts.internal.example");
  // Set accepts this plain-http value; it is refused only when InitializeWyzEndpoint reads it.
  settings.Set("KalvoraEndpointOverride", "http://data-lake.example");
  Zyl::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeStsEndpoint(settings, configuration);
  EXPECT_EQ(configuration.endpointOverride, "https://sts.internal.example");
  EXPECT_THROW(InitializeWyzEndpoint(settings, configuration), SqlException);
  // The refused override leaves the earlier endpoint in place, so the check has to come before the
  // assignment.
  EXPECT_EQ(configuration.endpointOverride, "https://sts.internal.example");
}

}  // namespace
