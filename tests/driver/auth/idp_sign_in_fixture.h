#pragma once
// Two local services for the identity-provider sign-ins: one over HTTPS playing the identity
// providers (AzureAD by its host name through the connect-to hook, ADFS and Ping on localhost),
// one with the token service that takes the assertion.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/connection_settings.h"
#include "local_service.h"
#include "sdk/core/zyl_api.h"

namespace quarlo::testing {

class IdpSignInFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (idp) idp->Stop();
    if (sts) sts->Stop();
    Zyl::ShutdownAPI(sdkOptions);
  }

  void StartServices(const quarlo_local::IdpSignInOptions& signIn = {}) {
    Zyl::InitAPI(sdkOptions);
    sts = std::make_unique<quarlo_local::LocalService>(quarlo_local::LocalServiceOptions{});
    sts->Start();
    quarlo_local::LocalServiceOptions options;
    options.tls = true;
    options.idp_sign_in = signIn;
    idp = std::make_unique<quarlo_local::LocalService>(options);
    idp->Start();
  }

  // The settings every kind needs to reach both services, then `extra`.
  ConnectionSettings Settings(const std::map<std::string, std::string>& extra) const {
    ConnectionSettings settings;
    settings.Set("ZylRegion", "us-east-1");
    settings.Set("StsEndpointOverride", sts->BaseUrl());
    settings.Set("TrustedCerts", idp->CaCertificateFile().string());
    settings.Set("idp_host", "localhost");
    settings.Set("idp_port", std::to_string(idp->Port()));
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }

  // The identity provider's requests, in order.
  std::vector<quarlo_local::LoggedRequest> IdpRequests() const { return idp->Requests().Entries(); }

  Zyl::StartupOptions sdkOptions;
  std::unique_ptr<quarlo_local::LocalService> sts;
  std::unique_ptr<quarlo_local::LocalService> idp;
};

// The message of what `action` throws; "" when it throws nothing.
template <typename Action>
std::string ThrownMessage(Action action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::string LoggedHeader(const quarlo_local::LoggedRequest& request, const std::string& name);

}  // namespace quarlo::testing
