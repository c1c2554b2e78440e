// The SSO-OIDC and SSO portal clients on the wire against the local test service, through the
// clients' endpoint override: the device flow end to end, the bodies as sent, the signed IAM
// exchange, the portal's credentials signing a query call, its checks before sending, paging,
// logout and throttling; a run's log holding none of the secrets that travelled.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json_reader.h"
#include "local_service.h"
#include "sdk/clients/quarlo/model/list_work_groups_request.h"
#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/clients/sso-oidc/ssooidc_client.h"
#include "sdk/clients/sso-oidc/ssooidc_requests.h"
#include "sdk/clients/sso/sso_client.h"
#include "sdk/clients/sso/sso_requests.h"
#include "sdk/core/scoped_environment.h"
#include "sdk/core/zyl_api.h"
#include "sts_test_support.h"

namespace {

using quarlo_local::LocalService;
using quarlo_local::LoggedRequest;
using Zyl::SSO::SSOClient;
using Zyl::SSOOIDC::SSOOIDCClient;
namespace SsoOidcModel = Zyl::SSOOIDC::Model;
namespace SsoPortalModel = Zyl::SSO::Model;

// This pair is the one the service is given in SetUp, so a request signed with it verifies. The
// IAM exchange uses it both directly and through the environment.
constexpr char kSsoServiceKeyId[] = "QLOCALSSOKEY";
constexpr char kSsoServiceSecret[] = "local-sso-service-secret";
// Lets the portal tests start with a valid token without first running the device flow.
constexpr char kSsoSeededToken[] = "seeded-portal-access-token";
constexpr char kSsoAccount[] = "111122223333";
// The space is useful: it makes the role name need percent-encoding in the query, which the role
// credentials test checks as "Quarlo%20Local".
constexpr char kSsoRole[] = "Quarlo Local";
constexpr char kSsoAssertion[] = "eyJ.iam-exchange.assertion";
constexpr char kDeviceGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

// Each test gets its own API run, log and service, so request counts and indexes start from zero
// and a fault or logout in one test cannot reach the next. Tests add the secrets they receive to a
// shared list, and TearDown searches the whole log for them.
class SSOClientsAgainstTheLocalService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created before InitAPI because the factory below hands out this very object. Trace is the
    // level at which a leaked header or body would be most likely to show, so the search in
    // TearDown is made against the fullest log.
    log = std::make_shared<quarlo::testing::StsCapturedLog>(Zyl::Utils::Logging::LogLevel::Trace);
    options.logLevel = static_cast<int32_t>(Zyl::Utils::Logging::LogLevel::Trace);
    // Returns a copy of the shared pointer, so the fixture still owns the log after the API has
    // shut down and can read its lines then.
    options.makeLogSystem = [this] { return log; };
    Zyl::InitAPI(options);
    quarlo_local::LocalServiceOptions serviceOptions;
    serviceOptions.credentials = {kSsoServiceKeyId, kSsoServiceSecret, ""};
    serviceOptions.sso.access_token = kSsoSeededToken;
    serviceOptions.sso.account_id = kSsoAccount;
    serviceOptions.sso.role_name = kSsoRole;
    // With the main account these make three, so a page size of two gives one full page and one
    // with a single entry.
    serviceOptions.sso.extra_accounts = {{"222233334444", "Second", "second@quarlo.local"},
                                         {"333344445555", "Third", "third@quarlo.local"}};
    serviceOptions.sso.extra_role_names = {"Reader", "Writer"};
    // Beyond 32 bits of seconds, and an interval no poll of this test can outlast.
    serviceOptions.sso.client_secret_lifetime = std::chrono::hours(24 * 365 * 20);
    // The second poll in the device flow test follows the first at once and so falls well inside
    // this interval, which makes the slow-down answer certain and not a matter of timing.
    serviceOptions.sso.device_poll_interval = std::chrono::seconds(600);
    service = std::make_unique<LocalService>(serviceOptions);
    service->Start();
    // These are known before any call is made. Secrets that the service issues during a test have
    // to be added by the test itself, or the log is not searched for them.
    secrets = {kSsoServiceSecret, kSsoSeededToken, kSsoAssertion, service->Options().sso.client_secret};
  }
  // The API is shut down before the log is read, so lines written during shutdown are searched
  // too. The tests' clients are locals of the test bodies and are already gone by this point.
  void TearDown() override {
    Zyl::ShutdownAPI(options);
    service->Stop();
    const auto lines = log->Lines();
    // Without this check an empty log would pass the search below without proving anything.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      for (const std::string& secret : secrets) {
        // Searching for an empty string succeeds at position 0 of any line, so an empty entry
        // would fail every line.
        if (!secret.empty()) {
          EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
      }
    }
  }

  // No retries by default, so one client call makes at most one request and the exact counts in
  // the tests hold. Only the throttling test asks for a retry.
  Zyl::Client::ClientConfiguration Configuration(int retries = 0) const {
    return quarlo::testing::LocalServiceClientConfiguration(service->BaseUrl(), retries);
  }

  // The portal's credentials sign ListWorkGroups, which the service accepts.
  bool SignAQueryCall(const SsoPortalModel::RoleCredentials& granted) {
    // Added before the call, so the log is searched for them even if the call fails. The access
    // key ID is not treated as a secret.
    secrets.push_back(granted.GetSecretAccessKey());
    secrets.push_back(granted.GetSessionToken());
    Zyl::Quarlo::QuarloClient quarlo(
        Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(), granted.GetSessionToken()),
        Configuration());
    const auto outcome = quarlo.ListWorkGroups(Zyl::Quarlo::Model::ListWorkGroupsRequest());
    EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    return outcome.IsSuccess();
  }

  // Role and account are the seeded ones; the token is the only part that varies between callers.
  SsoPortalModel::GetRoleCredentialsRequest RoleRequest(const std::string& token) const {
    SsoPortalModel::GetRoleCredentialsRequest request;
    request.SetRoleName(kSsoRole);
    request.SetAccountId(kSsoAccount);
    request.SetAccessToken(token);
    return request;
  }

  // Returns copies of the logged requests in the order of the service's log, or only those of one
  // operation. An empty name selects everything, which is how a test can show that nothing at all
  // was sent.
  std::vector<LoggedRequest> Logged(const std::string& operation = "") const {
    std::vector<LoggedRequest> found;
    for (const LoggedRequest& entry : service->Requests().Entries()) {
      if (operation.empty() || entry.operation == operation) found.push_back(entry);
    }
    return found;
  }
  // Only the logged key is lowered, so the name must be passed in lower case: "Authorization" in
  // the log matches "authorization" here, but a caller passing "Authorization" would find nothing.
  // The first match wins, and "<absent>" keeps a missing header apart from an empty one.
  static std::string Header(const LoggedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            // The cast is needed because tolower is undefined for negative values, which a plain
            // char can hold.
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        return value;
      }
    }
    return "<absent>";
  }

  Zyl::StartupOptions options;
  std::shared_ptr<quarlo::testing::StsCapturedLog> log;
  std::unique_ptr<LocalService> service;
  std::vector<std::string> secrets;
};

// Registers a client, starts a device authorization, polls twice before approval and once after
// it, then trades the token for role credentials at the portal. Each step uses values returned by
// the one before, so the order is fixed and the ASSERTs stop the test where a later step would
// have nothing to work with.
TEST_F(SSOClientsAgainstTheLocalService, DeviceFlowEndToEndUnsignedAndItsTokenGetsRoleCredentials) {
  SSOOIDCClient oidc(Configuration());
  SsoOidcModel::RegisterClientRequest registration;
  registration.SetClientName("quarlo-odbc");
  registration.SetClientType("public");
  registration.AddScopes("sso:account:access");
  const auto registered = oidc.RegisterClient(registration);
  ASSERT_TRUE(registered.IsSuccess()) << registered.GetError().GetMessage();
  const SsoOidcModel::RegisterClientResult& client = registered.GetResult();
  secrets.push_back(client.GetClientSecret());
  EXPECT_GT(client.GetClientIdIssuedAt(), 0);
  // Twenty years of 365 days are 630,720,000 seconds. Added to any current time past 1,516,763,647
  // they exceed 2,147,483,647, so a client that narrowed the value to 32 bits would fail here.
  EXPECT_GT(client.GetClientSecretExpiresAt(), int64_t{std::numeric_limits<int32_t>::max()});
  EXPECT_EQ(client.GetTokenEndpoint(), "");  // not in the answer: its default
  EXPECT_FALSE(client.GetRequestId().empty());

  SsoOidcModel::StartDeviceAuthorizationRequest start;
  start.SetClientId(client.GetClientId());
  start.SetClientSecret(client.GetClientSecret());
  start.SetStartUrl("https://start.sso.local/start");
  const auto started = oidc.StartDeviceAuthorization(start);
  ASSERT_TRUE(started.IsSuccess()) << started.GetError().GetMessage();
  const SsoOidcModel::StartDeviceAuthorizationResult& device = started.GetResult();
  secrets.push_back(device.GetDeviceCode());
  EXPECT_EQ(device.GetInterval(), 600);
  EXPECT_EQ(device.GetExpiresIn(), 600);
  // The complete address is the plain one with the user code appended.
  EXPECT_EQ(device.GetVerificationUriComplete(), device.GetVerificationUri() + "?user_code=" + device.GetUserCode());

  SsoOidcModel::CreateTokenRequest poll;
  poll.SetClientId(client.GetClientId());
  poll.SetClientSecret(client.GetClientSecret());
  poll.SetGrantType(kDeviceGrant);
  poll.SetDeviceCode(device.GetDeviceCode());
  // The user has not approved yet, so 129, AuthorizationPendingException, is the normal answer. It
  // is not retryable: waiting and polling again is left to the caller.
  const auto pending = oidc.CreateToken(poll);
  ASSERT_FALSE(pending.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(pending.GetError().GetErrorType()), 129);
  EXPECT_FALSE(pending.GetError().ShouldRetry());
  // The same request again, without waiting out the 600 seconds, now gets the slow-down error in
  // place of the pending one.
  const auto tooSoon = oidc.CreateToken(poll);
  ASSERT_FALSE(tooSoon.IsSuccess());
  // SLOW_DOWN is a core error, so it is converted to the service's error type to compare it with
  // what the outcome holds.
  EXPECT_EQ(tooSoon.GetError().GetErrorType(),
            Zyl::SSOOIDC::SSOOIDCErrors(Zyl::Client::CoreErrors::SLOW_DOWN));

  // Stands in for the person who confirms the user code in a browser. The next poll succeeds at
  // once, although the interval has not passed.
  ASSERT_TRUE(service->Sso().Approve(device.GetUserCode()));
  const auto token = oidc.CreateToken(poll);
  ASSERT_TRUE(token.IsSuccess()) << token.GetError().GetMessage();
  secrets.push_back(token.GetResult().GetAccessToken());
  secrets.push_back(token.GetResult().GetRefreshToken());
  EXPECT_EQ(token.GetResult().GetTokenType(), "Bearer");
  EXPECT_EQ(token.GetResult().GetExpiresIn(), 28800);
  EXPECT_FALSE(token.GetResult().GetRefreshToken().empty());
  EXPECT_EQ(token.GetResult().GetIdToken(), "");

  const auto oidcCalls = Logged();
  // Five requests: the registration, the start and three polls. The size is asserted because the
  // indexes below depend on it; index 4 is the poll that returned the token.
  ASSERT_EQ(oidcCalls.size(), 5u);
  for (const LoggedRequest& call : oidcCalls) {
    EXPECT_EQ(call.method, "POST") << call.operation;
    // These operations carry the client ID and secret in the body, so no signature is expected on
    // any of them.
    EXPECT_EQ(Header(call, "authorization"), "<absent>") << call.operation;
    EXPECT_EQ(Header(call, "content-type"), "application/json") << call.operation;
    EXPECT_EQ(Header(call, "x-qor-api-version"), "2019-06-10") << call.operation;
  }
  EXPECT_EQ(oidcCalls[0].path, "/client/register");
  EXPECT_EQ(oidcCalls[1].path, "/device_authorization");
  EXPECT_EQ(oidcCalls[4].path, "/token");

  SSOClient portal(Configuration());
  // Joins the two clients: the token that OIDC issued must be accepted by the portal, and the keys
  // the portal returns must then sign a real call.
  const auto credentials = portal.GetRoleCredentials(RoleRequest(token.GetResult().GetAccessToken()));
  ASSERT_TRUE(credentials.IsSuccess()) << credentials.GetError().GetMessage();
  EXPECT_TRUE(SignAQueryCall(credentials.GetResult().GetRoleCredentials()));
}

// Tells an unset member from one set to an empty value: the first is left out of the body, the
// second is sent.
TEST_F(SSOClientsAgainstTheLocalService, BodiesCarryTheSetMembersOnlyInTheirOrder) {
  SSOOIDCClient oidc(Configuration());
  const auto empty = oidc.StartDeviceAuthorization(SsoOidcModel::StartDeviceAuthorizationRequest());
  ASSERT_FALSE(empty.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(empty.GetError().GetErrorType()), 132);  // InvalidClientException
  ASSERT_EQ(Logged("StartDeviceAuthorization").size(), 1u);
  // A request with nothing set still sends an object, not an empty body, and it is the service
  // that refuses it.
  EXPECT_EQ(Logged("StartDeviceAuthorization")[0].body, "{\n}\n");

  SsoOidcModel::RegisterClientRequest registration;
  // The setters are called in the order scopes, type, name, while the keys are expected as
  // clientName, clientType, scopes. The order in the body is therefore the serializer's own and
  // not that of the calls.
  registration.SetScopes({});
  registration.SetClientType("public");
  registration.SetClientName("");
  const auto refused = oidc.RegisterClient(registration);
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(refused.GetError().GetErrorType()), 133);  // InvalidClientMetadataException
  const std::string body = Logged("RegisterClient").at(0).body;
  // What the service received is byte for byte what the request serializes to.
  EXPECT_EQ(body, registration.SerializePayload());
  const auto parsed = quarlo_local::JsonDocument::Parse(body);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Root().Keys(), (std::vector<std::string>{"clientName", "clientType", "scopes"}));
  EXPECT_EQ(parsed->Root().GetString("clientName"), "");
  // The fallback is a vector with one element, so a missing "scopes", or one that is not an array,
  // fails the check instead of passing as empty.
  EXPECT_TRUE(parsed->Root().GetArray("scopes").value_or(std::vector<quarlo_local::JsonView>(1)).empty());
}

// Runs the exchange three times: with explicit keys, with keys from the environment and with a
// wrong secret from the environment.
TEST_F(SSOClientsAgainstTheLocalService, TheIamExchangeIsSignedUnderItsOwnName) {
  SsoOidcModel::CreateTokenWithIAMRequest exchange;
  exchange.SetClientId("nuv:qor:sso::application/local");
  exchange.SetGrantType("urn:ietf:params:oauth:grant-type:jwt-bearer");
  exchange.SetAssertion(kSsoAssertion);
  const auto outcome =
      SSOOIDCClient(Zyl::Auth::ZYLCredentials(kSsoServiceKeyId, kSsoServiceSecret), Configuration())
          .CreateTokenWithIAM(exchange);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  secrets.push_back(outcome.GetResult().GetAccessToken());
  EXPECT_EQ(outcome.GetResult().GetIssuedTokenType(), "urn:ietf:params:oauth:token-type:access_token");
  EXPECT_EQ(outcome.GetResult().GetScope(), (std::vector<std::string>{"sso:account:access"}));
  const LoggedRequest sent = Logged("CreateTokenWithIAM").at(0);
  EXPECT_EQ(sent.path, "/token");
  // The path is the same as for CreateToken, so this query is what sets the two operations apart.
  EXPECT_EQ(sent.query, "zyl_iam=t");
  // The signature names the region and the service it was made for side by side, and the service
  // part must be "sso-oauth".
  EXPECT_NE(Header(sent, "authorization").find("/us-east-1/sso-oauth/"), std::string::npos);

  // The configuration alone signs with the default chain (its environment keys here); a wrong
  // secret there is refused.
  Zyl::testing::ScopedEnvironment environment{"ZYL_SESSION_TOKEN"};
  environment.Set("ZYL_ACCESS_KEY_ID", kSsoServiceKeyId);
  environment.Set("ZYL_SECRET_ACCESS_KEY", kSsoServiceSecret);
  const auto chained = SSOOIDCClient(Configuration()).CreateTokenWithIAM(exchange);
  ASSERT_TRUE(chained.IsSuccess()) << chained.GetError().GetMessage();
  secrets.push_back(chained.GetResult().GetAccessToken());
  // The key ID stays valid, so only the secret is wrong. A new client is built after the change,
  // so it does not depend on keys an earlier one may have read.
  environment.Set("ZYL_SECRET_ACCESS_KEY", "not-the-secret");
  EXPECT_FALSE(SSOOIDCClient(Configuration()).CreateTokenWithIAM(exchange).IsSuccess());
  // The third entry shows that the refused call did reach the service and was not stopped in the
  // client.
  EXPECT_EQ(Logged("CreateTokenWithIAM").size(), 3u);
}

TEST_F(SSOClientsAgainstTheLocalService, RoleCredentialsGoUnsignedWithTheTokenInItsHeader) {
  SSOClient portal(Configuration());
  // Taken before the call as a lower bound for the expiry. The comparison is in milliseconds since
  // the epoch, so an expiry left in seconds would be about a thousand times too small and fail.
  const auto before = std::chrono::system_clock::now();
  const auto outcome = portal.GetRoleCredentials(RoleRequest(kSsoSeededToken));
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const SsoPortalModel::RoleCredentials& granted = outcome.GetResult().GetRoleCredentials();
  EXPECT_TRUE(granted.AccessKeyIdHasBeenSet());
  EXPECT_GT(granted.GetExpiration(),
            std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count());
  EXPECT_FALSE(outcome.GetResult().GetRequestId().empty());
  EXPECT_TRUE(SignAQueryCall(granted));

  const LoggedRequest sent = Logged("GetRoleCredentials").at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/federation/credentials");
  // Fixes both the order of the parameters and the encoding of the space as %20, not "+".
  EXPECT_EQ(sent.query, "role_name=Quarlo%20Local&account_id=111122223333");
  EXPECT_EQ(Header(sent, "x-qor-sso_bearer_token"), "<redacted>");  // present, and kept out of the log
  EXPECT_EQ(Header(sent, "authorization"), "<absent>");

  // A seeded account with leading zeros passes the check and reaches the portal.
  SsoPortalModel::GetRoleCredentialsRequest zeros = RoleRequest(kSsoSeededToken);
  // Twelve digits that would shrink to eight if the ID were ever handled as a number. The refusal
  // below has the name ForbiddenException, while the client's own check would have reported
  // INVALID_PARAMETER.
  zeros.SetAccountId("000011112222");
  const auto forbidden = portal.GetRoleCredentials(zeros);
  ASSERT_FALSE(forbidden.IsSuccess());
  EXPECT_EQ(forbidden.GetError().GetExceptionName(), "ForbiddenException");
}

// Covers refusals made inside the client: first missing members, then a malformed account ID, then
// endpoint settings that exclude each other. The last line confirms for all of them that the
// service saw no request.
TEST_F(SSOClientsAgainstTheLocalService, RequiredMembersAccountIdsAndRefusedEndpointsSendNothing) {
  SSOClient portal(Configuration());
  using Refusal = std::pair<Zyl::Client::CoreErrors, std::string>;
  // Starts from a blank request, lets the caller fill in some members, and reduces the outcome to
  // its error type and a "name: message" text, so one comparison checks all three parts.
  const auto roles = [&](const std::function<void(SsoPortalModel::GetRoleCredentialsRequest&)>& fill) {
    SsoPortalModel::GetRoleCredentialsRequest request;
    fill(request);
    const auto outcome = portal.GetRoleCredentials(request);
    return Refusal(static_cast<Zyl::Client::CoreErrors>(outcome.GetError().GetErrorType()),
                   outcome.GetError().GetExceptionName() + ": " + outcome.GetError().GetMessage());
  };
  const auto withAccount = [](const std::string& account) {
    // The account is copied into the returned function, which therefore does not depend on how
    // long the argument lives.
    return [account](SsoPortalModel::GetRoleCredentialsRequest& r) {
      r.SetRoleName(kSsoRole);
      r.SetAccessToken(kSsoSeededToken);
      r.SetAccountId(account);
    };
  };
  const Refusal missingRole{Zyl::Client::CoreErrors::MISSING_PARAMETER,
                            "MISSING_PARAMETER: Missing required field [RoleName]"};
  // The type and the name differ here: INVALID_PARAMETER_VALUE is the type, and INVALID_PARAMETER
  // is the name in the text.
  const Refusal invalid{Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER: AccountId is invalid"};
  // With nothing set, the role name is the member reported, so it is checked before the account
  // and the token.
  EXPECT_EQ(roles([](auto&) {}), missingRole);
  EXPECT_EQ(roles([](auto& r) { r.SetAccountId(kSsoAccount); }), missingRole);
  EXPECT_EQ(roles([](auto& r) { r.SetRoleName(kSsoRole); r.SetAccessToken("t"); }),
            Refusal(Zyl::Client::CoreErrors::MISSING_PARAMETER, "MISSING_PARAMETER: Missing required field [AccountId]"));
  EXPECT_EQ(roles([](auto& r) { r.SetRoleName(kSsoRole); r.SetAccountId(kSsoAccount); }),
            Refusal(Zyl::Client::CoreErrors::MISSING_PARAMETER,
                    "MISSING_PARAMETER: Missing required field [AccessToken]"));
  // In turn: 11 digits, 13 digits, a letter, an inner space, a leading space, an empty value and a
  // full-width digit. The empty one was set, so it counts as invalid and not as missing. The last
  // has twelve characters but is longer in UTF-8 bytes, and only ASCII digits are accepted.
  for (const char* account : {"11112222333", "1111222233334", "11112222333a", "111122 23333", " 11112222333",
                              "", "１11122223333"}) {
    EXPECT_EQ(roles(withAccount(account)), invalid) << "[" << account << "]";
  }

  SsoPortalModel::ListAccountRolesRequest listRoles;
  // Both the token and a valid account are lacking, and the missing token is reported first. Once
  // it is set, the same request fails on the account, so required members are checked before the
  // format.
  listRoles.SetAccountId("12");
  EXPECT_EQ(portal.ListAccountRoles(listRoles).GetError().GetMessage(), "Missing required field [AccessToken]");
  listRoles.SetAccessToken(kSsoSeededToken);
  EXPECT_EQ(portal.ListAccountRoles(listRoles).GetError().GetMessage(), "AccountId is invalid");
  EXPECT_EQ(portal.ListAccounts(SsoPortalModel::ListAccountsRequest()).GetError().GetMessage(),
            "Missing required field [AccessToken]");
  EXPECT_EQ(portal.Logout(SsoPortalModel::LogoutRequest()).GetError().GetMessage(), "Missing required field [AccessToken]");

  // An override with FIPS or dual stack is refused by the rule set, before anything is sent.
  Zyl::Client::ClientConfiguration fips = Configuration();
  // Configuration already points the client at the local service through an endpoint override, so
  // turning on this switch is enough to cause the conflict.
  fips.useFIPS = true;
  const auto refusedFips = SSOClient(fips).GetRoleCredentials(RoleRequest(kSsoSeededToken));
  EXPECT_EQ(refusedFips.GetError().GetMessage(), "Invalid Configuration: FIPS and custom endpoint are not supported");
  Zyl::Client::ClientConfiguration dualStack = Configuration();
  dualStack.useDualStack = true;
  // The request can stay blank because the endpoint error is the one reported.
  const auto refusedDual = SSOOIDCClient(dualStack).RegisterClient(SsoOidcModel::RegisterClientRequest());
  EXPECT_EQ(static_cast<int32_t>(refusedDual.GetError().GetErrorType()),
            static_cast<int32_t>(Zyl::Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE));
  EXPECT_EQ(refusedDual.GetError().GetMessage(),
            "Invalid Configuration: Dualstack and custom endpoint are not supported");
  // Called without an operation name, so it covers each call in this test, whichever client made
  // it.
  EXPECT_TRUE(Logged().empty());
}

// The order matters: the lists need the seeded token to be alive, and the logout that ends it
// comes last.
TEST_F(SSOClientsAgainstTheLocalService, ListsArePagedAndLogoutEndsTheToken) {
  SSOClient portal(Configuration());
  SsoPortalModel::ListAccountsRequest accounts;
  accounts.SetAccessToken(kSsoSeededToken);
  accounts.SetMaxResults(2);
  const auto first = portal.ListAccounts(accounts);
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().GetMessage();
  ASSERT_EQ(first.GetResult().GetAccountList().size(), 2u);
  EXPECT_EQ(first.GetResult().GetAccountList()[0].GetAccountId(), kSsoAccount);
  EXPECT_EQ(first.GetResult().GetAccountList()[1].GetEmailAddress(), "second@quarlo.local");
  ASSERT_FALSE(first.GetResult().GetNextToken().empty());
  // The same request object is used again, so the page size of two carries over and only the token
  // is new.
  accounts.SetNextToken(first.GetResult().GetNextToken());
  const auto second = portal.ListAccounts(accounts);
  ASSERT_TRUE(second.IsSuccess()) << second.GetError().GetMessage();
  ASSERT_EQ(second.GetResult().GetAccountList().size(), 1u);
  EXPECT_EQ(second.GetResult().GetAccountList()[0].GetAccountName(), "Third");
  EXPECT_EQ(second.GetResult().GetNextToken(), "");
  // Index 1 is the second page. The token from the first answer goes out as it came, ahead of the
  // page size.
  EXPECT_EQ(Logged("ListAccounts").at(1).query, "next_token=2&max_result=2");

  SsoPortalModel::ListAccountRolesRequest roles;
  roles.SetAccessToken(kSsoSeededToken);
  roles.SetAccountId(kSsoAccount);
  const auto listed = portal.ListAccountRoles(roles);
  ASSERT_TRUE(listed.IsSuccess()) << listed.GetError().GetMessage();
  std::vector<std::string> names;
  for (const SsoPortalModel::RoleInfo& role : listed.GetResult().GetRoleList()) names.push_back(role.GetRoleName());
  // The main role comes first, then the extra ones in the order SetUp listed them.
  EXPECT_EQ(names, (std::vector<std::string>{kSsoRole, "Reader", "Writer"}));

  SsoPortalModel::LogoutRequest logout;
  logout.SetAccessToken(kSsoSeededToken);
  ASSERT_TRUE(portal.Logout(logout).IsSuccess());
  EXPECT_EQ(Logged("Logout").at(0).method, "POST");
  // This request listed accounts before the logout, so the ended token is what makes it fail now.
  const auto refused = portal.ListAccounts(accounts);
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(static_cast<int32_t>(refused.GetError().GetErrorType()), 131);  // UnauthorizedException
  EXPECT_FALSE(refused.GetError().ShouldRetry());
}

TEST_F(SSOClientsAgainstTheLocalService, ThrottlingIsRetried) {
  // Makes the service answer this operation with a 429 and an error name that the portal's table
  // marks as retryable.
  quarlo_local::FaultRule throttled;
  throttled.operation = "GetRoleCredentials";
  throttled.status = 429;
  throttled.error_name = "TooManyRequestsException";
  service->Faults().Add(throttled);
  // One retry is allowed, so success means the first answer was taken as retryable and the second
  // attempt was no longer throttled.
  const auto outcome = SSOClient(Configuration(1)).GetRoleCredentials(RoleRequest(kSsoSeededToken));
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  secrets.push_back(outcome.GetResult().GetRoleCredentials().GetSecretAccessKey());
  // The throttled attempt and its retry; a single entry would mean that the fault never took
  // effect.
  EXPECT_EQ(Logged("GetRoleCredentials").size(), 2u);
}

}  // namespace
