#pragma once
// The local test service with its container endpoint and token service for the credentials
// providers, the host mapping that sends the platform's host names to it, and a query call
// signed with a provider's credentials that the service checks.

#include <memory>
#include <string>
#include <vector>

#include "local_service.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/json_error_marshaller.h"
#include "sdk/core/client/pipeline_fixture.h"
#include "sdk/core/internal/zyl_http_resource_client.h"
#include "support/host_mapping_http_client_factory.h"
#include "support/temp_dir.h"

namespace Zyl::testing {

// The resource clients' configuration with generous ceilings instead of their 1000 ms, so a slow
// run (sanitizers, a loaded machine) never turns into a retry the test would count.
inline Client::ClientConfiguration PatientResourceConfiguration() {
  Client::ClientConfiguration configuration = Internal::DefaultResourceClientConfiguration();
  configuration.connectTimeoutMs = 30000;
  configuration.requestTimeoutMs = 30000;
  return configuration;
}

// A client configuration with the same generous ceilings, for providers that build their own
// client from one (the web-identity provider's token-service client).
inline Client::ClientConfiguration PatientClientConfiguration() {
  Client::ClientConfiguration configuration;
  configuration.connectTimeoutMs = 30000;
  configuration.requestTimeoutMs = 30000;
  return configuration;
}

class CredentialsServiceRig {
 public:
  explicit CredentialsServiceRig(quarlo_local::LocalServiceOptions options) {
    Client::CoreErrorsMapper::InitCoreErrorsMapper();
    service_ = std::make_unique<quarlo_local::LocalService>(std::move(options));
    service_->Start();
    const std::string authority = service_->Options().tls
                                      ? quarlo::testing::ReadTextFile(
                                            service_->CaCertificateFile().string())
                                      : "";
    mapping_ = std::make_unique<quarlo::testing::ScopedHostMapping>(service_->Port(), authority);
  }
  ~CredentialsServiceRig() {
    mapping_.reset();
    service_->Stop();
  }

  quarlo_local::LocalService& Service() { return *service_; }
  int Calls(const std::string& operation) {
    const auto counts = service_->Requests().Counts();
    const auto found = counts.find(operation);
    return found == counts.end() ? 0 : found->second;
  }
  std::vector<quarlo_local::LoggedRequest> Requests(const std::string& operation) {
    std::vector<quarlo_local::LoggedRequest> found;
    for (auto& entry : service_->Requests().Entries()) {
      if (entry.operation == operation) found.push_back(entry);
    }
    return found;
  }

  // ListWorkGroups signed with the provider's credentials, sent to the query service's host name.
  bool QueryCallSucceeds(const std::shared_ptr<Auth::ZYLCredentialsProvider>& provider) {
    Client::ClientConfiguration configuration = LocalConfiguration();
    configuration.region = service_->Options().region;
    configuration.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(0, 1);
    auto signer = std::make_shared<Client::ZYLAuthV4Signer>(
        provider, "quarlo", configuration.region,
        Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true);
    TestJsonClient client(configuration, signer, std::make_shared<Client::JsonErrorMarshaller>());
    client.SetServiceClientName("quarlo");
    TestRequest request;
    request.SetBody("{}");
    request.headers["content-type"] = "application/x-qor-json-1.1";
    request.headers["x-qor-target"] = "VeltroQuarlo.ListWorkGroups";
    const std::string scheme = service_->Options().tls ? "https://" : "http://";
    const auto outcome = client.MakeRequest(
        request, EndpointAt(scheme + "quarlo." + configuration.region + ".zylapis.com/"));
    return outcome.IsSuccess();
  }

 private:
  std::unique_ptr<quarlo_local::LocalService> service_;
  std::unique_ptr<quarlo::testing::ScopedHostMapping> mapping_;
};

}  // namespace Zyl::testing
