// The instance-profile provider and its loader against the local service's metadata module.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/auth/instance_profile_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"
#include "sdk/core/config/jarn_instance_profile_config_loader.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/internal/jarn_metadata_client.h"
#include "sdk/core/scoped_environment.h"
#include "support/host_mapping_http_client_factory.h"

namespace {

using Zyl::Auth::InstanceProfileCredentialsProvider;
using Zyl::Config::JarnInstanceProfileConfigLoader;

// The rig's factory (every transfer goes to the service, whatever its host) that also keeps the
// URL of every request made: a request never made names no host to look up.
class RequestRecordingFactory : public quarlo::testing::HostMappingHttpClientFactory {
 public:
  using HostMappingHttpClientFactory::HostMappingHttpClientFactory;
  std::shared_ptr<Zyl::Http::HttpRequest> CreateHttpRequest(
      const Zyl::Http::URI& uri, Zyl::Http::HttpMethod method,
      const Zyl::IOStreamFactory& streamFactory) const override {
    Record(uri.GetURIString());
    return HostMappingHttpClientFactory::CreateHttpRequest(uri, method, streamFactory);
  }
  std::shared_ptr<Zyl::Http::HttpRequest> CreateHttpRequest(
      const std::string& uri, Zyl::Http::HttpMethod method,
      const Zyl::IOStreamFactory& streamFactory) const override {
    Record(uri);
    return HostMappingHttpClientFactory::CreateHttpRequest(uri, method, streamFactory);
  }
  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }

 private:
  void Record(const std::string& uri) const {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_.push_back(uri);
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> urls_;
};

class InstanceProfileLoopbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<JarnInstanceProfileConfigLoader> Loader() {
    return std::make_shared<JarnInstanceProfileConfigLoader>(
        std::make_shared<Zyl::Internal::JarnMetadataClient>(
            Zyl::testing::PatientResourceConfiguration(),
            rig.Service().BaseUrl() + std::string(quarlo_local::kInstanceMetadataPrefix)));
  }
  // The region look-up of a first load fetches the document once more (to renew the token).
  int Documents() { return rig.Calls("MetadataRoleCredentials"); }
  int Loads() { return rig.Calls("MetadataZone"); }
  void AnswerDocument(const std::string& body) {
    quarlo_local::FaultRule rule;
    rule.operation = "MetadataRoleCredentials";
    rule.kind = quarlo_local::FaultKind::kAnswer;
    rule.status = 200;
    rule.body = body;
    rule.content_type = "application/json";
    rig.Service().Faults().Add(rule);
  }

  Zyl::testing::ScopedEnvironment environment{"ZYL_JARN_METADATA_V1_DISABLED"};
  Zyl::testing::CredentialsServiceRig rig{quarlo_local::LocalServiceOptions{}};
};

TEST_F(InstanceProfileLoopbackTest, CredentialsFromTheModuleSignAndCarryTheRegion) {
  const auto loader = Loader();
  const auto provider = std::make_shared<InstanceProfileCredentialsProvider>(loader, 300000);
  Zyl::testing::ScopedCapturingLog log;
  const Zyl::Auth::ZYLCredentials credentials = provider->GetZYLCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  EXPECT_EQ(loader->GetProfiles().at("InstanceProfile").GetRegion(), "us-east-1");
  EXPECT_TRUE(rig.QueryCallSucceeds(provider));
  EXPECT_EQ(Loads(), 1);  // the signing call used the held credentials
  EXPECT_EQ(Documents(), 2);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(credentials.GetZYLSecretKey()), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetSessionToken()), std::string::npos) << line;
  }
}

TEST_F(InstanceProfileLoopbackTest, RefusedDocumentsBackOffWhileTheLastGoodOnesAreServed) {
  struct Case {
    const char* name;
    std::string document;
  };
  Zyl::testing::FakeClock clock(std::chrono::system_clock::now());
  const std::vector<Case> cases = {
      {"stale", "{\"AccessKeyId\":\"AK2\",\"SecretAccessKey\":\"S2\",\"Expiration\":\"" +
                    quarlo_local::Iso8601(clock.Now() + std::chrono::seconds(9)) + "\"}"},
      {"failure code", "{\"Code\":\"InternalServiceException\",\"AccessKeyId\":\"AK2\","
                       "\"SecretAccessKey\":\"S2\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loader = Loader();
    InstanceProfileCredentialsProvider provider(loader, 1000);
    const Zyl::Auth::ZYLCredentials good = provider.GetZYLCredentials();
    ASSERT_FALSE(good.IsEmpty());
    const int fetched = Documents();

    // Past the reload period; the stale document expired two seconds before the clock's time.
    clock.Set(clock.Now() + std::chrono::seconds(11));
    AnswerDocument(c.document);
    EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), good.GetZYLAccessKeyId());
    EXPECT_EQ(Documents(), fetched + 1);
    const int64_t now = Zyl::Utils::DateTime::Now().Millis();
    EXPECT_GE(loader->SkipUntilMs() - now, 300000);
    EXPECT_LE(loader->SkipUntilMs() - now, 600000);
    EXPECT_FALSE(loader->Load());  // skipped: reported as a failure

    // Within the back-off: reloads make no request and the good credentials stay.
    clock.Set(clock.Now() + std::chrono::seconds(2));
    EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), good.GetZYLAccessKeyId());
    EXPECT_EQ(Documents(), fetched + 1);

    // After it, the next reload asks again.
    clock.Set(clock.Now() + std::chrono::milliseconds(600001));
    const Zyl::Auth::ZYLCredentials renewed = provider.GetZYLCredentials();
    EXPECT_EQ(Documents(), fetched + 2);
    EXPECT_FALSE(renewed.IsEmpty());
    EXPECT_NE(renewed.GetZYLAccessKeyId(), good.GetZYLAccessKeyId());
  }
}

TEST_F(InstanceProfileLoopbackTest, FailedLoadsRetryAtOnceAndAcceptDocumentsWithoutExpiration) {
  const auto loader = Loader();
  InstanceProfileCredentialsProvider provider(loader, 300000);
  AnswerDocument("not json");
  EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_LE(loader->SkipUntilMs(), Zyl::Utils::DateTime::Now().Millis());
  AnswerDocument("{\"AccessKeyId\":\"AK3\",\"SecretAccessKey\":\"S3\",\"Expiration\":\"soon\"}");
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), "AK3");  // no key: reloaded at once
  EXPECT_EQ(Documents(), 3);
}

TEST_F(InstanceProfileLoopbackTest, TwoFirstCallsMakeOneFetch) {
  InstanceProfileCredentialsProvider provider(Loader(), 300000);
  std::vector<Zyl::Auth::ZYLCredentials> seen(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&provider, &seen, i] { seen[i] = provider.GetZYLCredentials(); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_FALSE(seen[0].IsEmpty());
  EXPECT_EQ(seen[0].GetZYLAccessKeyId(), seen[1].GetZYLAccessKeyId());
  EXPECT_EQ(Loads(), 1);
  EXPECT_EQ(Documents(), 2);
}

// A refused ZYL_JARN_METADATA_SERVICE_ENDPOINT fails the provider with the refusal, and nothing is
// asked of anyone: no request URL is built (an empty endpoint would leave "latest" of the path to
// be taken for the host and looked up) and nothing reaches the service, to which this rig sends
// every transfer whatever its host. A refused value given later to a working client holds too.
TEST_F(InstanceProfileLoopbackTest, ARefusedEndpointVariableAsksNoOne) {
  const std::string port = std::to_string(rig.Service().Port());
  const auto factory = std::make_shared<RequestRecordingFactory>(rig.Service().Port(), "");
  Zyl::Http::SetHttpClientFactory(factory);
  Zyl::Http::InitHttp();
  const struct {
    std::string value;
    const char* why;
  } cases[] = {
      {"http://QUSERPART@127.0.0.1:" + port, "user name or password"},
      {"http://[fe80::1%25lo]:" + port, "zone id"},
      {" http://127.0.0.1:" + port, "blank"},
      {"http://127.0.0.1:0", "port must be from 1 to 65535"},
      {"ftp://127.0.0.1:" + port, "scheme must be http or https"},
  };
  const std::string refusal =
      "ZYL_JARN_METADATA_SERVICE_ENDPOINT is not an endpoint the client can read (";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Zyl::Internal::CleanupJarnMetadataClient();
    Zyl::testing::ScopedEnvironment variables({"ZYL_JARN_METADATA_SERVICE_ENDPOINT"});
    variables.Set("ZYL_JARN_METADATA_SERVICE_ENDPOINT", c.value);
    Zyl::testing::ScopedCapturingLog log;
    InstanceProfileCredentialsProvider provider(300000);  // over the process-wide client
    EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
    EXPECT_EQ(Zyl::Internal::GetJarnMetadataClient()->FetchRegion(), "");
    EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(), refusal));
    EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(), c.why));
    EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(), "no metadata request is made"));
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("QUSERPART"), std::string::npos) << line;
    }
  }
  Zyl::Internal::CleanupJarnMetadataClient();

  Zyl::Internal::JarnMetadataClient changed(Zyl::testing::PatientResourceConfiguration(),
                                            rig.Service().BaseUrl());
  changed.ChangeEndpoint("http://QUSERPART@127.0.0.1:" + port);
  EXPECT_EQ(changed.FetchRoleCredentialsWithToken(), "");
  EXPECT_EQ(changed.FetchRegion(), "");

  EXPECT_TRUE(factory->Urls().empty()) << ::testing::PrintToString(factory->Urls());
  EXPECT_TRUE(rig.Service().Requests().Entries().empty());
}

}  // namespace
