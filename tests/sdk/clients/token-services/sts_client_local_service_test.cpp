// The token-service client on the wire against the local test service, through the client's
// endpoint override: signed and unsigned calls, the credentials they bring back signing query
// calls, refusals, shut-down, and a run's log holding none of the secrets that travelled.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "local_service.h"
#include "sdk/clients/quarlo/model/list_work_groups_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/clients/sts/sts_client.h"
#include "sdk/clients/sts/sts_requests.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/zyl_api.h"
#include "sts_test_support.h"

namespace {

using quarlo_local::LocalService;
using quarlo_local::LocalServiceOptions;
using quarlo_local::LoggedRequest;
using Zyl::STS::STSClient;
using Zyl::STS::Model::AssumeRoleRequest;
using Zyl::STS::Model::AssumeRoleWithSAMLRequest;
using Zyl::STS::Model::AssumeRoleWithWebIdentityRequest;
using Zyl::STS::Model::Credentials;

// Runs an STS client and a query client against an in-process service and judges each call from
// both ends: the outcome the client returns and the request the service logged. The fixture starts
// the SDK with a capturing log, then the service, and its helpers build clients that point at that
// service. Credentials granted in a case are collected as it goes. At tear-down the clients go
// first, then the SDK, then the service, and the captured log is searched for each collected
// secret, so a case that obtains credentials must record them.
constexpr char kStsServiceKeyId[] = "QLOCALSTSKEY";
constexpr char kStsServiceSecret[] = "local-sts-service-secret";
constexpr char kStsAssertion[] = "PHNhbWw+c2lnbmVkPC9zYW1sPg==";
constexpr char kStsWebIdentityToken[] = "eyJ.local-web-identity.token";
constexpr char kStsRefusedRole[] = "nuv:qor:role/closed";

class STSClientAgainstTheLocalService : public ::testing::Test {
 protected:
  // The log factory and level have to be in options before InitAPI reads them. The factory hands
  // out the fixture's own shared log, so the lines can still be read after the SDK has shut down.
  void SetUp() override {
    log = std::make_shared<quarlo::testing::StsCapturedLog>(Zyl::Utils::Logging::LogLevel::Trace);
    options.logLevel = static_cast<int32_t>(Zyl::Utils::Logging::LogLevel::Trace);
    options.makeLogSystem = [this] { return log; };
    Zyl::InitAPI(options);
    LocalServiceOptions serviceOptions;
    // The same pair WithKeys signs with by default. The assertion, token and refused role below
    // are likewise the constants the cases send, so both sides must change together.
    serviceOptions.credentials = {kStsServiceKeyId, kStsServiceSecret, ""};
    serviceOptions.token_service.saml_assertions = {kStsAssertion};
    serviceOptions.token_service.web_identity_tokens = {kStsWebIdentityToken};
    serviceOptions.token_service.refused_roles = {kStsRefusedRole};
    service = std::make_unique<LocalService>(serviceOptions);
    service->Start();
  }
  // Clients are destroyed while the SDK is still up, and the log is read only once the SDK and
  // service have stopped, so lines written during shut-down are searched too. GoogleTest runs this
  // even after a failed ASSERT in the case body.
  void TearDown() override {
    clients.clear();
    Zyl::ShutdownAPI(options);
    service->Stop();
    // Secrets that travelled in this case, none of which may stand in a log line.
    std::vector<std::string> secrets = {kStsServiceSecret, kStsAssertion, kStsWebIdentityToken};
    // An empty secret or token would be found at position 0 of every line and fail the search, so
    // this loop also demands that granted credentials carry both values.
    for (const Credentials& granted : grantedCredentials) {
      secrets.push_back(granted.GetSecretAccessKey());
      secrets.push_back(granted.GetSessionToken());
    }
    const auto lines = log->Lines();
    // Without this an empty log would pass the search below without proving anything.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }

  Zyl::Client::ClientConfiguration Configuration() const {
    return quarlo::testing::LocalServiceClientConfiguration(service->BaseUrl(), 2);
  }
  // The key id stays the service's own whatever secret is passed, so a wrong secret is the only
  // difference between a forged call and a good one. The reference stays valid while more clients
  // are added, because the vector moves its pointers and not the clients; it ends at
  // clients.clear().
  STSClient& WithKeys(const std::string& secret = kStsServiceSecret) {
    clients.push_back(std::make_unique<STSClient>(
        Zyl::Auth::ZYLCredentials(kStsServiceKeyId, secret), Configuration()));
    return *clients.back();
  }
  STSClient& Anonymous() {
    clients.push_back(std::make_unique<STSClient>(
        std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>(), Configuration()));
    return *clients.back();
  }

  // The credentials sign ListWorkGroups, which the service accepts.
  bool SignAQueryCall(const Credentials& granted) {
    grantedCredentials.push_back(granted);
    Zyl::Quarlo::QuarloClient quarlo(
        Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                  granted.GetSessionToken()),
        Configuration());
    const auto outcome = quarlo.ListWorkGroups(Zyl::Quarlo::Model::ListWorkGroupsRequest());
    EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    return outcome.IsSuccess();
  }

  // Filters the service's whole request log by operation name, keeping its order. The entries are
  // copies, so a result taken earlier does not grow when later calls are made. Each attempt that
  // reached the service counts, which is how the cases detect a retry.
  std::vector<LoggedRequest> Logged(const std::string& operation) const {
    std::vector<LoggedRequest> found;
    for (const LoggedRequest& entry : service->Requests().Entries()) {
      if (entry.operation == operation) found.push_back(entry);
    }
    return found;
  }
  // Looks only for the header's presence, in two spellings. Whether the signature is right shows
  // in the service accepting or refusing the call.
  static bool Signed(const LoggedRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization" || name == "authorization") return true;
    }
    return false;
  }

  // The lifetime check relies on the 1800 seconds set here, and the expected role user on the
  // session name, whose space must survive the form encoding.
  static AssumeRoleRequest Chaining(const std::string& role = "nuv:qor:role/writer") {
    AssumeRoleRequest request;
    request.SetRoleNuv(role);
    request.SetRoleSessionName("chain session");
    request.SetDurationSeconds(1800);
    return request;
  }

  Zyl::StartupOptions options;
  std::shared_ptr<quarlo::testing::StsCapturedLog> log;
  std::unique_ptr<LocalService> service;
  std::vector<std::unique_ptr<STSClient>> clients;
  // Filled by SignAQueryCall, or by hand in a case that does not call it; TearDown reads it.
  std::vector<Credentials> grantedCredentials;
};

TEST_F(STSClientAgainstTheLocalService, AssumeRoleSignedWithTheServiceKeysPassesItsCheck) {
  const AssumeRoleRequest request = Chaining();
  // Taken before the call, so the measured lifetime includes the time the call took: credentials
  // minted one second later for 1800 seconds measure about 1801. The window of five seconds either
  // way absorbs that and the truncation to whole seconds.
  const auto before = std::chrono::system_clock::now();
  const auto outcome = WithKeys().AssumeRole(request);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const Credentials& granted = outcome.GetResult().GetCredentials();
  EXPECT_FALSE(granted.GetAccessKeyId().empty());
  EXPECT_EQ(outcome.GetResult().GetAssumedRoleUser().GetNuv(), "nuv:qor:role/writer/chain session");
  EXPECT_FALSE(outcome.GetResult().GetResponseMetadata().GetRequestId().empty());
  // Minted for the DurationSeconds asked.
  const int64_t lifetime =
      granted.GetExpiration().Seconds() -
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(lifetime, 1800 - 5);
  EXPECT_LE(lifetime, 1800 + 5);
  EXPECT_TRUE(SignAQueryCall(granted));

  const auto logged = Logged("AssumeRole");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(Signed(logged[0]));
  EXPECT_EQ(logged[0].method, "POST");
  // Serializing the same request again must give the same bytes, so this compares the wire body
  // with the client's own form.
  EXPECT_EQ(logged[0].body, request.SerializePayload());
}

TEST_F(STSClientAgainstTheLocalService, FromTheConfigurationAloneTheDefaultChainSigns) {
  // The chain's first source is the environment: its keys sign, and a wrong secret there is
  // refused, so the call was neither unsigned nor signed with anything else.
  Zyl::testing::ScopedEnvironment environment{"ZYL_SESSION_TOKEN"};
  environment.Set("ZYL_ACCESS_KEY_ID", kStsServiceKeyId);
  environment.Set("ZYL_SECRET_ACCESS_KEY", kStsServiceSecret);
  const auto outcome = STSClient(Configuration()).AssumeRole(Chaining());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  // No query call is made here, so the credentials are recorded directly for the log search.
  grantedCredentials.push_back(outcome.GetResult().GetCredentials());
  ASSERT_EQ(Logged("AssumeRole").size(), 1u);
  EXPECT_TRUE(Signed(Logged("AssumeRole")[0]));

  environment.Set("ZYL_SECRET_ACCESS_KEY", "not-the-secret");
  // A new client is built after the change, so the result does not depend on whether an existing
  // client would read the environment again.
  const auto forged = STSClient(Configuration()).AssumeRole(Chaining());
  ASSERT_FALSE(forged.IsSuccess());
  EXPECT_EQ(forged.GetError().GetExceptionName(), "SignatureDoesNotMatch");
}

TEST_F(STSClientAgainstTheLocalService, AWrongSecretOrARefusedRoleIsRefused) {
  const auto forged = WithKeys("not-the-secret").AssumeRole(Chaining());
  ASSERT_FALSE(forged.IsSuccess());
  EXPECT_EQ(forged.GetError().GetExceptionName(), "SignatureDoesNotMatch");
  // A core error keeps its core value when carried in the service's error type, hence the
  // conversion.
  EXPECT_EQ(forged.GetError().GetErrorType(),
            Zyl::STS::STSErrors(Zyl::Client::CoreErrors::SIGNATURE_DOES_NOT_MATCH));
  EXPECT_FALSE(forged.GetError().ShouldRetry());

  // The keys are right this time, so the refusal can only come from the role. A failed outcome
  // still has a readable result, with an empty key id.
  const auto refused = WithKeys().AssumeRole(Chaining(kStsRefusedRole));
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetExceptionName(), "AccessDenied");
  EXPECT_EQ(refused.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::FORBIDDEN);
  EXPECT_EQ(refused.GetResult().GetCredentials().GetAccessKeyId(), "");
  // Neither is retried.
  EXPECT_EQ(Logged("AssumeRole").size(), 2u);
}

TEST_F(STSClientAgainstTheLocalService, IdentityCallsGoUnsignedWithTheAnonymousProvider) {
  AssumeRoleWithSAMLRequest saml;
  saml.SetRoleNuv("nuv:qor:role/saml");
  saml.SetPrincipalNuv("nuv:qor:saml-provider/idp");
  saml.SetSAMLAssertion(kStsAssertion);
  const auto samlOutcome = Anonymous().AssumeRoleWithSAML(saml);
  ASSERT_TRUE(samlOutcome.IsSuccess()) << samlOutcome.GetError().GetMessage();
  EXPECT_EQ(samlOutcome.GetResult().GetIssuer(), "nuv:qor:saml-provider/idp");
  EXPECT_TRUE(SignAQueryCall(samlOutcome.GetResult().GetCredentials()));

  AssumeRoleWithWebIdentityRequest identity;
  identity.SetRoleNuv("nuv:qor:role/jwt");
  identity.SetRoleSessionName("jwt");
  identity.SetWebIdentityToken(kStsWebIdentityToken);
  const auto identityOutcome = Anonymous().AssumeRoleWithWebIdentity(identity);
  ASSERT_TRUE(identityOutcome.IsSuccess()) << identityOutcome.GetError().GetMessage();
  EXPECT_EQ(identityOutcome.GetResult().GetSubjectFromWebIdentityToken(), "local-subject");
  EXPECT_TRUE(SignAQueryCall(identityOutcome.GetResult().GetCredentials()));

  // Both logs are read before the forged assertion is sent below; taken afterwards, the SAML list
  // would hold two entries instead of one.
  const auto loggedSaml = Logged("AssumeRoleWithSAML");
  const auto loggedIdentity = Logged("AssumeRoleWithWebIdentity");
  ASSERT_EQ(loggedSaml.size(), 1u);
  ASSERT_EQ(loggedIdentity.size(), 1u);
  EXPECT_FALSE(Signed(loggedSaml[0]));
  EXPECT_FALSE(Signed(loggedIdentity[0]));
  // The form as sent, with the assertion and the token redacted by the service's log.
  EXPECT_EQ(loggedSaml[0].body,
            "Action=AssumeRoleWithSAML&RoleNuv=nuv%3Aqor%3Arole%2Fsaml"
            "&PrincipalNuv=nuv%3Aqor%3Asaml-provider%2Fidp&SAMLAssertion=<redacted>"
            "&Version=2011-06-15");
  EXPECT_EQ(loggedIdentity[0].body,
            "Action=AssumeRoleWithWebIdentity&RoleNuv=nuv%3Aqor%3Arole%2Fjwt&RoleSessionName=jwt"
            "&WebIdentityToken=<redacted>&Version=2011-06-15");

  // An assertion the identity provider does not vouch for is one of the service's own names.
  saml.SetSAMLAssertion("Zm9yZ2Vk");
  const auto forged = Anonymous().AssumeRoleWithSAML(saml);
  ASSERT_FALSE(forged.IsSuccess());
  EXPECT_EQ(forged.GetError().GetErrorType(), Zyl::STS::STSErrors::INVALID_IDENTITY_TOKEN);
}

TEST_F(STSClientAgainstTheLocalService, ScriptedServiceErrorsAreNotRetried) {
  // The rule's message is left at its default and compared with the client's error below, showing
  // that the text comes through unchanged. The keys are valid, so the error is the scripted one.
  quarlo_local::FaultRule rule;
  rule.operation = "AssumeRole";
  rule.status = 400;
  rule.error_name = "ExpiredTokenException";
  service->Faults().Add(rule);
  const auto outcome = WithKeys().AssumeRole(Chaining());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(outcome.GetError().GetErrorType()), 129);
  EXPECT_EQ(outcome.GetError().GetMessage(), rule.message);
  EXPECT_EQ(Logged("AssumeRole").size(), 1u);
}

TEST_F(STSClientAgainstTheLocalService, EndpointRefusalsAndShutDownSendNothing) {
  // The configuration already carries the endpoint override, and FIPS cannot be combined with one,
  // so the call fails while its endpoint is resolved.
  Zyl::Client::ClientConfiguration fips = Configuration();
  fips.useFIPS = true;
  clients.push_back(std::make_unique<STSClient>(
      Zyl::Auth::ZYLCredentials(kStsServiceKeyId, kStsServiceSecret), fips));
  const auto refused = clients.back()->AssumeRole(Chaining());
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetMessage(),
            "Invalid Configuration: FIPS and custom endpoint are not supported");

  STSClient& client = WithKeys();
  // The client stays in the fixture's list after this and is destroyed in TearDown as usual.
  STSClient::ShutdownSdkClient(&client, -1);
  std::vector<std::string> failures;
// Pasting builds the request type from the operation name, so AssumeRole becomes
// AssumeRoleRequest. The braces give each expansion its own outcome; client and failures come from
// the enclosing case.
#define STS_EXPECT_NOT_INITIALIZED(Operation)                                     \
  {                                                                               \
    const auto outcome = client.Operation(Zyl::STS::Model::Operation##Request()); \
    EXPECT_FALSE(outcome.IsSuccess()) << #Operation;                              \
    failures.push_back(outcome.GetError().GetExceptionName());                    \
  }
  // Applies the macro to each listed operation. The comparison below expects exactly eight names,
  // so a change to the list's length must be matched there.
  ZYL_STS_OPERATIONS(STS_EXPECT_NOT_INITIALIZED)
#undef STS_EXPECT_NOT_INITIALIZED
  EXPECT_EQ(failures, std::vector<std::string>(8, "NOT_INITIALIZED"));
  // Covers the FIPS refusal as well as the calls after shut-down.
  EXPECT_TRUE(service->Requests().Entries().empty());
}

}  // namespace
