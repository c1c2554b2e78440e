// The SSO administration model: the operation table and its kinds of result, the tag-listing
// request's body and headers, the tags reader, the enumeration mappers and the error names, and
// the rule set's outcomes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/clients/sso-admin/sso_admin_endpoint_provider.h"
#include "sdk/clients/sso-admin/sso_admin_endpoint_rules.h"
#include "sdk/clients/sso-admin/model/grant_type.h"
#include "sdk/clients/sso-admin/model/instance_status.h"
#include "sdk/clients/sso-admin/model/jwks_retrieval_option.h"
#include "sdk/clients/sso-admin/model/principal_type.h"
#include "sdk/clients/sso-admin/model/provisioning_target.h"
#include "sdk/clients/sso-admin/model/status_values.h"
#include "sdk/clients/sso-admin/model/trusted_token_issuer_type.h"
#include "sdk/clients/sso-admin/sso_admin_error_marshaller.h"
#include "sdk/clients/sso-admin/sso_admin_requests.h"
#include "sdk/clients/sso-admin/sso_admin_service_client_model.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/zyl_api.h"
#include "sts_test_support.h"

namespace {

using namespace Zyl::SSOAdmin::Model;
using SsoAdminAnswer = Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>;

// Runs each test inside the SDK's life. Tests that read what only a running SDK keeps, such as the
// enumeration overflow container, need this fixture and not a plain TEST.
class SsoAdminModelTest : public ::testing::Test {
 protected:
  // The options member is built before this body runs and destroyed after the destructor's body,
  // so InitAPI and ShutdownAPI both get the same live object.
  SsoAdminModelTest() { Zyl::InitAPI(options_); }
  ~SsoAdminModelTest() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;
};

// Sorts an outcome type at compile time: 0 when its result is NoResult, 1 for any other result.
// declval lets the type be examined without building an outcome, and decay_t strips a reference or
// const from GetResult's return type, which would otherwise make is_same_v false.
template <typename Outcome>
constexpr int SsoAdminResultKind() {
  using Result = std::decay_t<decltype(std::declval<Outcome>().GetResult())>;
  if constexpr (std::is_same_v<Result, Zyl::NoResult>) return 0;
  return 1;
}

TEST(SsoAdminOperations, SeventyThreeInByteOrderWithTheirKindsOfResult) {
  std::vector<std::string> names;
  int noResult = 0;
// Expanded once for each entry of the operation table. It turns the name into text for the order
// check and pastes "Outcome" onto it to find the type, so a table entry without a matching outcome
// type does not compile.
#define SSO_ADMIN_LIST_OPERATION(Operation) \
  names.push_back(#Operation);              \
  noResult += SsoAdminResultKind<Operation##Outcome>() == 0 ? 1 : 0;
  ZYL_SSOADMIN_OPERATIONS(SSO_ADMIN_LIST_OPERATION)
#undef SSO_ADMIN_LIST_OPERATION
  ASSERT_EQ(names.size(), 73u);
  // std::string compares byte by byte, so upper case sorts before lower case. The names must keep
  // that order in the table itself, as nothing here sorts them.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Indexes count from zero, so these two are the 37th and 38th of the 73 names. They pin the
  // middle of the table, where an operation added or dropped before them shifts both.
  EXPECT_EQ(names[36], "GetApplicationGrant");
  EXPECT_EQ(names[37], "GetInlinePolicyForPermissionSet");
  EXPECT_EQ(noResult, 6);
  // The static assertions name three of the six operations without a result, and one with a
  // result, so a change of their kind stops the build and not just the test.
  static_assert(SsoAdminResultKind<PutApplicationGrantOutcome>() == 0);
  static_assert(SsoAdminResultKind<PutApplicationAccessScopeOutcome>() == 0);
  static_assert(SsoAdminResultKind<PutApplicationAuthenticationMethodOutcome>() == 0);
  static_assert(SsoAdminResultKind<TagResourceOutcome>() == 1);
}

TEST(SsoAdminTagListing, BodyHoldsTheSetMembersAndTheThreeHeaders) {
  ListTagsForResourceRequest request;
  // A request with nothing set ends in a newline after the closing brace, while one with members
  // ends at the brace. The texts are compared byte for byte, so both forms matter.
  EXPECT_EQ(request.SerializePayload(), "{\n}\n");
  request.SetResourceNuv("nuv:qor:sso::app/ins-1/apl-1");
  EXPECT_EQ(request.SerializePayload(), "{\n\t\"ResourceNuv\":\t\"nuv:qor:sso::app/ins-1/apl-1\"\n}");
  // An empty text still counts as set and is written as "". The resource was set first yet comes
  // out last, so the members' order in the body does not follow the order of the setter calls.
  request.SetNextToken("");
  request.SetInstanceNuv("nuv:qor:sso:::instance/ins-1");
  EXPECT_EQ(request.SerializePayload(),
            "{\n\t\"InstanceNuv\":\t\"nuv:qor:sso:::instance/ins-1\",\n\t\"NextToken\":\t\"\",\n"
            "\t\"ResourceNuv\":\t\"nuv:qor:sso::app/ins-1/apl-1\"\n}");
  // The whole collection is compared, so an additional header fails the test just as a missing one
  // does.
  EXPECT_EQ(request.GetHeaders(),
            (Zyl::Http::HeaderValueCollection{{"X-Qor-Target", "DravExternalService.ListTagsForResource"},
                                              {"content-type", "application/x-qor-json-1.1"},
                                              {"x-qor-api-version", "2020-07-20"}}));
  // A second request type shows that the target's part after the dot follows the operation.
  const DeletePermissionSetRequest other;
  EXPECT_EQ(other.GetHeaders().at("X-Qor-Target"), "DravExternalService.DeletePermissionSet");
  EXPECT_EQ(other.SerializePayload(), "{\n}\n");
}

TEST_F(SsoAdminModelTest, TagsAreReadByTheAccessorRules) {
  // The five array elements are, in order, a full tag, one without a value, one with a null value,
  // a bare number and one whose key is a number. The checks below go through them by index.
  const ListTagsForResourceResult page(SsoAdminAnswer(
      Zyl::Utils::Json::JsonValue(
          R"({"NextToken":null,"Tags":[{"Key":"role","Value":"r"},{"Key":"k"},{"Key":"n","Value":null},7,{"Key":5}]})"),
      Zyl::Http::HeaderValueCollection{{"x-qorx-requestid", "req-7"}}));
  // A null token reads as empty text, the same as a missing one.
  EXPECT_EQ(page.GetNextToken(), "");
  // The bare 7 is not dropped: it becomes a tag with nothing set, so five elements give five tags
  // and the indexes still match the document.
  ASSERT_EQ(page.GetTags().size(), 5u);
  EXPECT_EQ(page.GetTags()[0].GetValue(), "r");
  EXPECT_TRUE(page.GetTags()[0].ValueHasBeenSet());
  EXPECT_FALSE(page.GetTags()[1].ValueHasBeenSet());  // missing
  EXPECT_FALSE(page.GetTags()[2].ValueHasBeenSet());  // null
  EXPECT_FALSE(page.GetTags()[3].KeyHasBeenSet());    // not an object
  EXPECT_EQ(page.GetTags()[4].GetKey(), "");          // another type reads as empty text
  // The number 5 is present and not null, so the key counts as set although its text is empty. The
  // flag follows presence, not type.
  EXPECT_TRUE(page.GetTags()[4].KeyHasBeenSet());
  EXPECT_EQ(page.GetRequestId(), "req-7");
  // Results that keep only the request id do not read the body.
  const TagResourceResult tagged(SsoAdminAnswer(Zyl::Utils::Json::JsonValue(R"({"RequestId":"body"})"), {}));
  // The body holds an id but the headers are empty, so the id stays empty: it is taken from the
  // headers alone.
  EXPECT_EQ(tagged.GetRequestId(), "");
}

TEST_F(SsoAdminModelTest, MappersAndErrorNames) {
  // The casts pin the enumerators' numbers as well as the names, so reordering an enumeration
  // fails here.
  EXPECT_EQ(static_cast<int>(PrincipalTypeMapper::GetPrincipalTypeForName("GROUP")), 2);
  EXPECT_EQ(static_cast<int>(StatusValuesMapper::GetStatusValuesForName("SUCCEEDED")), 3);
  EXPECT_EQ(static_cast<int>(InstanceStatusMapper::GetInstanceStatusForName("ACTIVE")), 3);
  EXPECT_EQ(static_cast<int>(TrustedTokenIssuerTypeMapper::GetTrustedTokenIssuerTypeForName("OIDC_JWT")), 1);
  EXPECT_EQ(static_cast<int>(JwksRetrievalOptionMapper::GetJwksRetrievalOptionForName("OPEN_ID_DISCOVERY")), 1);
  EXPECT_EQ(static_cast<int>(GrantTypeMapper::GetGrantTypeForName("urn:ietf:params:oauth:grant-type:jwt-bearer")), 3);
  EXPECT_EQ(ProvisioningTargetMapper::GetNameForProvisioningTarget(ProvisioningTarget::ALL_PROVISIONED_ACCOUNTS),
            "ALL_PROVISIONED_ACCOUNTS");
  // The capture has to start before the lookup of the unknown name, or its warning would be
  // missed.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Warn);
  // Names match by exact case, so "user" is not USER. The returned value is no named member: its
  // number is the key under which the overflow container keeps the original text.
  const PrincipalType user = PrincipalTypeMapper::GetPrincipalTypeForName("user");
  EXPECT_NE(user, PrincipalType::USER);
  EXPECT_EQ(Zyl::GetEnumOverflowContainer()->RetrieveOverflow(static_cast<int32_t>(user)), "user");
  EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(), "Encountered enum member user"));

  const Zyl::Client::SSOAdminErrorMarshaller marshaller;
  // Exact case counts here too: "conflictexception" and the empty name both fall back to 100. Of
  // these names only ThrottlingException may be retried; InternalServerException may not.
  const struct {
    const char* name;
    int type;
    bool retryable;
  } errors[] = {{"ConflictException", 129, false}, {"InternalServerException", 130, false},
                {"ServiceQuotaExceededException", 131, false}, {"ThrottlingException", 13, true},
                {"conflictexception", 100, false}, {"", 100, false}};
  for (const auto& e : errors) {
    const auto error = marshaller.FindErrorByName(e.name);
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), e.type) << e.name;
    EXPECT_EQ(error.ShouldRetry(), e.retryable) << e.name;
  }
}

// Deliberately a plain TEST: with the SDK running, the same lookup gives an overflow value, as the
// test above shows, and this expectation would fail.
TEST(SsoAdminEnumerations, AnUnknownTextOutsideTheSdkIsNotSet) {
  EXPECT_EQ(PrincipalTypeMapper::GetPrincipalTypeForName("user"), PrincipalType::NOT_SET);
}

class SsoAdminEndpointRulesTest : public ::testing::Test {
 protected:
  // Inside the SDK's life: the runtime allocator the engine takes is the SDK's only then.
  SsoAdminEndpointRulesTest() { Zyl::InitAPI(options_); }
  ~SsoAdminEndpointRulesTest() override { Zyl::ShutdownAPI(options_); }
  Zyl::StartupOptions options_;

  // The URL, or "error: " and the rule's text.
  static std::string Resolve(const char* region, bool fips, bool dualStack, const char* endpointOverride = "") {
    // Fixes the provider type, so that a table row needs to give only the four inputs. An empty
    // override stands for no override.
    return quarlo::testing::ResolvedEndpointText<Zyl::SSOAdmin::Endpoint::SSOAdminEndpointProvider>(
        region, fips, dualStack, endpointOverride);
  }
};

TEST_F(SsoAdminEndpointRulesTest, RegionsSwitchesOverridesAndTheGovernmentFipsHost) {
  // "fips-us-west-2" reaches the FIPS host with the switch off, since the prefix is taken out of
  // the region and acts as the switch. In us-gov-west-1 the FIPS and the plain host are the same.
  // An override is used as it stands and needs no region, but together with either switch it is an
  // error.
  const struct {
    const char* region;
    bool fips;
    bool dualStack;
    const char* endpointOverride;
    const char* expected;
  } cases[] = {
      {"us-west-2", false, false, "", "https://sso.us-west-2.zylapis.com"},
      {"us-west-2", true, false, "", "https://sso-fips.us-west-2.zylapis.com"},
      {"fips-us-west-2", false, false, "", "https://sso-fips.us-west-2.zylapis.com"},
      {"us-gov-west-1", true, false, "", "https://sso.us-gov-west-1.zylapis.com"},
      {"us-gov-west-1", false, false, "", "https://sso.us-gov-west-1.zylapis.com"},
      {"us-west-2", false, true, "", "https://sso.us-west-2.api.zylapis.com"},
      {"us-west-2", true, true, "", "https://sso-fips.us-west-2.api.zylapis.com"},
      {"us-iso-east-1", false, true, "", "error: DualStack is enabled but this partition does not support DualStack"},
      {"us-iso-east-1", true, true, "",
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {"us-west-2", false, false, "http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"", false, false, "http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"us-west-2", true, false, "http://127.0.0.1:9",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-west-2", false, true, "http://127.0.0.1:9",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {"", false, false, "", "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.region, c.fips, c.dualStack, c.endpointOverride), c.expected)
        << c.region << " fips=" << c.fips << " dualStack=" << c.dualStack << " override=" << c.endpointOverride;
  }
}

// The government FIPS host is written literally into the rule set: it must stay the main
// partition's DNS suffix.
TEST(SsoAdminRuleSet, TheGovernmentFipsSuffixIsTheMainPartitionsSuffix) {
  const Zyl::Utils::Json::JsonValue partitions{std::string(Zyl::Endpoint::GetPartitionsJson())};
  std::string mainSuffix;
  const auto list = partitions.View().GetArray("partitions");
  for (size_t i = 0; i < list.GetLength(); ++i) {
    // The main partition is found by its id, not its place in the list, and its suffix is read
    // from the outputs object.
    if (list[i].GetString("id") == "zyl") mainSuffix = list[i].GetObject("outputs").GetString("dnsSuffix");
  }
  // Without this stop, an empty suffix would make the search below look for a different URL and
  // hide the real cause.
  ASSERT_FALSE(mainSuffix.empty());
  const std::string rules = Zyl::SSOAdmin::SSOAdminEndpointRules::GetRulesBlob();
  // The searched text begins at the end of the condition that names zyl-us-gov, which ties the URL
  // to that rule and not to another with the same host. It relies on the rule text's exact layout:
  // added blanks or reordered keys fail the test even if the rules mean the same.
  EXPECT_NE(rules.find("\"zyl-us-gov\"]}],\"endpoint\":{\"url\":\"https://sso.{Region}." + mainSuffix + "\""),
            std::string::npos);
}

}  // namespace
