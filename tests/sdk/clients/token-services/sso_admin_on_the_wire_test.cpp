// The SSO administration client against the loopback test server: the tag listing on the wire,
// pages, service errors and retries, the early refusals and the telemetry.

#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/quarlo/client/quarlo_client_fixture.h"
#include "sdk/clients/sso-admin/sso_admin_client.h"
#include "sdk/clients/sso-admin/sso_admin_requests.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/string_utils.h"

namespace {

using namespace Zyl::SSOAdmin::Model;
using Zyl::SSOAdmin::SSOAdminClient;
using quarlo::testing::RecordedRequest;

size_t CountSsoAdminHeader(const RecordedRequest& request, const std::string& name) {
  size_t count = 0;
  for (const auto& [header, value] : request.headers) {
    count += Zyl::Utils::StringUtils::CaselessCompare(header, name) ? 1 : 0;
  }
  return count;
}

class SSOAdminOnTheWire : public quarlo::testing::QuarloClientTest {
 protected:
  static Zyl::Auth::ZYLCredentials SsoKeys() { return Zyl::Auth::ZYLCredentials("AKIDSSOADMIN", "sso-admin-secret"); }
  static ListTagsForResourceRequest TagsOf(const std::string& resource) {
    ListTagsForResourceRequest request;
    request.SetResourceNuv(resource);
    return request;
  }
};

TEST_F(SSOAdminOnTheWire, TagListingIsOneSignedPostWithItsThreeHeaders) {
  auto config = Config();
  config.region = "us-west-2";
  SSOAdminClient client(SsoKeys(), config);
  server.Enqueue(Answer(200, R"({"Tags":[{"Key":"role","Value":"nuv:qor:role/a"}],"NextToken":"p2"})",
                        {{"x-qorx-requestid", "req-1"}}));
  server.Enqueue(Answer(200, R"({"Tags":[{"Key":"other","Value":"x"}]})"));
  const ListTagsForResourceOutcome first = client.ListTagsForResource(TagsOf("nuv:app"));
  ASSERT_TRUE(first.IsSuccess()) << first.GetError().GetMessage();
  EXPECT_EQ(first.GetResult().GetRequestId(), "req-1");
  ASSERT_EQ(first.GetResult().GetTags().size(), 1u);
  ListTagsForResourceRequest next = TagsOf("nuv:app");
  next.SetNextToken(first.GetResult().GetNextToken());
  const ListTagsForResourceOutcome second = client.ListTagsForResource(next);
  ASSERT_TRUE(second.IsSuccess());
  EXPECT_EQ(second.GetResult().GetNextToken(), "");
  EXPECT_EQ(second.GetResult().GetTags()[0].GetKey(), "other");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/");
  for (const char* header : {"x-qor-target", "content-type", "x-qor-api-version"}) {
    EXPECT_EQ(CountSsoAdminHeader(sent, header), 1u) << header;
  }
  EXPECT_EQ(sent.Header("x-qor-target"), "DravExternalService.ListTagsForResource");
  EXPECT_EQ(sent.Header("content-type"), "application/x-qor-json-1.1");
  EXPECT_EQ(sent.Header("x-qor-api-version"), "2020-07-20");
  // The user agent's token filter writes the name's blank as "_", so the token stays one word.
  EXPECT_NE(sent.Header("user-agent").find(" api/SSO_Admin"), std::string::npos) << sent.Header("user-agent");
  EXPECT_NE(sent.Header("authorization").find("/us-west-2/sso/zyl4_request"), std::string::npos)
      << sent.Header("authorization");
  EXPECT_EQ(sent.body, "{\n\t\"ResourceNuv\":\t\"nuv:app\"\n}");
  EXPECT_EQ(requests[1].body, "{\n\t\"NextToken\":\t\"p2\",\n\t\"ResourceNuv\":\t\"nuv:app\"\n}");
}

TEST_F(SSOAdminOnTheWire, ServiceErrorsAreSentOnceAndThrottlingIsRetried) {
  SSOAdminClient client(SsoKeys(), Config(2));
  const struct {
    const char* name;
    int type;
  } cases[] = {{"ConflictException", 129}, {"InternalServerException", 130}, {"ServiceQuotaExceededException", 131},
               {"NoSuchThingException", 100}};
  size_t sent = 0;
  for (const auto& c : cases) {
    server.Enqueue(Answer(400, std::string(R"({"__type":")") + c.name + R"(","Message":"no"})"));
    const auto outcome = client.DescribeInstance(DescribeInstanceRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), c.type) << c.name;
    EXPECT_EQ(server.RequestCount(), ++sent) << c.name;
  }
  server.Enqueue(Answer(400, R"({"__type":"ThrottlingException","Message":"slow"})"));
  server.Enqueue(Answer(200, "{}"));
  const auto granted = client.PutApplicationGrant(PutApplicationGrantRequest());
  EXPECT_TRUE(granted.IsSuccess()) << granted.GetError().GetMessage();
  EXPECT_EQ(server.RequestCount(), sent + 2);
}

TEST_F(SSOAdminOnTheWire, RefusedCallsSendNothing) {
  auto config = Config();
  config.endpointOverride.clear();
  config.region.clear();
  SSOAdminClient unresolved(SsoKeys(), config);
  const auto missing = unresolved.ListTagsForResource(TagsOf("nuv:app"));
  EXPECT_EQ(static_cast<int>(missing.GetError().GetErrorType()), 103);
  EXPECT_EQ(missing.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
  EXPECT_EQ(missing.GetError().GetMessage(), "Invalid Configuration: Missing Region");

  SSOAdminClient client(SsoKeys(), Config());
  SSOAdminClient::ShutdownSdkClient(&client, -1);
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  const auto listed = client.ListTagsForResource(TagsOf("nuv:app"));
  const auto attached = client.AttachManagedPolicyToPermissionSet(AttachManagedPolicyToPermissionSetRequest());
  const auto updated = client.UpdateTrustedTokenIssuer(UpdateTrustedTokenIssuerRequest());
  for (const auto* error : {&listed.GetError(), &attached.GetError(), &updated.GetError()}) {
    EXPECT_EQ(static_cast<int>(error->GetErrorType()), 25);
    EXPECT_EQ(error->GetExceptionName(), "NOT_INITIALIZED");
  }
  EXPECT_TRUE(Zyl::testing::AnyLogLineHas(
      log.Lines(), "Unable to call UpdateTrustedTokenIssuer: client is not initialized (or already terminated)"));
  EXPECT_EQ(client.CallsInFlight(), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SSOAdminOnTheWire, TelemetryNamesTheSpanAfterTheClient) {
  auto telemetry = std::make_shared<quarlo::testing::TelemetryLog>();
  auto config = Config();
  config.telemetryProvider = quarlo::testing::RecordingTelemetry(telemetry);
  SSOAdminClient client(SsoKeys(), config);
  server.Enqueue(Answer(200, "{}"));
  ASSERT_TRUE(client.ListTagsForResource(TagsOf("nuv:app")).IsSuccess());
  std::lock_guard<std::mutex> lock(telemetry->mutex);
  ASSERT_EQ(telemetry->spans.size(), 1u);
  EXPECT_EQ(telemetry->spans[0].name, "SSO Admin.ListTagsForResource");
  EXPECT_EQ(telemetry->spans[0].attributes.at("rpc.service"), "SSO Admin");
  size_t timed = 0;
  for (const auto& value : telemetry->values) {
    timed += value.histogram == "kelvor.client.duration" || value.histogram == "kelvor.client.resolve_endpoint_duration";
  }
  EXPECT_EQ(timed, 2u);
}

}  // namespace
