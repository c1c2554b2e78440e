// The SSO administration module, read with the tests' own HTTP client: its header checks, its
// signature under "sso", and tag pages bound to their resource.

#include <gtest/gtest.h>

#include <string>

#include "service_fixture.h"
#include "sso_admin_api.h"

namespace quarlo_local::testing {
namespace {

// Sends SSO administration calls to the local service over HTTP through one signing helper, and
// also calls HandleSsoAdmin directly to vary the content type and version, which the helper fixes.
// The tag test fills the service's own store first, then reads it back through the helper, so the
// store and the HTTP replies must agree.
class SsoAdminModuleTest : public ServiceTest {
 protected:
  Reply SsoCall(const std::string& operation, const std::string& body, HeaderList extra = {},
                bool sign = true, const std::string& service_name = "sso") {
    HeaderList headers = {{"X-Qor-Target", "DravExternalService." + operation},
                          {"Content-Type", "application/x-qor-json-1.1"},
                          {"x-qor-api-version", "2020-07-20"}};
    for (auto& header : extra) headers.push_back(std::move(header));
    SignatureScope scope = client->QueryScope();
    // Only the service name of the client's query scope is replaced, so a call signed under
    // "quarlo" differs from an accepted one in nothing else and still gets 403.
    scope.service = service_name;
    return client->Send("POST", "/", "", std::move(headers), body, scope, sign);
  }
};

TEST_F(SsoAdminModuleTest, ChecksItsHeadersAndItsOwnSignature) {
  EXPECT_EQ(SsoCall("DescribeInstance", "{}").status, 200);
  EXPECT_EQ(SsoCall("DescribeInstance", "{}", {}, false).status, 403);
  EXPECT_EQ(SsoCall("DescribeInstance", "{}", {}, true, "quarlo").status, 403);
  // Refused calls are counted too: one 200 and two 403s make three.
  EXPECT_EQ(service->Requests().Counts()["DescribeInstance"], 3);
  SsoAdminTags none;
  // Each of the first three rows differs from the accepted last row in one member, which ties its
  // 400 to that member.
  const struct {
    SsoAdminCall call;
    int status;
  } refusals[] = {
      {{"DescribeInstance", "application/json", "2020-07-20", true, "{}"}, 400},
      {{"DescribeInstance", "application/x-qor-json-1.1", "2017-03-31", true, "{}"}, 400},
      {{"DescribeInstance", "application/x-qor-json-1.1", "2020-07-20", false, "{}"}, 400},
      {{"DescribeInstance", "application/x-qor-json-1.1", "2020-07-20", true, "{}"}, 200},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(HandleSsoAdmin(r.call, none).status, r.status) << r.call.content_type << " " << r.call.api_version;
  }
}

TEST_F(SsoAdminModuleTest, TagPagesAreBoundToTheirResource) {
  service->SsoAdminTagStore().Set("r1", {{"a", "1"}, {"b", "2"}});
  // One tag per page splits the two tags, so the first reply must carry a token.
  service->SsoAdminTagStore().SetPageSize(1);
  const Reply first = SsoCall("ListTagsForResource", R"({"ResourceNuv":"r1"})");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = first.Json().GetString("NextToken").value_or("");
  ASSERT_FALSE(token.empty());
  const Reply second = SsoCall("ListTagsForResource", "{\"ResourceNuv\":\"r1\",\"NextToken\":" + Quoted(token) + "}");
  // Comparing the whole body also shows that the last page has no NextToken.
  EXPECT_EQ(second.body, R"({"Tags":[{"Key":"b","Value":"2"}]})");
  EXPECT_EQ(SsoCall("ListTagsForResource", "{\"ResourceNuv\":\"r2\",\"NextToken\":" + Quoted(token) + "}").status, 400);
  EXPECT_EQ(SsoCall("ListTagsForResource", "{}").ErrorType(), "ValidationException");
  // An unknown resource without a token gets an empty list, so the 400 for "r2" comes from the
  // token.
  EXPECT_EQ(SsoCall("ListTagsForResource", R"({"ResourceNuv":"unknown"})").body, R"({"Tags":[]})");
}

}  // namespace
}  // namespace quarlo_local::testing
