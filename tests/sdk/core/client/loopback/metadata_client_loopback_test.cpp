// The instance metadata client against the local service's metadata module: the token and
// token-less forms and the moves between them, the role list, the zone, the process-wide
// instance's endpoint settings.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"
#include "sdk/core/internal/jarn_metadata_client.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/scoped_environment.h"

namespace {

using Zyl::Internal::JarnMetadataClient;
using Zyl::testing::AnyLogLineHas;

quarlo_local::FaultRule MetadataAnswer(const std::string& operation, int status,
                                       const std::string& body, int times = 1) {
  quarlo_local::FaultRule rule;
  rule.operation = operation;
  rule.kind = quarlo_local::FaultKind::kAnswer;
  rule.status = status;
  rule.body = body;
  rule.content_type = "text/plain";
  rule.times = times;
  return rule;
}

class MetadataClientLoopbackTest : public ::testing::Test {
 protected:
  std::string Endpoint() {
    return rig.Service().BaseUrl() + std::string(quarlo_local::kInstanceMetadataPrefix);
  }
  void AllowTokenLess(bool allowed) {
    quarlo_local::InstanceMetadataOptions options = rig.Service().Metadata().Options();
    options.token_less_allowed = allowed;
    rig.Service().Metadata().SetOptions(options);
  }
  int Puts() { return rig.Calls("MetadataToken"); }
  int RoleLists() { return rig.Calls("MetadataRoleList"); }
  int Documents() { return rig.Calls("MetadataRoleCredentials"); }
  // Whether the last request of `operation` carried a metadata token.
  bool LastCarriedToken(const std::string& operation) {
    const auto requests = rig.Requests(operation);
    if (requests.empty()) return false;
    for (const auto& [name, value] : requests.back().headers) {
      if (name == "x-zyl-jarn-metadata-token") return true;
    }
    return false;
  }

  Zyl::testing::ScopedEnvironment environment{"ZYL_JARN_METADATA_V1_DISABLED"};
  Zyl::testing::CredentialsServiceRig rig{quarlo_local::LocalServiceOptions{}};
};

TEST_F(MetadataClientLoopbackTest, TokenFormAndItsMovesAsScripted) {
  struct Case {
    const char* name;
    std::vector<quarlo_local::FaultRule> script;
    bool tokenLessAllowed;
    bool answered;
    bool tokenRequiredAfter;
    int puts;
    int roleLists;
    bool listCarriedToken;
  };
  const std::vector<Case> cases = {
      {"token form", {}, false, true, true, 1, 1, true},
      {"PUT refused with 405 falls back", {MetadataAnswer("MetadataToken", 405, "")}, true, true,
       false, 1, 1, false},
      {"PUT refused with 403 falls back", {MetadataAnswer("MetadataToken", 403, "")}, true, true,
       false, 1, 1, false},
      {"empty token falls back", {MetadataAnswer("MetadataToken", 200, "  \n")}, true, true, false,
       1, 1, false},
      {"PUT answered 400 ends it", {MetadataAnswer("MetadataToken", 400, "")}, true, false, true, 1,
       0, false},
      {"no role in the token form", {MetadataAnswer("MetadataRoleList", 200, " \n ")}, false, false,
       true, 1, 1, true},
      {"token-less list refused with 401", {MetadataAnswer("MetadataToken", 405, "")}, false, false,
       true, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.Service().Faults().Clear();
    rig.Service().Requests().Clear();
    for (const auto& rule : c.script) rig.Service().Faults().Add(rule);
    AllowTokenLess(c.tokenLessAllowed);
    JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), Endpoint());
    const std::string answer = client.FetchRoleCredentialsWithToken();
    EXPECT_EQ(!answer.empty(), c.answered) << answer;
    if (c.answered) {
      EXPECT_NE(answer.find("\"AccessKeyId\""), std::string::npos);
    }
    EXPECT_EQ(client.IsTokenRequired(), c.tokenRequiredAfter);
    EXPECT_EQ(Puts(), c.puts);
    EXPECT_EQ(RoleLists(), c.roleLists);
    if (c.roleLists > 0) {
      EXPECT_EQ(LastCarriedToken("MetadataRoleList"), c.listCarriedToken);
    }
  }
}

TEST_F(MetadataClientLoopbackTest, FallbackSticksUntilA401BringsTheTokenBack) {
  rig.Service().Faults().Add(MetadataAnswer("MetadataToken", 405, ""));
  AllowTokenLess(true);
  JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), Endpoint());
  Zyl::testing::ScopedCapturingLog log;
  ASSERT_FALSE(client.FetchRoleCredentialsWithToken().empty());
  EXPECT_TRUE(AnyLogLineHas(log.Lines(), "falling back to less secure way."));
  ASSERT_FALSE(client.FetchRoleCredentialsWithToken().empty());
  EXPECT_EQ(Puts(), 1);  // the second call sent no PUT

  AllowTokenLess(false);
  EXPECT_EQ(client.FetchRoleCredentialsV1(), "");
  EXPECT_TRUE(client.IsTokenRequired());
  EXPECT_FALSE(client.FetchRoleCredentialsV1().empty());  // goes to the token form again
  EXPECT_EQ(Puts(), 2);
  EXPECT_TRUE(LastCarriedToken("MetadataRoleCredentials"));
}

TEST_F(MetadataClientLoopbackTest, FirstRoleOnlyAndTheDocumentUntrimmed) {
  quarlo_local::InstanceMetadataOptions options;
  options.roles = {"first-role", "second-role"};
  rig.Service().Metadata().SetOptions(options);
  JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), Endpoint());
  EXPECT_FALSE(client.FetchRoleCredentialsWithToken().empty());
  const auto documents = rig.Requests("MetadataRoleCredentials");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].path, std::string(quarlo_local::kInstanceMetadataPrefix) +
                                   "/latest/meta-data/iam/security-credentials/first-role");

  rig.Service().Faults().Add(MetadataAnswer("MetadataRoleCredentials", 200, "  {\"a\":1}\n"));
  EXPECT_EQ(client.FetchRoleCredentialsWithToken(), "  {\"a\":1}\n");
}

TEST_F(MetadataClientLoopbackTest, DisabledTokenLessFormSendsNoRequestWithoutAToken) {
  environment.Set("ZYL_JARN_METADATA_V1_DISABLED", "true");
  AllowTokenLess(true);
  rig.Service().Faults().Add(MetadataAnswer("MetadataToken", 405, "", 0));
  JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), Endpoint());
  EXPECT_EQ(client.FetchRoleCredentialsWithToken(), "");
  EXPECT_EQ(client.FetchRoleCredentialsV1(), "");
  EXPECT_EQ(client.FetchRegion(), "");
  EXPECT_EQ(client.FetchMetadata("/latest/meta-data/placement/availability-zone"), "");
  EXPECT_EQ(RoleLists(), 0);
  EXPECT_EQ(rig.Calls("MetadataZone"), 0);
  EXPECT_EQ(Puts(), 3);
}

TEST_F(MetadataClientLoopbackTest, RegionFromTheZoneCachedOnlyWhenFound) {
  struct Case {
    const char* zone;
    const char* region;
  };
  for (const Case& c : std::vector<Case>{{"us-east-1a", "us-east-1"},
                                         {"us-west-2-lax-1a", "us-west-2"},
                                         {"localzone", "localzone"},
                                         {"eu-central-12b", "eu-central-12"}}) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(Zyl::Internal::RegionOfAvailabilityZone(c.zone), c.region);
  }

  JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), Endpoint());
  rig.Service().Faults().Add(MetadataAnswer("MetadataZone", 200, " \n\t "));
  EXPECT_EQ(client.FetchRegion(), "");
  EXPECT_TRUE(LastCarriedToken("MetadataZone"));
  EXPECT_EQ(client.FetchRegion(), "us-east-1");  // the empty answer was not cached
  EXPECT_EQ(client.FetchRegion(), "us-east-1");
  EXPECT_EQ(rig.Calls("MetadataZone"), 2);
}

TEST_F(MetadataClientLoopbackTest, ProcessWideEndpointFromTheVariablesOnce) {
  struct Case {
    const char* endpoint;
    const char* mode;
    std::string expected;
    bool errorLine;
    bool refusalLine = false;  // the endpoint variable named as one the parser refuses
  };
  namespace endpoints = Zyl::Internal::PlatformEndpoints;
  const std::vector<Case> cases = {
      {nullptr, nullptr, endpoints::kInstanceMetadataEndpointV4, false},
      {nullptr, "IPv4", endpoints::kInstanceMetadataEndpointV4, false},
      {nullptr, "IPV6", endpoints::kInstanceMetadataEndpointV6, false},
      {nullptr, "ip6", "", true},
      {nullptr, "ipv6 ", "", true},
      {"http://127.0.0.1:9/prefix", "bad-mode", "http://127.0.0.1:9/prefix", false},
      // Read by the endpoint parser: refused before any look-up, the mode not consulted.
      {"http://USERMARK:PASS@127.0.0.1:9", nullptr, "", false, true},
      {" http://127.0.0.1:9", nullptr, "", false, true},
      {"http://127.0.0.1:0", nullptr, "", false, true},
      {"http://[fe80::1%25eth0]:9", "ipv6", "", false, true},
      // A numeric address with a final dot is that address.
      {"http://127.0.0.1.:9/prefix", nullptr, "http://127.0.0.1:9/prefix", false},
  };
  Zyl::Internal::CleanupJarnMetadataClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + (c.mode != nullptr ? c.mode : "<unset>"));
    Zyl::testing::ScopedEnvironment variables({"ZYL_JARN_METADATA_SERVICE_ENDPOINT",
                                               "ZYL_JARN_METADATA_SERVICE_ENDPOINT_MODE"});
    if (c.endpoint != nullptr) variables.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT", c.endpoint);
    if (c.mode != nullptr) variables.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT_MODE", c.mode);
    Zyl::testing::ScopedCapturingLog log;
    Zyl::Internal::InitJarnMetadataClient();
    const auto client = Zyl::Internal::GetJarnMetadataClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->CurrentEndpoint(), c.expected);
    EXPECT_EQ(AnyLogLineHas(log.Lines(), "can only be set to ipv4 or ipv6, received: "),
              c.errorLine);
    EXPECT_EQ(AnyLogLineHas(log.Lines(),
                            "ZYL_JARN_METADATA_SERVICE_ENDPOINT is not an endpoint the client can "
                            "read ("),
              c.refusalLine);
    variables.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1");
    Zyl::Internal::InitJarnMetadataClient();  // one exists: kept as it is
    EXPECT_EQ(Zyl::Internal::GetJarnMetadataClient(), client);
    Zyl::Internal::CleanupJarnMetadataClient();
    EXPECT_EQ(Zyl::Internal::GetJarnMetadataClient(), nullptr);
  }
}

TEST_F(MetadataClientLoopbackTest, FetchesRaceEndpointChanges) {
  const std::vector<std::string> endpoints = {
      Endpoint(), "http://localhost:" + std::to_string(rig.Service().Port()) +
                      std::string(quarlo_local::kInstanceMetadataPrefix)};
  JarnMetadataClient client(Zyl::testing::PatientResourceConfiguration(), endpoints[0]);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> fetchers;
  for (int t = 0; t < 3; ++t) {
    fetchers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!client.FetchRoleCredentialsWithToken().empty()) ++answered;
        client.FetchRegion();
      }
    });
  }
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      client.ChangeEndpoint(endpoints[i % 2]);
      (void)client.CurrentEndpoint();
      std::this_thread::yield();
    }
  });
  for (auto& fetcher : fetchers) fetcher.join();
  done = true;
  changer.join();
  EXPECT_EQ(answered.load(), 30);
  EXPECT_EQ(client.FetchRegion(), "us-east-1");
}

}  // namespace
