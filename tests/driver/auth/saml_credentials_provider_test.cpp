// The SAML exchange against the local test service's token-service module: which role of an
// assertion is chosen, the request the module sees, failures, and when the kept credentials are
// renewed. Also the External Credentials provider, whose program prints the assertion.

#include "driver/auth/saml_credentials_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/auth/auth.h"
#include "driver/auth/external_credentials_provider.h"
#include "driver/auth/sign_in_test_support.h"
#include "driver/dsn_entries.h"
#include "driver/sql_exception.h"
#include "local_service.h"
#include "platform/clock.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/zyl_api.h"

namespace {

// Runs the SAML sign-in against a local service and reads back from its request log what was
// really sent. SamlResponseWithRoles builds an encoded assertion, ScriptedSamlProvider hands it to
// the shared exchange code, and the fixture's Settings point that code at the service.
// SamlExchangesSeen turns the logged forms into fields for the checks. The log grows for the
// length of a test, so the tests look at its last entry or compare counts. The renewal checks
// replace the wall clock, and the final suite calls one provider from several threads.
constexpr char kSamlIdpPrincipal[] = "nuv:qor:saml-provider/local-idp";
// SetUp registers this role with the service as refused, so an assertion granting it is well
// formed and still fails at the exchange.
constexpr char kSamlRefusedRole[] = "nuv:qor:role/closed";

// A SAML response granting `values` under the attribute `name`, elements prefixed by `prefix`.
std::string SamlResponseWithRoles(const std::vector<std::string>& values,
                                  const std::string& name = SAML_ROLE_ATTRIBUTE,
                                  const std::string& prefix = "saml2:") {
  // The first attribute, "urn:other", is a decoy: its value must not be taken for a role, so the
  // provider has to select by attribute name. An empty prefix yields plain tags such as
  // <Assertion>, which must be read just as well.
  std::string xml =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"><" + prefix + "Assertion><" + prefix +
      "AttributeStatement><" + prefix + "Attribute Name=\"urn:other\"><" + prefix +
      "AttributeValue>ignored</" + prefix + "AttributeValue></" + prefix + "Attribute><" + prefix +
      "Attribute Name=\"" + name + "\">";
  for (const std::string& value : values) {
    xml += "<" + prefix + "AttributeValue>" + value + "</" + prefix + "AttributeValue>";
  }
  xml += "</" + prefix + "Attribute></" + prefix + "AttributeStatement></" + prefix +
         "Assertion></samlp:Response>";
  // Providers receive the assertion in Base64, as an identity provider posts it; the XML itself is
  // not what GetSamlAssertion returns.
  return EncodeBase64String(xml);
}

// Builds the usual pair of role and principal joined by a comma: "nuv:qor:role/a" becomes
// "nuv:qor:role/a,nuv:qor:saml-provider/local-idp".
std::string SamlRoleValue(const std::string& role) { return role + "," + kSamlIdpPrincipal; }

// Replaces just the source of the assertion, so role choice, exchange and renewal under test are
// those of SamlCredentialsProvider. The callback runs again at each request for an assertion, and
// the tests' lambdas capture by reference, so what they capture must outlive the provider.
class ScriptedSamlProvider : public SamlCredentialsProvider {
 public:
  ScriptedSamlProvider(const ConnectionSettings& settings, std::function<std::string()> assertion)
      : SamlCredentialsProvider(settings), assertion_(std::move(assertion)) {}
  // Accepts any settings, because the assertion comes from the callback and needs no connection
  // parameters.
  void ValidateConnectionParameters(const ConnectionSettings&) const override {}
  // Atomic because the threaded test reaches this provider from four threads.
  std::atomic<int> assertionsAsked{0};

 protected:
  std::string GetSamlAssertion() override {
    // Counted before the callback runs, so an attempt that goes on to fail is counted as well.
    ++assertionsAsked;
    return assertion_();
  }

 private:
  std::function<std::string()> assertion_;
};

class SamlExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::InitAPI(sdkOptions);
    quarlo_local::LocalServiceOptions options;
    // Must be set before the service is built, which takes the options in its constructor.
    options.token_service.refused_roles = {kSamlRefusedRole};
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    // Shutdown takes the same options object that InitAPI was given, which is why it is a member
    // and not a local of SetUp.
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  ConnectionSettings Settings(const std::map<std::string, std::string>& extra = {}) const {
    ConnectionSettings settings;
    settings.Set("ZylRegion", "us-east-1");
    settings.Set("StsEndpointOverride", service->BaseUrl());
    // Applied last, so a test can replace the region or endpoint set above.
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }

  // The fields of every AssumeRoleWithSAML form the module received, in order.
  std::vector<std::map<std::string, std::string>> SamlExchangesSeen() {
    std::vector<std::map<std::string, std::string>> seen;
    for (const auto& entry : service->Requests().Entries()) {
      // The log holds the service's other operations too; exchanges with the permission service
      // carry another name and are not counted here.
      if (entry.operation != "AssumeRoleWithSAML") continue;
      std::map<std::string, std::string> fields;
      // Splitting comes before decoding, so an encoded '&' or '=' inside a value cannot break a
      // pair apart.
      for (const std::string& pair : Zyl::Utils::StringUtils::Split(entry.body, '&')) {
        const size_t equals = pair.find('=');
        // Cuts at the first '='. For a pair without one, find gives npos and npos + 1 wraps to 0,
        // so the whole text becomes both key and value.
        fields[pair.substr(0, equals)] =
            Zyl::Utils::StringUtils::URLDecode(pair.substr(equals + 1));
      }
      seen.push_back(fields);
    }
    return seen;
  }

  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> service;
};

TEST_F(SamlExchangeTest, TheRoleComesFromTheRoleAttributeInEitherOrder) {
  const struct {
    std::string assertion;
    const char* role;  // nullptr: "No role found in SAML assertion"
    const char* preferred;
  } cases[] = {
      {SamlResponseWithRoles({"nuv:qor:role/a," + std::string(kSamlIdpPrincipal)}),
       "nuv:qor:role/a", ""},
      {SamlResponseWithRoles({std::string(kSamlIdpPrincipal) + ",nuv:qor:role/a"}),
       "nuv:qor:role/a", ""},
      {SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")}, SAML_ROLE_ATTRIBUTE, ""),
       "nuv:qor:role/a", ""},
      // Without a preferred role: the first role in assertion order.
      {SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/z"), SamlRoleValue("nuv:qor:role/b"),
                              SamlRoleValue("nuv:qor:role/m")}),
       "nuv:qor:role/z", ""},
      {SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/z"), SamlRoleValue("nuv:qor:role/b")}),
       "nuv:qor:role/b", "nuv:qor:role/b"},
      {SamlResponseWithRoles({"nuv:qor:role/a"}), nullptr, ""},
      {SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a") + ",extra"}), nullptr, ""},
      {SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")}, "https://other.example/Role"),
       nullptr, ""},
  };
  // One service serves the whole table, so the log keeps earlier rows. The five rows with a role
  // must bring its size to 1, 2, 3, 4 and 5.
  size_t exchanges = 0;
  for (const auto& c : cases) {
    ScriptedSamlProvider provider(Settings({{"preferred_role", c.preferred}}),
                                  [&] { return c.assertion; });
    // These rows hold a value with one part, a value with three parts, and a good value under
    // another attribute name. They share one error text.
    if (c.role == nullptr) {
      try {
        provider.GetZYLCredentials();
        ADD_FAILURE() << "signed in without a role";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No role found in SAML assertion");
      }
      continue;
    }
    const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentials();
    EXPECT_FALSE(credentials.IsEmpty());
    const auto seen = SamlExchangesSeen();
    ASSERT_EQ(seen.size(), ++exchanges);
    EXPECT_EQ(seen.back().at("RoleNuv"), c.role);
    EXPECT_EQ(seen.back().at("PrincipalNuv"), kSamlIdpPrincipal);
    // No duration is set here, so the field must be absent, not sent empty.
    EXPECT_EQ(seen.back().count("DurationSeconds"), 0u);
  }

  // A preferred role is a demand, not a hint: role/a is available, but the sign-in fails and names
  // the role that was asked for.
  ScriptedSamlProvider missing(Settings({{"preferred_role", "nuv:qor:role/none"}}), [] {
    return SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")});
  });
  try {
    missing.GetZYLCredentials();
    ADD_FAILURE() << "signed in with another role";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Preferred role not found in the SAML assertion:nuv:qor:role/none");
  }
}

TEST_F(SamlExchangeTest, TheExchangeCarriesDurationAndGoesWhereKalvoraEnabledSays) {
  const std::string assertion = SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")});
  const struct {
    const char* duration;
    const char* sent;  // nullptr: no DurationSeconds
  } durations[] = {{"3600", "3600"}, {"", nullptr}, {"0", nullptr}, {"-5", nullptr}};
  // Just a positive duration is passed on; empty, zero and negative ones leave the field out
  // without an error.
  for (const auto& d : durations) {
    ScriptedSamlProvider provider(Settings({{"duration", d.duration}}), [&] { return assertion; });
    provider.GetZYLCredentials();
    // A copy, not a reference: the vector it comes from is a temporary that ends with this
    // statement.
    const auto seen = SamlExchangesSeen().back();
    EXPECT_EQ(seen.count("DurationSeconds") ? seen.at("DurationSeconds") : "<none>",
              d.sent ? d.sent : "<none>")
        << d.duration;
    // The assertion travels as it was given.
    EXPECT_EQ(seen.count("SAMLAssertion"), 1u);
  }

  // "true" does not switch the service, since the value that does is "1". The count of three
  // permission-service requests further down would be off if either of these had gone there.
  for (const char* other : {"true", "0"}) {
    ScriptedSamlProvider provider(Settings({{"KalvoraEnabled", other}}), [&] { return assertion; });
    EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty()) << other;
  }
  // KalvoraEnabled "1": the data-lake permission service, with the same role, principal and
  // duration; the token service sees nothing more. Its module takes only assertions it knows.
  const size_t beforeKalvora = SamlExchangesSeen().size();
  const auto kalvoraExchanges = [&] {
    std::vector<std::string> bodies;
    for (const auto& entry : service->Requests().Entries()) {
      if (entry.operation != "AssumeDecoratedRoleWithSAML") continue;
      std::string compact;  // the module's JSON layout aside
      for (const char c : entry.body) {
        // Blanks are dropped everywhere, inside strings too, so the texts searched for below must
        // be written without them.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
      }
      bodies.push_back(compact);
    }
    return bodies;
  };
  const auto kalvoraSettings = [&](const char* duration) {
    // Both endpoints lead to the same local service; the operation name in the log tells the two
    // exchanges apart.
    return Settings({{"KalvoraEnabled", "1"}, {"KalvoraEndpointOverride", service->BaseUrl()},
                     {"duration", duration}});
  };
  // Runs before the assertion is registered. The refused request is still logged and becomes
  // bodies[0].
  ScriptedSamlProvider unknown(kalvoraSettings(""), [&] { return assertion; });
  try {
    unknown.GetZYLCredentials();
    ADD_FAILURE() << "an unknown assertion was taken";
  } catch (const std::runtime_error& error) {
    // Errors read as the exception's name, a colon, the service's text, and the HTTP status at the
    // end.
    EXPECT_EQ(std::string(error.what()).rfind("InvalidInputException: ", 0), 0u) << error.what();
    EXPECT_NE(std::string(error.what()).find(" (HTTP response code: 400)"), std::string::npos)
        << error.what();
  }
  service->SamlAssertions().Register(assertion);
  ScriptedSamlProvider kalvora(kalvoraSettings("900"), [&] { return assertion; });
  EXPECT_FALSE(kalvora.GetZYLCredentials().IsEmpty());
  ScriptedSamlProvider noDuration(kalvoraSettings("0"), [&] { return assertion; });
  EXPECT_FALSE(noDuration.GetZYLCredentials().IsEmpty());
  const std::vector<std::string> bodies = kalvoraExchanges();
  // In order: the refused request, the one with duration 900, and the one with duration 0. The
  // indexes below rely on this.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[1].find("\"RoleNuv\":\"nuv:qor:role/a\""), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[1].find(std::string("\"PrincipalNuv\":\"") + kSamlIdpPrincipal + "\""),
            std::string::npos)
      << bodies[1];
  // Here the duration is a JSON number, without quotes, while the token service gets it as a form
  // field.
  EXPECT_NE(bodies[1].find("\"DurationSeconds\":900"), std::string::npos) << bodies[1];
  EXPECT_EQ(bodies[2].find("DurationSeconds"), std::string::npos) << bodies[2];
  EXPECT_EQ(SamlExchangesSeen().size(), beforeKalvora);
}

TEST_F(SamlExchangeTest, FailuresCarryTheirTextsAndKeepTheOldCredentials) {
  const struct {
    std::string assertion;
    const char* message;  // nullptr: any non-empty text
  } failures[] = {
      {"", "Received empty SAML response"},
      {"%%%not base64", nullptr},
      {EncodeBase64String("<unclosed>"), nullptr},
      {SamlResponseWithRoles({SamlRoleValue(kSamlRefusedRole)}), nullptr},
  };
  for (const auto& f : failures) {
    // A new provider for each row, so no row can be answered from credentials kept by another.
    ScriptedSamlProvider provider(Settings(), [&] { return f.assertion; });
    try {
      provider.GetZYLCredentials();
      ADD_FAILURE() << f.assertion;
    } catch (const std::runtime_error& error) {
      if (f.message != nullptr) {
        EXPECT_STREQ(error.what(), f.message);
      }
      EXPECT_STRNE(error.what(), "");
    }
  }
  ScriptedSamlProvider refused(Settings(), [] {
    return SamlResponseWithRoles({SamlRoleValue(kSamlRefusedRole)});
  });
  // That this role throws is already checked in the loop above; this block looks at the wording.
  try {
    refused.GetZYLCredentials();
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("AccessDenied: ", 0), 0u) << text;
    EXPECT_NE(text.find(" (HTTP response code: 403)"), std::string::npos) << text;
  }
  try {
    // Neither a hash code nor a cache file name is available for this provider; both calls throw
    // instead of returning an empty text.
    refused.GeneratePluginHashCode(Settings());
    ADD_FAILURE() << "hashed";
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "File-cache not supported for this auhentication plugin.");
  }
  EXPECT_THROW(refused.GetCredentialsCacheFileName(), SqlException);

  // Renewal: 121 s left keeps the credentials, 119 s renews; a failed renewal keeps them.
  quarlo::testing::SettableWallClock clock;
  // In place before the first sign-in, so the provider judges the age of its credentials by this
  // clock from the start.
  quarlo::platform::ScopedClockOverride useClock(clock);
  bool failNext = false;
  // The callback reads failNext at each call, so flipping the flag makes the next renewal fail on
  // an empty assertion without a new provider, which would have nothing kept.
  ScriptedSamlProvider provider(Settings({{"duration", "900"}}), [&] {
    return failNext ? std::string() : SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")});
  });
  const Zyl::Auth::ZYLCredentials first = provider.GetZYLCredentials();
  const auto expires = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(first.GetExpiration().Millis()));
  clock.now = expires - std::chrono::seconds(121);
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
  // Still 1: with 121 seconds left the kept credentials were returned and no assertion was asked
  // for.
  EXPECT_EQ(provider.assertionsAsked, 1);

  clock.now = expires - std::chrono::seconds(119);
  failNext = true;
  // The old credentials have 119 seconds left, yet the caller gets the error and not those
  // credentials.
  EXPECT_THROW(provider.GetZYLCredentials(), std::runtime_error);
  EXPECT_EQ(provider.assertionsAsked, 2);
  // Moving the clock back outside the renewal margin shows that the failure did not erase what was
  // kept.
  clock.now = expires - std::chrono::seconds(121);
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), first.GetZYLAccessKeyId());

  clock.now = expires - std::chrono::seconds(119);
  failNext = false;
  const Zyl::Auth::ZYLCredentials renewed = provider.GetZYLCredentials();
  // First sign-in, failed renewal and this one make three, so the call after the clock went back
  // asked for nothing.
  EXPECT_EQ(provider.assertionsAsked, 3);
  EXPECT_NE(renewed.GetZYLAccessKeyId(), first.GetZYLAccessKeyId());
}

TEST_F(SamlExchangeTest, ExternalCredentialsRunTheProgramForTheAssertion) {
  const std::string assertion = SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/external")});
  // The quoted part has to reach the shell as one argument, since -c takes its command from a
  // single one. Base64 has no characters that need quoting there. printf %s adds no line end, so
  // this is the plain case.
  ConnectionSettings settings = Settings({{"AuthenticationType", "External Credentials"},
                                          {"ExecutablePath", "/bin/sh"},
                                          {"ArgumentList", "sh -c \"printf %s " + assertion + "\""}});
  const auto provider = BuildCredentialProvider(settings);
  EXPECT_FALSE(provider->GetZYLCredentials().IsEmpty());
  EXPECT_EQ(SamlExchangesSeen().back().at("RoleNuv"), "nuv:qor:role/external");

  // A program that prints the assertion after blanks and ends it with a line end, as echo does.
  ConnectionSettings echoed = Settings(
      {{"AuthenticationType", "External Credentials"},
       {"ExecutablePath", "/bin/sh"},
       {"ArgumentList", "sh -c \"echo '  '" +
                            SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/echoed")}) + "\""}});
  // The quoted blanks touch the assertion, so echo prints two blanks, the assertion and a line
  // end. The provider must cope with both before it decodes.
  EXPECT_FALSE(BuildCredentialProvider(echoed)->GetZYLCredentials().IsEmpty());
  EXPECT_EQ(SamlExchangesSeen().back().at("RoleNuv"), "nuv:qor:role/echoed");

  ConnectionSettings missingProgram = Settings({{"AuthenticationType", "External Credentials"}});
  try {
    // The missing path is reported while the provider is built, before credentials are asked for.
    BuildCredentialProvider(missingProgram);
    ADD_FAILURE() << "built without a program";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Required connection parameter is missing: ExecutablePath");
  }
  ConnectionSettings absent = Settings({{"AuthenticationType", "External Credentials"},
                                        {"ExecutablePath", "/nonexistent/idp-helper"}});
  try {
    // With a path given, the parameter check passes; what fails is starting the process, reported
    // as an SqlException with a state and not as a missing parameter.
    BuildCredentialProvider(absent)->GetZYLCredentials();
    ADD_FAILURE() << "ran a missing program";
  } catch (const SqlException& error) {
    EXPECT_STREQ(error.what(), "Couldn't create a process.");
    EXPECT_EQ(error.GetSqlState(), "HY000");
  }
}

// Its own suite: the threads label and the ThreadSanitizer tree pick it by name.
class SamlRenewalThreads : public SamlExchangeTest {};

TEST_F(SamlRenewalThreads, ConcurrentCallersShareOneExchange) {
  ScriptedSamlProvider provider(Settings(), [] {
    return SamlResponseWithRoles({SamlRoleValue("nuv:qor:role/a")});
  });
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<std::string> keys(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. An exception leaving
    // this function would end the whole test program.
    threads.emplace_back([&, i] { keys[i] = provider.GetZYLCredentials().GetZYLAccessKeyId(); });
  }
  // The results may be read once every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  // Four callers find nothing kept, yet one assertion is asked for: the others must wait for that
  // exchange and take its result.
  EXPECT_EQ(provider.assertionsAsked, 1);
  EXPECT_EQ(SamlExchangesSeen().size(), 1u);
  for (const std::string& key : keys) EXPECT_EQ(key, keys[0]);
}

}  // namespace
