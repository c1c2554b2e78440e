// The SSO administration results and shapes read from answer documents: every key into its
// member, absent, null and mistyped values with their flags, lists, dates, booleans,
// enumerations, nested shapes, the scope map, the actor-policy document and the grant union.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "sdk/clients/sso-admin/sso_admin_service_client_model.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/hashing_utils.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/zyl_api.h"

namespace {

using namespace Zyl::SSOAdmin::Model;
using SsoResultsAnswer = Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>;

// The answer the transport hands a reader: the parsed body and, unless null, the request id header.
SsoResultsAnswer SsoResultsDocument(const std::string& body, const char* requestId = "req-1") {
  Zyl::Utils::Json::JsonValue payload(body);
  EXPECT_TRUE(payload.WasParseSuccessful()) << body;
  Zyl::Http::HeaderValueCollection headers;
  if (requestId != nullptr) headers.emplace("x-qorx-requestid", requestId);
  return SsoResultsAnswer(std::move(payload), std::move(headers));
}

// A shape read from one JSON text.
template <typename Shape>
Shape SsoResultsShape(const std::string& text) {
  const Zyl::Utils::Json::JsonValue value(text);
  EXPECT_TRUE(value.WasParseSuccessful()) << text;
  return Shape(value.View());
}

int SsoResultsHash(const char* text) { return Zyl::Utils::HashingUtils::HashString(text); }

class SsoAdminResultsTest : public ::testing::Test {
 protected:
  // The overflow container that keeps unknown enumeration texts lives inside the SDK's life.
  SsoAdminResultsTest() { Zyl::InitAPI(options_); }
  ~SsoAdminResultsTest() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;
};

TEST_F(SsoAdminResultsTest, AccountAssignmentStatusesAndLists) {
  const char* status =
      R"({"CreatedDate":1.2345,"FailureReason":"f","PermissionSetNuv":"ps","PrincipalId":"p","PrincipalType":"GROUP",
          "RequestId":"r","Status":"SUCCEEDED","TargetId":"111","TargetType":"ZYL_ACCOUNT"})";
  const CreateAccountAssignmentResult created(
      SsoResultsDocument(std::string(R"({"AccountAssignmentCreationStatus":)") + status + "}"));
  const AccountAssignmentOperationStatus& s = created.GetAccountAssignmentCreationStatus();
  EXPECT_EQ(s.GetCreatedDate().Millis(), 1234);
  EXPECT_EQ(s.GetFailureReason(), "f");
  EXPECT_EQ(s.GetPermissionSetNuv(), "ps");
  EXPECT_EQ(s.GetPrincipalId(), "p");
  EXPECT_EQ(s.GetPrincipalType(), PrincipalType::GROUP);
  EXPECT_EQ(s.GetRequestId(), "r");
  EXPECT_EQ(s.GetStatus(), StatusValues::SUCCEEDED);
  EXPECT_EQ(s.GetTargetId(), "111");
  EXPECT_EQ(s.GetTargetType(), TargetType::ZYL_ACCOUNT);
  EXPECT_TRUE(s.CreatedDateHasBeenSet() && s.FailureReasonHasBeenSet() && s.PermissionSetNuvHasBeenSet() &&
              s.PrincipalIdHasBeenSet() && s.PrincipalTypeHasBeenSet() && s.RequestIdHasBeenSet() &&
              s.StatusHasBeenSet() && s.TargetIdHasBeenSet() && s.TargetTypeHasBeenSet());
  EXPECT_EQ(created.GetRequestId(), "req-1");

  // Each result reads its own key: the creation status is no deletion status.
  const std::string both = std::string(R"({"AccountAssignmentDeletionStatus":{"TargetId":"d"},)") +
                           R"("AccountAssignmentCreationStatus":{"TargetId":"c"}})";
  EXPECT_EQ(DescribeAccountAssignmentCreationStatusResult(SsoResultsDocument(both))
                .GetAccountAssignmentCreationStatus().GetTargetId(), "c");
  EXPECT_EQ(DeleteAccountAssignmentResult(SsoResultsDocument(both)).GetAccountAssignmentDeletionStatus().GetTargetId(),
            "d");
  EXPECT_EQ(DescribeAccountAssignmentDeletionStatusResult(SsoResultsDocument(both))
                .GetAccountAssignmentDeletionStatus().GetTargetId(), "d");

  // Absent, null and mistyped values.
  const DeleteAccountAssignmentResult sparse(SsoResultsDocument(
      R"({"AccountAssignmentDeletionStatus":{"TargetType":null,"Status":5,"PrincipalId":7,"CreatedDate":"soon"}})"));
  const AccountAssignmentOperationStatus& d = sparse.GetAccountAssignmentDeletionStatus();
  EXPECT_FALSE(d.TargetTypeHasBeenSet());
  EXPECT_EQ(d.GetTargetType(), TargetType::NOT_SET);
  EXPECT_TRUE(d.StatusHasBeenSet());
  EXPECT_EQ(static_cast<int>(d.GetStatus()), 0);  // a number reaches the mapper as the empty text
  EXPECT_TRUE(d.PrincipalIdHasBeenSet());
  EXPECT_EQ(d.GetPrincipalId(), "");
  EXPECT_TRUE(d.CreatedDateHasBeenSet());
  EXPECT_EQ(d.GetCreatedDate().Ticks(), 0);
  EXPECT_TRUE(d.GetCreatedDate().WasParseSuccessful());
  EXPECT_FALSE(d.FailureReasonHasBeenSet());

  const ListAccountAssignmentCreationStatusResult page(SsoResultsDocument(
      R"({"AccountAssignmentsCreationStatus":[{"CreatedDate":2,"RequestId":"a","Status":"IN_PROGRESS"},7,{}],
          "NextToken":"n"})"));
  ASSERT_EQ(page.GetAccountAssignmentsCreationStatus().size(), 3u);
  EXPECT_EQ(page.GetAccountAssignmentsCreationStatus()[0].GetCreatedDate().Millis(), 2000);
  EXPECT_EQ(page.GetAccountAssignmentsCreationStatus()[0].GetRequestId(), "a");
  EXPECT_EQ(page.GetAccountAssignmentsCreationStatus()[0].GetStatus(), StatusValues::IN_PROGRESS);
  EXPECT_FALSE(page.GetAccountAssignmentsCreationStatus()[1].StatusHasBeenSet());
  EXPECT_FALSE(page.GetAccountAssignmentsCreationStatus()[2].RequestIdHasBeenSet());
  EXPECT_EQ(page.GetNextToken(), "n");
  const ListAccountAssignmentDeletionStatusResult deletions(
      SsoResultsDocument(R"({"AccountAssignmentsDeletionStatus":[{"Status":"FAILED"}]})"));
  ASSERT_EQ(deletions.GetAccountAssignmentsDeletionStatus().size(), 1u);
  EXPECT_EQ(deletions.GetAccountAssignmentsDeletionStatus()[0].GetStatus(), StatusValues::FAILED);
  EXPECT_EQ(deletions.GetNextToken(), "");

  const char* assignments =
      R"({"AccountAssignments":[{"AccountId":"1","PermissionSetNuv":"ps","PrincipalId":"p","PrincipalType":"USER"}],
          "NextToken":"t"})";
  const ListAccountAssignmentsResult listed(SsoResultsDocument(assignments));
  const ListAccountAssignmentsForPrincipalResult forPrincipal(SsoResultsDocument(assignments));
  for (const auto* list : {&listed.GetAccountAssignments(), &forPrincipal.GetAccountAssignments()}) {
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].GetAccountId(), "1");
    EXPECT_EQ((*list)[0].GetPermissionSetNuv(), "ps");
    EXPECT_EQ((*list)[0].GetPrincipalId(), "p");
    EXPECT_EQ((*list)[0].GetPrincipalType(), PrincipalType::USER);
  }
  EXPECT_EQ(listed.GetNextToken(), "t");
  EXPECT_EQ(forPrincipal.GetNextToken(), "t");
  EXPECT_TRUE(ListAccountAssignmentsResult(SsoResultsDocument(R"({"AccountAssignments":[]})")).GetAccountAssignments().empty());
}

TEST_F(SsoAdminResultsTest, PermissionSetsAndTheirProvisioning) {
  const char* set =
      R"({"PermissionSet":{"CreatedDate":1.5,"Description":"d","Name":"n","PermissionSetNuv":"ps","RelayState":"rs",
          "SessionDuration":"PT1H"}})";
  for (const PermissionSet& p : {CreatePermissionSetResult(SsoResultsDocument(set)).GetPermissionSet(),
                                 DescribePermissionSetResult(SsoResultsDocument(set)).GetPermissionSet()}) {
    EXPECT_EQ(p.GetCreatedDate().Ticks(), 15000000);
    EXPECT_EQ(p.GetDescription(), "d");
    EXPECT_EQ(p.GetName(), "n");
    EXPECT_EQ(p.GetPermissionSetNuv(), "ps");
    EXPECT_EQ(p.GetRelayState(), "rs");
    EXPECT_EQ(p.GetSessionDuration(), "PT1H");
    EXPECT_TRUE(p.CreatedDateHasBeenSet() && p.DescriptionHasBeenSet() && p.NameHasBeenSet() &&
                p.PermissionSetNuvHasBeenSet() && p.RelayStateHasBeenSet() && p.SessionDurationHasBeenSet());
  }
  for (const char* empty : {R"({"PermissionSet":null})", "{}", R"({"PermissionSet":"ps"})"}) {
    const PermissionSet p = CreatePermissionSetResult(SsoResultsDocument(empty)).GetPermissionSet();
    EXPECT_FALSE(p.NameHasBeenSet() || p.CreatedDateHasBeenSet()) << empty;
  }

  const char* provisioning =
      R"({"PermissionSetProvisioningStatus":{"AccountId":"1","CreatedDate":3,"FailureReason":"f",
          "PermissionSetNuv":"ps","RequestId":"R","Status":"SUCCEEDED"}})";
  for (const PermissionSetProvisioningStatus& s :
       {ProvisionPermissionSetResult(SsoResultsDocument(provisioning, "H")).GetPermissionSetProvisioningStatus(),
        DescribePermissionSetProvisioningStatusResult(SsoResultsDocument(provisioning, "H"))
            .GetPermissionSetProvisioningStatus()}) {
    EXPECT_EQ(s.GetAccountId(), "1");
    EXPECT_EQ(s.GetCreatedDate().Millis(), 3000);
    EXPECT_EQ(s.GetFailureReason(), "f");
    EXPECT_EQ(s.GetPermissionSetNuv(), "ps");
    EXPECT_EQ(s.GetRequestId(), "R");  // the provisioning request, not the call
    EXPECT_EQ(s.GetStatus(), StatusValues::SUCCEEDED);
  }
  EXPECT_EQ(ProvisionPermissionSetResult(SsoResultsDocument(provisioning, "H")).GetRequestId(), "H");

  const ListPermissionSetProvisioningStatusResult statuses(SsoResultsDocument(
      R"({"NextToken":"n","PermissionSetsProvisioningStatus":[{},{"Status":"FAILED","RequestId":"q","CreatedDate":1}]})"));
  ASSERT_EQ(statuses.GetPermissionSetsProvisioningStatus().size(), 2u);
  EXPECT_FALSE(statuses.GetPermissionSetsProvisioningStatus()[0].StatusHasBeenSet());
  EXPECT_EQ(statuses.GetPermissionSetsProvisioningStatus()[1].GetStatus(), StatusValues::FAILED);
  EXPECT_EQ(statuses.GetPermissionSetsProvisioningStatus()[1].GetRequestId(), "q");
  EXPECT_EQ(statuses.GetPermissionSetsProvisioningStatus()[1].GetCreatedDate().Millis(), 1000);
  EXPECT_EQ(statuses.GetNextToken(), "n");

  const char* sets = R"({"NextToken":"t","PermissionSets":["a","b"]})";
  EXPECT_EQ(ListPermissionSetsResult(SsoResultsDocument(sets)).GetPermissionSets(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ListPermissionSetsResult(SsoResultsDocument(sets)).GetNextToken(), "t");
  EXPECT_EQ(ListPermissionSetsProvisionedToAccountResult(SsoResultsDocument(sets)).GetPermissionSets(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ListPermissionSetsProvisionedToAccountResult(SsoResultsDocument(sets)).GetNextToken(), "t");
}

TEST_F(SsoAdminResultsTest, ListsOfTextAppendInDocumentOrder) {
  const struct {
    const char* body;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"AccountIds":["a",1,null]})", {"a", "", ""}},
      {R"({"AccountIds":[]})", {}},
      {R"({"AccountIds":{"x":"p","y":"q"}})", {"p", "q"}},  // an object gives its member values
      {R"({"AccountIds":"a"})", {}},
      {R"({"AccountIds":true})", {}},
      {R"({"AccountIds":null})", {}},
  };
  for (const auto& c : cases) {
    const ListAccountsForProvisionedPermissionSetResult result(SsoResultsDocument(c.body));
    EXPECT_EQ(result.GetAccountIds(), c.ids) << c.body;
    EXPECT_EQ(result.GetNextToken(), "") << c.body;
  }
  // In a shape a list that reads nothing still sets its flag; null does not.
  const struct {
    const char* text;
    size_t entries;
    bool flagged;
  } shapes[] = {{R"({"AuthorizedTargets":"t"})", 0, true},
                {R"({"AuthorizedTargets":[]})", 0, true},
                {R"({"AuthorizedTargets":{"a":"x"}})", 1, true},
                {R"({"AuthorizedTargets":null})", 0, false}};
  for (const auto& s : shapes) {
    const auto scope = SsoResultsShape<ApplicationAccessScope>(s.text);
    EXPECT_EQ(scope.GetAuthorizedTargets().size(), s.entries) << s.text;
    EXPECT_EQ(scope.AuthorizedTargetsHasBeenSet(), s.flagged) << s.text;
  }
  // Lists are appended to, never emptied first.
  ApplicationAccessScope scope = SsoResultsShape<ApplicationAccessScope>(R"({"AuthorizedTargets":["a"]})");
  const Zyl::Utils::Json::JsonValue more(std::string(R"({"AuthorizedTargets":["b"]})"));
  scope = more.View();
  EXPECT_EQ(scope.GetAuthorizedTargets(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SsoAdminResultsTest, PermissionSetPolicies) {
  const struct {
    const char* body;
    const char* policy;
  } inline_policies[] = {{R"({"InlinePolicy":"{\"Version\":\"1\"}"})", "{\"Version\":\"1\"}"},
                         {R"({"InlinePolicy":null})", ""},
                         {R"({"InlinePolicy":12})", ""},
                         {R"({"inlinePolicy":"lower"})", ""},
                         {R"({"InlinePolicy":"first","InlinePolicy":"second"})", "first"}};
  for (const auto& c : inline_policies) {
    EXPECT_EQ(GetInlinePolicyForPermissionSetResult(SsoResultsDocument(c.body)).GetInlinePolicy(), c.policy) << c.body;
  }

  const PermissionsBoundary full = GetPermissionsBoundaryForPermissionSetResult(
      SsoResultsDocument(R"({"PermissionsBoundary":{"CustomerManagedPolicyReference":{"Name":"n","Path":"/p/"},
                                                     "ManagedPolicyNuv":"m"}})"))
                                       .GetPermissionsBoundary();
  EXPECT_EQ(full.GetCustomerManagedPolicyReference().GetName(), "n");
  EXPECT_EQ(full.GetCustomerManagedPolicyReference().GetPath(), "/p/");
  EXPECT_EQ(full.GetManagedPolicyNuv(), "m");
  EXPECT_TRUE(full.CustomerManagedPolicyReferenceHasBeenSet() && full.ManagedPolicyNuvHasBeenSet());
  const auto texty = SsoResultsShape<PermissionsBoundary>(R"({"CustomerManagedPolicyReference":"n"})");
  EXPECT_TRUE(texty.CustomerManagedPolicyReferenceHasBeenSet());
  EXPECT_FALSE(texty.GetCustomerManagedPolicyReference().NameHasBeenSet() ||
               texty.GetCustomerManagedPolicyReference().PathHasBeenSet());
  const auto nulled = SsoResultsShape<PermissionsBoundary>(R"({"ManagedPolicyNuv":null})");
  EXPECT_FALSE(nulled.CustomerManagedPolicyReferenceHasBeenSet() || nulled.ManagedPolicyNuvHasBeenSet());

  const ListCustomerManagedPolicyReferencesInPermissionSetResult references(SsoResultsDocument(
      R"({"CustomerManagedPolicyReferences":[{"Name":"a","Path":"/"}],"NextToken":"t"})"));
  ASSERT_EQ(references.GetCustomerManagedPolicyReferences().size(), 1u);
  EXPECT_EQ(references.GetCustomerManagedPolicyReferences()[0].GetName(), "a");
  EXPECT_EQ(references.GetCustomerManagedPolicyReferences()[0].GetPath(), "/");
  EXPECT_EQ(references.GetNextToken(), "t");

  const ListManagedPoliciesInPermissionSetResult policies(SsoResultsDocument(
      R"({"AttachedManagedPolicies":[{"Name":"only"},null,"x",{"Nuv":"nuv","Name":"both"}]})"));
  ASSERT_EQ(policies.GetAttachedManagedPolicies().size(), 4u);
  EXPECT_TRUE(policies.GetAttachedManagedPolicies()[0].NameHasBeenSet());
  EXPECT_FALSE(policies.GetAttachedManagedPolicies()[0].NuvHasBeenSet());
  for (size_t i : {1u, 2u}) {
    EXPECT_FALSE(policies.GetAttachedManagedPolicies()[i].NameHasBeenSet() ||
                 policies.GetAttachedManagedPolicies()[i].NuvHasBeenSet());
  }
  EXPECT_EQ(policies.GetAttachedManagedPolicies()[3].GetNuv(), "nuv");
  EXPECT_EQ(policies.GetNextToken(), "");
}

TEST_F(SsoAdminResultsTest, ApplicationsWithTheirPortalAndSignInOptions) {
  const char* application =
      R"({"ApplicationAccount":"acc","ApplicationNuv":"app","ApplicationProviderNuv":"prov","CreatedDate":1700000000.5,
          "Description":"d","InstanceNuv":"ins","Name":"n",
          "PortalOptions":{"SignInOptions":{"ApplicationUrl":"https://a","Origin":"ORVANE"},"Visibility":"ENABLED"},
          "Status":"DISABLED"})";
  const DescribeApplicationResult described(SsoResultsDocument(application));
  EXPECT_EQ(described.GetApplicationAccount(), "acc");
  EXPECT_EQ(described.GetApplicationNuv(), "app");
  EXPECT_EQ(described.GetApplicationProviderNuv(), "prov");
  EXPECT_EQ(described.GetCreatedDate().Ticks(), 17000000005000000);
  EXPECT_EQ(described.GetDescription(), "d");
  EXPECT_EQ(described.GetInstanceNuv(), "ins");
  EXPECT_EQ(described.GetName(), "n");
  EXPECT_EQ(described.GetPortalOptions().GetSignInOptions().GetApplicationUrl(), "https://a");
  EXPECT_EQ(described.GetPortalOptions().GetSignInOptions().GetOrigin(), SignInOrigin::ORVANE);
  EXPECT_EQ(static_cast<int>(SignInOrigin::ORVANE), 1);
  EXPECT_EQ(described.GetPortalOptions().GetVisibility(), ApplicationVisibility::ENABLED);
  EXPECT_EQ(static_cast<int>(described.GetStatus()), 2);
  EXPECT_EQ(described.GetRequestId(), "req-1");

  const ListApplicationsResult listed(SsoResultsDocument(
      std::string(R"({"Applications":[)") + application +
      R"(,{"PortalOptions":{}},{"PortalOptions":{"SignInOptions":{"Origin":"APPLICATION"}}},{"Name":"only"},null,5]})"));
  ASSERT_EQ(listed.GetApplications().size(), 6u);
  const Application& first = listed.GetApplications()[0];
  EXPECT_EQ(first.GetName(), "n");
  EXPECT_TRUE(first.ApplicationAccountHasBeenSet() && first.ApplicationNuvHasBeenSet() &&
              first.ApplicationProviderNuvHasBeenSet() && first.CreatedDateHasBeenSet() &&
              first.DescriptionHasBeenSet() && first.InstanceNuvHasBeenSet() && first.NameHasBeenSet() &&
              first.PortalOptionsHasBeenSet() && first.StatusHasBeenSet());
  // An empty portal object sets only its own flag.
  const Application& bare = listed.GetApplications()[1];
  EXPECT_TRUE(bare.PortalOptionsHasBeenSet());
  EXPECT_FALSE(bare.GetPortalOptions().SignInOptionsHasBeenSet() || bare.GetPortalOptions().VisibilityHasBeenSet());
  // Sign-in options holding only their origin.
  const PortalOptions& origin = listed.GetApplications()[2].GetPortalOptions();
  EXPECT_TRUE(origin.SignInOptionsHasBeenSet());
  EXPECT_TRUE(origin.GetSignInOptions().OriginHasBeenSet());
  EXPECT_EQ(origin.GetSignInOptions().GetOrigin(), SignInOrigin::APPLICATION);
  EXPECT_FALSE(origin.GetSignInOptions().ApplicationUrlHasBeenSet());
  EXPECT_EQ(origin.GetSignInOptions().GetApplicationUrl(), "");
  EXPECT_TRUE(listed.GetApplications()[3].NameHasBeenSet());
  EXPECT_FALSE(listed.GetApplications()[3].ApplicationNuvHasBeenSet());
  for (size_t i : {4u, 5u}) EXPECT_FALSE(listed.GetApplications()[i].NameHasBeenSet());
  EXPECT_EQ(listed.GetNextToken(), "");

  // Keys and enumeration texts compare with their capitals.
  const DescribeApplicationResult lower(SsoResultsDocument(R"({"applicationNuv":"x","Status":"disabled"})"));
  EXPECT_EQ(lower.GetApplicationNuv(), "");
  EXPECT_EQ(static_cast<int>(lower.GetStatus()), SsoResultsHash("disabled"));
  EXPECT_EQ(Zyl::GetEnumOverflowContainer()->RetrieveOverflow(SsoResultsHash("disabled")), "disabled");
  EXPECT_EQ(static_cast<int>(DescribeApplicationResult(SsoResultsDocument(R"({"Status":""})")).GetStatus()), 0);
  EXPECT_EQ(CreateApplicationResult(SsoResultsDocument(R"({"ApplicationNuv":"new"})")).GetApplicationNuv(), "new");
}

TEST_F(SsoAdminResultsTest, ApplicationProvidersAndTheirScopeMap) {
  const char* provider =
      R"({"ApplicationProviderNuv":"prov","DisplayData":{"Description":"d","DisplayName":"dn","IconUrl":12},
          "FederationProtocol":"OAUTH",
          "ResourceServerConfig":{"Scopes":{"w":{},"r":{"DetailedTitle":"T"},"w":{"DetailedTitle":"second"}}}})";
  const DescribeApplicationProviderResult described(SsoResultsDocument(provider));
  EXPECT_EQ(described.GetApplicationProviderNuv(), "prov");
  EXPECT_EQ(described.GetDisplayData().GetDescription(), "d");
  EXPECT_EQ(described.GetDisplayData().GetDisplayName(), "dn");
  EXPECT_EQ(described.GetDisplayData().GetIconUrl(), "");
  EXPECT_TRUE(described.GetDisplayData().IconUrlHasBeenSet());
  EXPECT_EQ(static_cast<int>(described.GetFederationProtocol()), 2);
  const auto& scopes = described.GetResourceServerConfig().GetScopes();
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(scopes.begin()->first, "r");  // name order, not document order
  EXPECT_EQ(scopes.at("r").GetDetailedTitle(), "T");
  EXPECT_TRUE(scopes.at("r").DetailedTitleHasBeenSet());
  EXPECT_FALSE(scopes.at("r").LongDescriptionHasBeenSet());
  // The first "w" counts.
  EXPECT_FALSE(scopes.at("w").DetailedTitleHasBeenSet() || scopes.at("w").LongDescriptionHasBeenSet());
  EXPECT_TRUE(described.GetResourceServerConfig().ScopesHasBeenSet());

  const ListApplicationProvidersResult listed(SsoResultsDocument(
      std::string(R"({"ApplicationProviders":[)") + provider + R"(,{"FederationProtocol":"SAML"}],"NextToken":"t"})"));
  ASSERT_EQ(listed.GetApplicationProviders().size(), 2u);
  const ApplicationProvider& p = listed.GetApplicationProviders()[0];
  EXPECT_TRUE(p.ApplicationProviderNuvHasBeenSet() && p.DisplayDataHasBeenSet() && p.FederationProtocolHasBeenSet() &&
              p.ResourceServerConfigHasBeenSet());
  EXPECT_EQ(p.GetResourceServerConfig().GetScopes().size(), 2u);
  EXPECT_EQ(listed.GetApplicationProviders()[1].GetFederationProtocol(), FederationProtocol::SAML);
  EXPECT_FALSE(listed.GetApplicationProviders()[1].ResourceServerConfigHasBeenSet());
  EXPECT_EQ(listed.GetNextToken(), "t");

  // A value without named members gives no entries, the flag set all the same; an array's
  // elements have no names.
  for (const char* none : {R"({"Scopes":{}})", R"({"Scopes":"s"})", R"({"Scopes":[]})", R"({"Scopes":[{"DetailedTitle":"x"},3]})",
                           R"({"Scopes":7})"}) {
    const auto config = SsoResultsShape<ResourceServerConfig>(none);
    EXPECT_TRUE(config.GetScopes().empty()) << none;
    EXPECT_TRUE(config.ScopesHasBeenSet()) << none;
  }
  EXPECT_FALSE(SsoResultsShape<ResourceServerConfig>(R"({"Scopes":null})").ScopesHasBeenSet());
  // An existing entry is read into: what the new value lacks keeps its old value.
  ResourceServerConfig config = SsoResultsShape<ResourceServerConfig>(R"({"Scopes":{"r":{"DetailedTitle":"T"}}})");
  const Zyl::Utils::Json::JsonValue again(std::string(R"({"Scopes":{"r":{"LongDescription":"L"},"a":{}}})"));
  config = again.View();
  ASSERT_EQ(config.GetScopes().size(), 2u);
  EXPECT_EQ(config.GetScopes().at("r").GetDetailedTitle(), "T");
  EXPECT_EQ(config.GetScopes().at("r").GetLongDescription(), "L");
}

TEST_F(SsoAdminResultsTest, ApplicationAssignmentsScopesAndTheAssignmentFlag) {
  const DescribeApplicationAssignmentResult described(
      SsoResultsDocument(R"({"ApplicationNuv":"app","PrincipalId":"p","PrincipalType":"USER"})"));
  EXPECT_EQ(described.GetApplicationNuv(), "app");
  EXPECT_EQ(described.GetPrincipalId(), "p");
  EXPECT_EQ(described.GetPrincipalType(), PrincipalType::USER);
  const GetApplicationAccessScopeResult scope(SsoResultsDocument(R"({"AuthorizedTargets":["a",1],"Scope":"s"})"));
  EXPECT_EQ(scope.GetAuthorizedTargets(), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(scope.GetScope(), "s");

  const struct {
    const char* body;
    bool required;
  } flags[] = {{R"({"AssignmentRequired":true})", true},   {R"({"AssignmentRequired":false})", false},
               {R"({"AssignmentRequired":2.7})", true},    {R"({"AssignmentRequired":0.5})", false},
               {R"({"AssignmentRequired":-1})", true},     {R"({"AssignmentRequired":"true"})", false},
               {R"({"AssignmentRequired":[true]})", false}, {R"({"AssignmentRequired":null})", false},
               {"{}", false}};
  for (const auto& f : flags) {
    EXPECT_EQ(GetApplicationAssignmentConfigurationResult(SsoResultsDocument(f.body)).GetAssignmentRequired(), f.required)
        << f.body;
  }

  const ListApplicationAccessScopesResult scopes(
      SsoResultsDocument(R"({"NextToken":"t","Scopes":[{"AuthorizedTargets":["x"],"Scope":"s"},{}]})"));
  ASSERT_EQ(scopes.GetScopes().size(), 2u);
  EXPECT_EQ(scopes.GetScopes()[0].GetAuthorizedTargets(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(scopes.GetScopes()[0].GetScope(), "s");
  EXPECT_FALSE(scopes.GetScopes()[1].ScopeHasBeenSet() || scopes.GetScopes()[1].AuthorizedTargetsHasBeenSet());
  EXPECT_EQ(scopes.GetNextToken(), "t");

  const char* assignments =
      R"({"ApplicationAssignments":[{"ApplicationNuv":"app","PrincipalId":"p","PrincipalType":"user"}],"NextToken":"t"})";
  const ListApplicationAssignmentsResult perApplication(SsoResultsDocument(assignments));
  const ListApplicationAssignmentsForPrincipalResult perPrincipal(SsoResultsDocument(assignments));
  for (const auto* list : {&perApplication.GetApplicationAssignments(), &perPrincipal.GetApplicationAssignments()}) {
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].GetApplicationNuv(), "app");
    EXPECT_EQ((*list)[0].GetPrincipalId(), "p");
    EXPECT_EQ(static_cast<int>((*list)[0].GetPrincipalType()), SsoResultsHash("user"));
    EXPECT_TRUE((*list)[0].PrincipalTypeHasBeenSet());
  }
  EXPECT_EQ(perPrincipal.GetNextToken(), "t");
}

TEST_F(SsoAdminResultsTest, TheActorPolicyIsADeepCopyThatOutlivesTheAnswer) {
  const std::string policy = R"({"Version":"1","Statement":[{"Effect":"Allow","Principal":{"Zyl":["a","b"]}}]})";
  std::optional<GetApplicationAuthenticationMethodResult> kept;
  {
    const SsoResultsAnswer answer =
        SsoResultsDocument(R"({"AuthenticationMethod":{"Iam":{"ActorPolicy":)" + policy + "}}}");
    kept.emplace(answer);
  }  // the answer's document is freed here
  const IamAuthenticationMethod& iam = kept->GetAuthenticationMethod().GetIam();
  ASSERT_TRUE(iam.ActorPolicyHasBeenSet());
  EXPECT_EQ(iam.GetActorPolicy().View().WriteCompact(), Zyl::Utils::Json::JsonValue(policy).View().WriteCompact());
  EXPECT_EQ(iam.GetActorPolicy().View().GetArray("Statement")[0].GetObject("Principal").GetArray("Zyl")[1].AsString(),
            "b");
  EXPECT_TRUE(iam.GetActorPolicy().WasParseSuccessful());
  EXPECT_TRUE(kept->GetAuthenticationMethod().IamHasBeenSet());
  // A copy of the shape copies the document too.
  const IamAuthenticationMethod copy = iam;
  kept.reset();
  EXPECT_EQ(copy.GetActorPolicy().View().GetString("Version"), "1");

  const auto text = SsoResultsShape<IamAuthenticationMethod>(R"({"ActorPolicy":"policy text"})");
  EXPECT_TRUE(text.GetActorPolicy().View().IsString());
  EXPECT_EQ(text.GetActorPolicy().View().AsString(), "policy text");
  const auto nulled = SsoResultsShape<IamAuthenticationMethod>(R"({"ActorPolicy":null})");
  EXPECT_FALSE(nulled.ActorPolicyHasBeenSet());
  EXPECT_EQ(nulled.GetActorPolicy().View().WriteCompact(false), "");
  const auto bare = SsoResultsShape<AuthenticationMethod>(R"({"Iam":{}})");
  EXPECT_TRUE(bare.IamHasBeenSet());
  EXPECT_FALSE(bare.GetIam().ActorPolicyHasBeenSet());

  const ListApplicationAuthenticationMethodsResult methods(SsoResultsDocument(
      R"({"AuthenticationMethods":[{"AuthenticationMethodType":"IAM"},{"AuthenticationMethodType":"Iam",
          "AuthenticationMethod":{"Iam":{"ActorPolicy":{}}}},{"AuthenticationMethodType":4}],"NextToken":"t"})"));
  ASSERT_EQ(methods.GetAuthenticationMethods().size(), 3u);
  EXPECT_EQ(methods.GetAuthenticationMethods()[0].GetAuthenticationMethodType(), AuthenticationMethodType::IAM);
  EXPECT_FALSE(methods.GetAuthenticationMethods()[0].AuthenticationMethodHasBeenSet());
  EXPECT_EQ(static_cast<int>(methods.GetAuthenticationMethods()[1].GetAuthenticationMethodType()), SsoResultsHash("Iam"));
  EXPECT_TRUE(methods.GetAuthenticationMethods()[1].GetAuthenticationMethod().GetIam().ActorPolicyHasBeenSet());
  EXPECT_EQ(static_cast<int>(methods.GetAuthenticationMethods()[2].GetAuthenticationMethodType()), 0);
  EXPECT_TRUE(methods.GetAuthenticationMethods()[2].AuthenticationMethodTypeHasBeenSet());
  EXPECT_EQ(methods.GetNextToken(), "t");
}

TEST_F(SsoAdminResultsTest, GrantsKeepEveryMemberPresent) {
  const GetApplicationGrantResult all(SsoResultsDocument(
      R"({"Grant":{"AuthorizationCode":{"RedirectUris":["a",1,null]},
                   "JwtBearer":{"AuthorizedTokenIssuers":[{"TrustedTokenIssuerNuv":"tti"},5,
                                                          {"AuthorizedAudiences":["aud"]}]},
                   "RefreshToken":{},"TokenExchange":{"Anything":1}}})"));
  const Grant& g = all.GetGrant();
  EXPECT_TRUE(g.AuthorizationCodeHasBeenSet() && g.JwtBearerHasBeenSet() && g.RefreshTokenHasBeenSet() &&
              g.TokenExchangeHasBeenSet());
  EXPECT_EQ(g.GetAuthorizationCode().GetRedirectUris(), (std::vector<std::string>{"a", "", ""}));
  const auto& issuers = g.GetJwtBearer().GetAuthorizedTokenIssuers();
  ASSERT_EQ(issuers.size(), 3u);
  EXPECT_EQ(issuers[0].GetTrustedTokenIssuerNuv(), "tti");
  EXPECT_TRUE(issuers[0].TrustedTokenIssuerNuvHasBeenSet());
  EXPECT_FALSE(issuers[0].AuthorizedAudiencesHasBeenSet());
  EXPECT_FALSE(issuers[1].TrustedTokenIssuerNuvHasBeenSet() || issuers[1].AuthorizedAudiencesHasBeenSet());
  EXPECT_EQ(issuers[2].GetAuthorizedAudiences(), (std::vector<std::string>{"aud"}));

  // A member without settings counts by its key alone.
  const struct {
    const char* refresh;
    bool flagged;
  } refreshes[] = {{"{}", true}, {R"("text")", true}, {"5", true}, {"[]", true}, {"null", false}};
  for (const auto& r : refreshes) {
    const auto grant = SsoResultsShape<Grant>(std::string(R"({"RefreshToken":)") + r.refresh + "}");
    EXPECT_EQ(grant.RefreshTokenHasBeenSet(), r.flagged) << r.refresh;
    EXPECT_FALSE(grant.AuthorizationCodeHasBeenSet() || grant.JwtBearerHasBeenSet() || grant.TokenExchangeHasBeenSet());
  }
  const auto code = SsoResultsShape<Grant>(R"({"AuthorizationCode":{}})");
  EXPECT_TRUE(code.AuthorizationCodeHasBeenSet());
  EXPECT_FALSE(code.GetAuthorizationCode().RedirectUrisHasBeenSet());
  EXPECT_TRUE(SsoResultsShape<Grant>(R"({"AuthorizationCode":{"RedirectUris":[]}})")
                  .GetAuthorizationCode().RedirectUrisHasBeenSet());

  const ListApplicationGrantsResult grants(SsoResultsDocument(
      R"({"Grants":[{"GrantType":"authorization_code","Grant":{"AuthorizationCode":{}}},{"GrantType":"refresh_token"},
                    {"GrantType":"urn:ietf:params:oauth:grant-type:jwt-bearer"},
                    {"GrantType":"urn:ietf:params:oauth:grant-type:token-exchange"},
                    {"GrantType":"AUTHORIZATION_CODE"},{"GrantType":null},{}],"NextToken":"t"})"));
  ASSERT_EQ(grants.GetGrants().size(), 7u);
  const int expected[] = {1, 2, 3, 4, SsoResultsHash("AUTHORIZATION_CODE"), 0, 0};
  for (size_t i = 0; i < grants.GetGrants().size(); ++i) {
    EXPECT_EQ(static_cast<int>(grants.GetGrants()[i].GetGrantType()), expected[i]) << i;
    EXPECT_EQ(grants.GetGrants()[i].GrantTypeHasBeenSet(), i < 5) << i;
  }
  EXPECT_TRUE(grants.GetGrants()[0].GetGrant().AuthorizationCodeHasBeenSet());
  EXPECT_FALSE(grants.GetGrants()[1].GrantHasBeenSet());
  EXPECT_EQ(grants.GetNextToken(), "t");
}

TEST_F(SsoAdminResultsTest, TrustedTokenIssuers) {
  const DescribeTrustedTokenIssuerResult described(SsoResultsDocument(
      R"({"Name":"n","TrustedTokenIssuerNuv":"tti","TrustedTokenIssuerType":"OIDC_JWT",
          "TrustedTokenIssuerConfiguration":{"OidcJwtConfiguration":{"IssuerUrl":"https://i",
                                                                     "JwksRetrievalOption":"OPEN_ID_DISCOVERY"}}})"));
  EXPECT_EQ(described.GetName(), "n");
  EXPECT_EQ(described.GetTrustedTokenIssuerNuv(), "tti");
  EXPECT_EQ(described.GetTrustedTokenIssuerType(), TrustedTokenIssuerType::OIDC_JWT);
  const TrustedTokenIssuerConfiguration& configuration = described.GetTrustedTokenIssuerConfiguration();
  EXPECT_TRUE(configuration.OidcJwtConfigurationHasBeenSet());
  const OidcJwtConfiguration& oidc = configuration.GetOidcJwtConfiguration();
  EXPECT_EQ(oidc.GetIssuerUrl(), "https://i");
  EXPECT_TRUE(oidc.IssuerUrlHasBeenSet());
  EXPECT_EQ(oidc.GetJwksRetrievalOption(), JwksRetrievalOption::OPEN_ID_DISCOVERY);
  EXPECT_TRUE(oidc.JwksRetrievalOptionHasBeenSet());
  EXPECT_FALSE(oidc.ClaimAttributePathHasBeenSet() || oidc.IdentityStoreAttributePathHasBeenSet());
  const auto paths = SsoResultsShape<OidcJwtConfiguration>(R"({"ClaimAttributePath":"c","IdentityStoreAttributePath":"i"})");
  EXPECT_EQ(paths.GetClaimAttributePath(), "c");
  EXPECT_EQ(paths.GetIdentityStoreAttributePath(), "i");
  EXPECT_FALSE(DescribeTrustedTokenIssuerResult(SsoResultsDocument(R"({"TrustedTokenIssuerConfiguration":"c"})"))
                   .GetTrustedTokenIssuerConfiguration().OidcJwtConfigurationHasBeenSet());

  const ListTrustedTokenIssuersResult listed(SsoResultsDocument(
      R"({"TrustedTokenIssuers":[{"Name":"n","TrustedTokenIssuerNuv":"tti","TrustedTokenIssuerType":"OIDC_JWT"},null]})"));
  ASSERT_EQ(listed.GetTrustedTokenIssuers().size(), 2u);
  EXPECT_EQ(listed.GetTrustedTokenIssuers()[0].GetName(), "n");
  EXPECT_EQ(listed.GetTrustedTokenIssuers()[0].GetTrustedTokenIssuerNuv(), "tti");
  EXPECT_EQ(listed.GetTrustedTokenIssuers()[0].GetTrustedTokenIssuerType(), TrustedTokenIssuerType::OIDC_JWT);
  EXPECT_FALSE(listed.GetTrustedTokenIssuers()[1].NameHasBeenSet() ||
               listed.GetTrustedTokenIssuers()[1].TrustedTokenIssuerTypeHasBeenSet());
  EXPECT_EQ(listed.GetNextToken(), "");
  EXPECT_EQ(CreateTrustedTokenIssuerResult(SsoResultsDocument(R"({"TrustedTokenIssuerNuv":"new"})")).GetTrustedTokenIssuerNuv(),
            "new");
}

TEST_F(SsoAdminResultsTest, InstancesAndAccessControlAttributes) {
  const DescribeInstanceResult described(SsoResultsDocument(
      R"({"CreatedDate":1700000000.5,"IdentityStoreId":"ids","InstanceNuv":"ins","Name":"n","OwnerAccountId":"1",
          "Status":"ACTIVE"})"));
  EXPECT_EQ(described.GetCreatedDate().Ticks(), 17000000005000000);
  EXPECT_EQ(described.GetIdentityStoreId(), "ids");
  EXPECT_EQ(described.GetInstanceNuv(), "ins");
  EXPECT_EQ(described.GetName(), "n");
  EXPECT_EQ(described.GetOwnerAccountId(), "1");
  EXPECT_EQ(static_cast<int>(described.GetStatus()), 3);
  EXPECT_EQ(static_cast<int>(DescribeInstanceResult(SsoResultsDocument(R"({"Status":null})")).GetStatus()), 0);

  const DescribeInstanceAccessControlAttributeConfigurationResult configured(SsoResultsDocument(
      R"({"InstanceAccessControlAttributeConfiguration":{"AccessControlAttributes":[
            {"Key":"dept","Value":{"Source":["${path:a}",1,"${path:b}"]}},{"Key":"k","Value":"text"},
            {"Value":{"Source":[]}}]},
          "Status":"CREATION_FAILED","StatusReason":"why"})"));
  EXPECT_EQ(static_cast<int>(configured.GetStatus()), 3);
  EXPECT_EQ(configured.GetStatusReason(), "why");
  EXPECT_TRUE(configured.GetInstanceAccessControlAttributeConfiguration().AccessControlAttributesHasBeenSet());
  const auto& attributes = configured.GetInstanceAccessControlAttributeConfiguration().GetAccessControlAttributes();
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].GetKey(), "dept");
  EXPECT_EQ(attributes[0].GetValue().GetSource(), (std::vector<std::string>{"${path:a}", "", "${path:b}"}));
  // A text where the value object belongs.
  EXPECT_TRUE(attributes[1].ValueHasBeenSet());
  EXPECT_FALSE(attributes[1].GetValue().SourceHasBeenSet());
  EXPECT_TRUE(attributes[1].GetValue().GetSource().empty());
  EXPECT_FALSE(attributes[2].KeyHasBeenSet());
  EXPECT_TRUE(attributes[2].GetValue().SourceHasBeenSet());

  const ListInstancesResult listed(SsoResultsDocument(
      R"({"Instances":[{"Name":"only","InstanceNuv":12,"CreatedDate":"soon"},5],"NextToken":"t"})"));
  ASSERT_EQ(listed.GetInstances().size(), 2u);
  const InstanceMetadata& first = listed.GetInstances()[0];
  EXPECT_EQ(first.GetName(), "only");
  EXPECT_EQ(first.GetInstanceNuv(), "");
  EXPECT_TRUE(first.InstanceNuvHasBeenSet());
  EXPECT_TRUE(first.CreatedDateHasBeenSet());
  EXPECT_EQ(first.GetCreatedDate().Ticks(), 0);
  EXPECT_FALSE(first.StatusHasBeenSet() || first.IdentityStoreIdHasBeenSet() || first.OwnerAccountIdHasBeenSet());
  EXPECT_FALSE(listed.GetInstances()[1].NameHasBeenSet());
  EXPECT_EQ(listed.GetNextToken(), "t");
  EXPECT_EQ(CreateInstanceResult(SsoResultsDocument(R"({"InstanceNuv":"new","instanceNuv":"other"})")).GetInstanceNuv(),
            "new");
}

TEST_F(SsoAdminResultsTest, DatesTruncateTowardZeroAndSaturate) {
  constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMinTicks = std::numeric_limits<int64_t>::min();
  const struct {
    const char* value;
    int64_t ticks;
  } cases[] = {
      {"1.2345", 12340000},      {"1.0009", 10000000},   {"0.0004", 0},
      {"-1.5", -15000000},       {"-0.0019", -10000},    {"1700000000.5", 17000000005000000},
      {"\"2024-01-01\"", 0},     {"true", 0},            {"1e300", kMaxTicks},
      {"-1e300", kMinTicks},     {"1e400", kMaxTicks},   {"-1e400", kMinTicks},
      {"9.3e14", kMaxTicks},  // milliseconds inside 64 bits, ticks beyond them
  };
  for (const auto& c : cases) {
    const DescribeInstanceResult result(SsoResultsDocument(std::string(R"({"CreatedDate":)") + c.value + "}"));
    EXPECT_EQ(result.GetCreatedDate().Ticks(), c.ticks) << c.value;
    EXPECT_TRUE(result.GetCreatedDate().WasParseSuccessful()) << c.value;
  }
  const auto inShape = SsoResultsShape<PermissionSet>(R"({"CreatedDate":"text"})");
  EXPECT_TRUE(inShape.CreatedDateHasBeenSet());
  EXPECT_EQ(inShape.GetCreatedDate().Ticks(), 0);
  EXPECT_TRUE(inShape.GetCreatedDate().WasParseSuccessful());
}

TEST_F(SsoAdminResultsTest, EnumerationsThroughTheirMappers) {
  const struct {
    int value;
    int expected;
  } cases[] = {
      {static_cast<int>(GrantTypeMapper::GetGrantTypeForName("authorization_code")), 1},
      {static_cast<int>(GrantTypeMapper::GetGrantTypeForName("refresh_token")), 2},
      {static_cast<int>(GrantTypeMapper::GetGrantTypeForName("urn:ietf:params:oauth:grant-type:jwt-bearer")), 3},
      {static_cast<int>(GrantTypeMapper::GetGrantTypeForName("urn:ietf:params:oauth:grant-type:token-exchange")), 4},
      {static_cast<int>(GrantTypeMapper::GetGrantTypeForName("Refresh_Token")), SsoResultsHash("Refresh_Token")},
      {static_cast<int>(InstanceStatusMapper::GetInstanceStatusForName("ACTIVE")), 3},
      {static_cast<int>(InstanceStatusMapper::GetInstanceStatusForName("active")), SsoResultsHash("active")},
      {static_cast<int>(InstanceAccessControlAttributeConfigurationStatusMapper::
                            GetInstanceAccessControlAttributeConfigurationStatusForName("CREATION_FAILED")), 3},
      {static_cast<int>(SignInOriginMapper::GetSignInOriginForName("ORVANE")), 1},
      {static_cast<int>(FederationProtocolMapper::GetFederationProtocolForName("OAUTH")), 2},
      {static_cast<int>(ApplicationStatusMapper::GetApplicationStatusForName("DISABLED")), 2},
      {static_cast<int>(ApplicationVisibilityMapper::GetApplicationVisibilityForName("DISABLED")), 2},
      {static_cast<int>(AuthenticationMethodTypeMapper::GetAuthenticationMethodTypeForName("")), 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].value, cases[i].expected) << i;
  }
  EXPECT_EQ(Zyl::GetEnumOverflowContainer()->RetrieveOverflow(SsoResultsHash("Refresh_Token")), "Refresh_Token");
}

// Results that keep only the request id: a full body is not read, and without the header the id
// stays empty.
template <typename Result>
void SsoResultsExpectOnlyTheRequestIdOf() {
  const std::string body = R"({"RequestId":"body","PermissionSet":{"Name":"n"},"InstanceNuv":"i","Status":"ACTIVE"})";
  EXPECT_EQ(Result(SsoResultsDocument(body, "req-9")).GetRequestId(), "req-9");
  EXPECT_EQ(Result(SsoResultsDocument(body, nullptr)).GetRequestId(), "");
}

template <typename... Results>
void SsoResultsExpectOnlyTheRequestId() {
  (SsoResultsExpectOnlyTheRequestIdOf<Results>(), ...);
}

TEST_F(SsoAdminResultsTest, ResultsThatKeepOnlyTheRequestIdIgnoreTheBody) {
  SsoResultsExpectOnlyTheRequestId<
      DeletePermissionSetResult, UpdatePermissionSetResult, AttachCustomerManagedPolicyReferenceToPermissionSetResult,
      AttachManagedPolicyToPermissionSetResult, DeleteInlinePolicyFromPermissionSetResult,
      DeletePermissionsBoundaryFromPermissionSetResult, DetachCustomerManagedPolicyReferenceFromPermissionSetResult,
      DetachManagedPolicyFromPermissionSetResult, PutInlinePolicyToPermissionSetResult,
      PutPermissionsBoundaryToPermissionSetResult, DeleteApplicationResult, UpdateApplicationResult,
      CreateApplicationAssignmentResult, DeleteApplicationAssignmentResult, PutApplicationAssignmentConfigurationResult,
      DeleteTrustedTokenIssuerResult, UpdateTrustedTokenIssuerResult, CreateInstanceAccessControlAttributeConfigurationResult,
      DeleteInstanceResult, DeleteInstanceAccessControlAttributeConfigurationResult, UpdateInstanceResult,
      UpdateInstanceAccessControlAttributeConfigurationResult>();
  // The header is read even when the payload is not an object.
  EXPECT_EQ(DescribeInstanceResult(SsoResultsDocument("[1,2]", "req-3")).GetRequestId(), "req-3");
  EXPECT_EQ(DescribeInstanceResult(SsoResultsDocument("[1,2]", "req-3")).GetInstanceNuv(), "");
}

}  // namespace
