/*
 * Checks the way from connection settings to the query client's configuration, from there to the
 * streaming client's, and what a failed call turns into: an SQLSTATE, a message and a hint at the
 * setting behind it. BuildQuarloClientConfiguration comes first, since AdjustStreamConfig takes
 * its result and changes what differs for streaming, and StreamingEndpointOf then describes the
 * outcome for failure messages. Most tests are tables of settings and expected texts, so the
 * wording of messages is part of what they hold fixed.
 */
#include "driver/service/db_client.h"
#include "driver/service/service_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/connection_settings.h"
#include "driver/odbc_handles/handle_test_support.h"
#include "driver/service/sdk_query_service_calls.h"
#include "driver/sql_exception.h"
#include "sdk/clients/quarlo/quarlo_errors.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/utils/outcome.h"

namespace {

using Zyl::Client::ClientConfiguration;

// The empty SettingsMap brings no defaults, so a setting missing from the text is empty. The tests
// below use this to reach the fallbacks inside the functions themselves.
ConnectionSettings SettingsOf(const std::string& text) {
  return ConnectionSettings(CreateAttrFromString(text), SettingsMap());
}

using QuarloClientConfiguration = LoggedTest;

TEST_F(QuarloClientConfiguration, DefaultsComeFromTheBuiltInSettings) {
  // This constructor, unlike SettingsOf, fills in the built-in settings, so the values below are
  // those of a connection string that names only its region.
  ConnectionSettings settings(std::string("ZylRegion=us-west-2"));  // with the defaults
  const ClientConfiguration config = BuildQuarloClientConfiguration(settings);
  EXPECT_EQ(config.region, "us-west-2");
  EXPECT_EQ(config.connectTimeoutMs, 0u);
  EXPECT_EQ(config.requestTimeoutMs, 10000u);
  EXPECT_EQ(config.maxConnections, 25u);
  EXPECT_EQ(config.endpointOverride, "");
  EXPECT_TRUE(config.verifySSL);
  EXPECT_EQ(config.proxyHost, "");
  // With a start position of 0, rfind can match only at the front, so this checks the beginning of
  // the text and leaves the version open.
  EXPECT_EQ(config.userAgent.rfind("driver-name: VeltroQuarloODBC-", 0), 0u);
  EXPECT_TRUE(
      Logged("BuildQuarloClientConfiguration: connectTimeoutMs 0 requestTimeoutMs 10000\n"));
}

TEST(QuarloClientConfigurationSettings, TimeOutsOverrideAndProxyAreTakenFromTheSettings) {
  const ClientConfiguration config = BuildQuarloClientConfiguration(SettingsOf(
      "ZylRegion=r;ConnectionTimeout=1500;RequestTimeout=250;EndpointOverride=http://127.0.0.1:9;"
      "UseProxy=1;ProxyHost=proxy.test;VerifySSL=0"));
  EXPECT_EQ(config.connectTimeoutMs, 1500u);
  EXPECT_EQ(config.requestTimeoutMs, 250u);
  EXPECT_EQ(config.endpointOverride, "http://127.0.0.1:9");
  EXPECT_EQ(config.proxyHost, "proxy.test");
  EXPECT_FALSE(config.verifySSL);
  // Empty time-outs take the built-in values.
  const ClientConfiguration empty = BuildQuarloClientConfiguration(SettingsOf("ZylRegion=r"));
  // SettingsOf added no defaults, so these values come from the fallback inside
  // BuildQuarloClientConfiguration and must agree with the built-in settings checked above.
  EXPECT_EQ(empty.connectTimeoutMs, 0u);
  EXPECT_EQ(empty.requestTimeoutMs, 10000u);

  // In a 32-bit unsigned field -1 would become 4294967295 ms, about 49 days. The message names the
  // setting, the range and the refused text, so the user can find it in the connection string.
  try {
    BuildQuarloClientConfiguration(SettingsOf("ZylRegion=r;RequestTimeout=-1"));
    ADD_FAILURE() << "a negative time-out would wait for weeks";
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
    EXPECT_STREQ(error.what(),
                 "The setting RequestTimeout must be a number of milliseconds from 0 to "
                 "2147483647, not \"-1\".");
  }
  // As with ProxyPort, text that is no number comes out as std::invalid_argument.
  EXPECT_THROW(BuildQuarloClientConfiguration(SettingsOf("ZylRegion=r;ConnectionTimeout=soon")),
               std::invalid_argument);
}

TEST(StreamingEndpoint, DerivedFromTheOverridesOrTheRegion) {
  const struct {
    const char* settings;
    const char* streaming;
  } cases[] = {
      {"StreamingEndpointOverride=stream.test:9443;EndpointOverride=query.test",
       "stream.test:9443"},
      {"StreamingEndpointOverride=http://127.0.0.1:8001;EndpointOverride=http://127.0.0.1:8001",
       "http://127.0.0.1:8001"},
      {"EndpointOverride=query.test:8443", "query.test:444"},
      {"EndpointOverride=query.test", "query.test:444"},
      {"EndpointOverride=https://query.test:8443/base", "https://query.test:444"},
      {"EndpointOverride=http://[::1]:8443", "http://[::1]:444"},
      {"", "quarlo.eu-west-1.zylapis.com:444"},
      // The rule set resolves FIPS and dual-stack endpoints and refuses an override beside them.
      {"ZylRegion=fips-us-east-1", ""},
      {"ZylRegion=us-east-1-fips;EndpointOverride=query.test", ""},
      {"ZylRegion=fips-us-east-1;StreamingEndpointOverride=stream.test", "stream.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string text = c.settings;
    // Rows that start with ZylRegion choose their own region and all others get eu-west-1 in
    // front. For the empty row find returns npos, not 0, so it gets the region too.
    const ConnectionSettings settings =
        SettingsOf(text.find("ZylRegion") == 0 ? text : "ZylRegion=eu-west-1;" + text);
    const ClientConfiguration query = BuildQuarloClientConfiguration(settings);
    const ClientConfiguration stream = AdjustStreamConfig(settings, query);
    EXPECT_EQ(stream.endpointOverride, c.streaming);
    // The query configuration must come out of AdjustStreamConfig unchanged: it still holds
    // EndpointOverride as written, while the streaming one has its own address.
    EXPECT_EQ(query.endpointOverride, settings.GetValue("EndpointOverride"));
    EXPECT_EQ(stream.userAgent, query.userAgent);
    EXPECT_EQ(stream.requestTimeoutMs, query.requestTimeoutMs);
  }
  // The flag is set by hand on the configuration, as AdjustStreamConfig reads it from there and
  // not from the settings. Without it, EndpointOverride=q would give "q:444".
  ClientConfiguration dual_stack(true, "legacy", true);
  dual_stack.useDualStack = true;
  EXPECT_EQ(
      AdjustStreamConfig(SettingsOf("ZylRegion=r;EndpointOverride=q"), dual_stack).endpointOverride,
      "");
}

// A streaming endpoint of its own has not answered when the query endpoint has, so it keeps its
// own first-contact rule; the same endpoint shares the query client's.
TEST(StreamingEndpoint, HasItsOwnFirstContactRuleUnlessItIsTheQueryEndpoint) {
  // In the first row the streaming endpoint is derived with port 444, so it is not the query
  // endpoint at port 8001 although the host is the same. Only the last row, which writes the same
  // address twice, shares the rule.
  const struct {
    const char* settings;
    bool shared;
  } cases[] = {
      {"ZylRegion=r;EndpointOverride=http://127.0.0.1:8001", false},
      {"ZylRegion=r;EndpointOverride=query.test;StreamingEndpointOverride=stream.test", false},
      {"ZylRegion=r", false},
      {"ZylRegion=r;EndpointOverride=http://127.0.0.1:8001;"
       "StreamingEndpointOverride=http://127.0.0.1:8001",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const ConnectionSettings settings = SettingsOf(c.settings);
    const ClientConfiguration query = BuildQuarloClientConfiguration(settings);
    const ClientConfiguration stream = AdjustStreamConfig(settings, query);
    // ASSERT, not EXPECT: the pointer is followed below, and a null one would end the whole test
    // program.
    ASSERT_NE(stream.retryStrategy, nullptr);
    // This compares the pointers. One shared object means that an answer seen by one client counts
    // for the other, so two different endpoints must have two objects.
    EXPECT_EQ(stream.retryStrategy == query.retryStrategy, c.shared);
    // Shared or not, the streaming client must use the same kind of strategy as the query client.
    EXPECT_STREQ(stream.retryStrategy->GetStrategyName(), query.retryStrategy->GetStrategyName());
  }
}

TEST(StreamingEndpoint, FailureToReachItNamesTheAddressAndWhatSetsIt) {
  const std::string refused = "curlCode: 7, Couldn't connect to server";
  // Added only when the address was derived. An endpoint the user wrote in
  // StreamingEndpointOverride is named without advice, since the setting it would point to is
  // already in use.
  const std::string advice =
      "; that streaming endpoint was derived from EndpointOverride (EndpointOverride's host with "
      "port 444): set StreamingEndpointOverride to the service's streaming endpoint";
  const struct {
    const char* settings;
    std::string message;
    std::string expected;
  } cases[] = {
      {"EndpointOverride=http://127.0.0.1:8001", refused,
       refused + " while connecting to the streaming endpoint http://127.0.0.1:444" + advice},
      {"EndpointOverride=query.test:8443", refused,
       refused + " while connecting to the streaming endpoint https://query.test:444" + advice},
      {"", refused,
       refused + " while connecting to the streaming endpoint "
                 "https://quarlo.eu-west-1.zylapis.com:444; that streaming endpoint was derived "
                 "from ZylRegion (the region's service host with port 444): set "
                 "StreamingEndpointOverride to the service's streaming endpoint"},
      {"EndpointOverride=query.test;StreamingEndpointOverride=http://127.0.0.1:9", refused,
       refused + " while connecting to the streaming endpoint http://127.0.0.1:9"},
      // The transfer's text names the address already: it is said to be the streaming endpoint.
      {"EndpointOverride=query.test",
       "curlCode: 35, SSL connect error while connecting to https://query.test:444: the endpoint "
       "does not speak TLS; write http:// in front of a plain endpoint",
       "curlCode: 35, SSL connect error while connecting to the streaming endpoint "
       "https://query.test:444: the endpoint does not speak TLS; write http:// in front of a "
       "plain endpoint" +
           advice},
      {"",
       "curlCode: 6, Couldn't resolve host name while resolving the name of "
       "https://quarlo.eu-west-1.zylapis.com:444",
       "curlCode: 6, Couldn't resolve host name while resolving the name of the streaming "
       "endpoint https://quarlo.eu-west-1.zylapis.com:444; that streaming endpoint was derived "
       "from ZylRegion (the region's service host with port 444): set StreamingEndpointOverride "
       "to the service's streaming endpoint"},
      // The rule set resolves FIPS endpoints: no address to name.
      {"ZylRegion=fips-us-east-1", refused, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string text = c.settings;
    const ConnectionSettings settings =
        SettingsOf(text.find("ZylRegion") == 0 ? text : "ZylRegion=eu-west-1;" + text);
    // Built from the adjusted configuration, so the address in the message is the one the
    // streaming client is given, not one worked out a second time.
    const StreamingEndpoint endpoint = StreamingEndpointOf(
        settings, AdjustStreamConfig(settings, BuildQuarloClientConfiguration(settings)));
    EXPECT_EQ(StreamingEndpointFailureMessage(c.message, endpoint), c.expected);
  }
}

TEST(RowsToFetchPerBlock, IsClampedToOneThousandAndWrittenBack) {
  // There is a lower bound too: 0 and -5 become 1, so a fetch never asks for no rows. 1000 and
  // 1001 stand on both sides of the upper bound.
  const struct {
    const char* value;
    const char* stored;
  } cases[] = {{"10000", "1000"}, {"0", "1"},       {"-5", "1"},
               {"500", "500"},    {"1000", "1000"}, {"1001", "1000"}};
  for (const auto& c : cases) {
    ConnectionSettings settings;
    settings.Set("RowsToFetchPerBlock", c.value);
    // The result goes back into the settings as text, so whoever reads RowsToFetchPerBlock
    // afterwards sees the clamped number and not the one the user wrote.
    ClampRowsToFetchPerBlock(settings);
    EXPECT_EQ(settings.GetValue("RowsToFetchPerBlock"), c.stored) << c.value;
  }
}

TEST(ServiceFailures, BecomeOneSqlExceptionWithTheServicesNameTypeAndMessage) {
  using Outcome = Zyl::Utils::Outcome<int, Zyl::Quarlo::QuarloError>;
  // An Outcome built from an error counts as failed, which is what makes ThrowOnFailureResponse
  // throw.
  const Outcome failed(Zyl::Quarlo::QuarloError(Zyl::Quarlo::QuarloErrors::INVALID_REQUEST,
                                                "InvalidRequestException", "WorkGroup is not found",
                                                false));
  try {
    // The SQLSTATE is the caller's choice and comes back unchanged in the exception. The
    // operation's name is not part of the message.
    ThrowOnFailureResponse(failed, "28000", "GetWorkGroup");
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "28000");
    EXPECT_STREQ(error.what(),
                 "[VeltroQuarlo][QuarloClientError]: ExceptionName: InvalidRequestException, "
                 "ErrorType: 130, ExceptionMessage: WorkGroup is not found");
  }
}

// Applications and pools read the class: 08 "try again", 28 "ask for other credentials".
TEST(ServiceFailures, TheConnectionCheckIs08001OnlyWhenTheServiceNeverAnswered) {
  using Zyl::Client::CoreErrors;
  using Zyl::Http::HttpResponseCode;
  // The exception name is left empty and the status is set afterwards, so the rows differ only in
  // error type, message and status.
  const auto error = [](CoreErrors type, const char* message, HttpResponseCode status) {
    Zyl::Quarlo::QuarloError failed(Zyl::Client::CoreError(type, "", message, true));
    failed.SetResponseCode(status);
    return failed;
  };
  const HttpResponseCode none = HttpResponseCode::REQUEST_NOT_MADE;
  // 08001 needs two things: no HTTP status, and an error type that speaks of the network or of a
  // host name refused before sending. The short body with status OK is a NETWORK_CONNECTION error
  // and still gives 28000, because the service did answer. The signing failure has no status and
  // gives 28000 as well, because of its type.
  const struct {
    Zyl::Quarlo::QuarloError error;
    const char* sqlstate;
  } cases[] = {
      {error(CoreErrors::NETWORK_CONNECTION, "curlCode: 7, Couldn't connect to server", none),
       "08001"},
      {error(CoreErrors::NETWORK_CONNECTION, "curlCode: 6, Couldn't resolve host name", none),
       "08001"},
      {error(CoreErrors::NETWORK_CONNECTION,
             "curlCode: 56, Failure when receiving data from the peer", none),
       "08001"},
      {error(CoreErrors::NETWORK_CONNECTION, "curlCode: 28, Timeout was reached", none), "08001"},
      {error(CoreErrors::NETWORK_CONNECTION, "curlCode: 35, SSL connect error", none), "08001"},
      {error(CoreErrors::NETWORK_CONNECTION,
             "curlCode: 60, SSL peer certificate or SSH remote key was not OK", none),
       "08001"},
      // The client refused the host name before sending.
      {error(CoreErrors::VALIDATION, "Invalid DNS Label found in URI host", none), "08001"},
      // An answer came, whatever it says.
      {error(CoreErrors::NETWORK_CONNECTION,
             "Response body length doesn't match the content-length header.", HttpResponseCode::OK),
       "28000"},
      {error(CoreErrors::ACCESS_DENIED, "denied", HttpResponseCode::FORBIDDEN), "28000"},
      {error(CoreErrors::UNRECOGNIZED_CLIENT, "no such key", HttpResponseCode::FORBIDDEN), "28000"},
      {error(CoreErrors::SERVICE_UNAVAILABLE, "", HttpResponseCode::SERVICE_UNAVAILABLE), "28000"},
      {error(CoreErrors::INTERNAL_FAILURE, "", HttpResponseCode::INTERNAL_SERVER_ERROR), "28000"},
      // Never sent, but not for want of a network.
      {error(CoreErrors::CLIENT_SIGNING_FAILURE, "SDK failed to sign the request", none), "28000"},
  };
  for (const auto& c : cases) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(ConnectionCheckSqlState(c.error), c.sqlstate) << c.error.GetMessage();
  }
}

// What a failed connection check adds names the setting behind it: the key and region the
// service's sign-in answers refer to, and the limit that ended a transfer libcurl timed out
// (RequestTimeout is the silence allowed before an answer, ConnectionTimeout the connect's own).
TEST(ConnectionCheckHint, NamesTheSettingTheFailureCameFrom) {
  // Both texts carry curl code 28, so the code alone cannot tell which limit ended the transfer.
  // The words "while waiting" or "while connecting" after it decide.
  const std::string waiting =
      "curlCode: 28, Timeout was reached while waiting for an answer from http://127.0.0.1:9";
  const std::string connecting =
      "curlCode: 28, Timeout was reached while connecting to http://127.0.0.1:9";
  // A connect that timed out is put down to ConnectionTimeout when that is set (1500 ms),
  // otherwise to RequestTimeout (700 ms). For the sign-in errors the hint names UID, SessionToken
  // or PWD only if the settings hold them and AuthenticationType names no sign-in such as Okta, in
  // either letter case. InvalidSignatureException has two causes, told apart by the message: a
  // wrong secret points to PWD, a wrong scope to ZylRegion.
  const struct {
    const char* name;
    std::string settings;
    const char* exception;
    std::string message;
    const char* named;  // in the hint; nullptr: no hint
  } cases[] = {
      {"silent port, default request time-out", "ZylRegion=us-east-1;", "", waiting,
       "RequestTimeout (10000 ms, the default)"},
      {"silent port, request time-out set", "ZylRegion=us-east-1;RequestTimeout=2500;", "", waiting,
       "RequestTimeout (2500 ms)"},
      {"connect ended by the connect time-out", "ZylRegion=us-east-1;ConnectionTimeout=1500;", "",
       connecting, "ConnectionTimeout (1500 ms)"},
      {"connect ended by the request time-out", "ZylRegion=us-east-1;RequestTimeout=700;", "",
       connecting, "RequestTimeout (700 ms)"},
      {"unknown key from UID", "ZylRegion=us-east-1;UID=AKIDUNKNOWN;", "UnrecognizedClientException",
       "The security token included in the request is invalid.", "set in UID"},
      {"unknown key and token", "ZylRegion=us-east-1;UID=AKIDUNKNOWN;SessionToken=t;",
       "UnrecognizedClientException", "The security token included in the request is invalid.",
       "UID and SessionToken"},
      {"unknown key from another provider", "ZylRegion=us-east-1;", "UnrecognizedClientException",
       "The security token included in the request is invalid.", nullptr},
      {"a secret that is not the key's", "ZylRegion=us-east-1;UID=AKIDKNOWN;PWD=not-its-secret;",
       "InvalidSignatureException",
       "The request signature we calculated does not match the signature you provided. Check "
       "your secret access key and signing method.",
       "; the secret access key is the one set in PWD"},
      // A sign-in's UID and PWD are the identity provider's user and password, not the keys.
      {"unknown key from a sign-in", "ZylRegion=us-east-1;AuthenticationType=Okta;UID=user;",
       "UnrecognizedClientException", "The security token included in the request is invalid.",
       nullptr},
      {"a secret that is not the key's, from a sign-in",
       "ZylRegion=us-east-1;AuthenticationType=okta;UID=user;PWD=password;",
       "InvalidSignatureException",
       "The request signature we calculated does not match the signature you provided. Check "
       "your secret access key and signing method.",
       nullptr},
      {"region not signed in", "ZylRegion=eu-west-1;", "InvalidSignatureException",
       "Credential should be scoped to a valid region, not 'eu-west-1'.",
       "ZylRegion (\"eu-west-1\")"},
      {"a refused connection", "ZylRegion=us-east-1;", "",
       "curlCode: 7, Couldn't connect to server while connecting to http://127.0.0.1:9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = ConnectionCheckHint(SettingsOf(c.settings), c.exception, c.message);
    // A row without a name must give no hint at all, since naming the wrong setting would mislead
    // the user. The other rows look only for the part that names the setting, so the rest of the
    // sentence may change.
    if (c.named == nullptr) {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_NE(hint.find(c.named), std::string::npos) << hint;
    }
  }
  // The rows above look for one text each. A silent port must also bring up the ODBC attribute for
  // the login time-out, which an application sets in its code and not in the connection string, so
  // it is checked here on its own.
  const std::string silent =
      ConnectionCheckHint(SettingsOf("ZylRegion=us-east-1;"), "", waiting);
  EXPECT_NE(silent.find("SQL_ATTR_LOGIN_TIMEOUT"), std::string::npos) << silent;
}

}  // namespace
