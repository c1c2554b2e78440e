#pragma once
// What the JWT and JWT_TIP cases share: the local service with its token service, query API, SSO
// administration and OIDC modules on one loopback port (clock skew wide, so the clock seam may
// run ahead), the SDK started, and the form fields of the token-service calls as the module saw
// them.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/auth/sign_in_test_support.h"
#include "driver/connection_settings.h"
#include "local_service.h"
#include "sdk/core/zyl_api.h"

namespace quarlo::testing {

// The logged form body's fields, percent-decoded ("+" as a blank).
inline std::map<std::string, std::string> JwtFormFields(const std::string& body) {
  const auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (!pair.empty()) {
      fields[decode(pair.substr(0, equals))] =
          equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return fields;
}

// An error answer for the next call of `operation`.
inline quarlo_local::FaultRule JwtRefusal(const std::string& operation, int status,
                                          const std::string& name, const std::string& message) {
  quarlo_local::FaultRule rule;
  rule.operation = operation;
  rule.status = status;
  rule.error_name = name;
  rule.message = message;
  return rule;
}

class JwtServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The JWT kind's STS client takes the SDK's region and default chain: no keys, no metadata.
    folders.environment.Set("ZYL_REGION", "us-east-1");
    folders.environment.Set("ZYL_JARN_METADATA_DISABLED", "true");
    for (const char* name : {"ZYL_ACCESS_KEY_ID", "ZYL_SECRET_ACCESS_KEY", "ZYL_SESSION_TOKEN",
                             "ZYL_PROFILE", "ZYL_WEB_IDENTITY_TOKEN_FILE", "ZYL_ROLE_NUV"}) {
      folders.environment.Unset(name);
    }
    Zyl::InitAPI(sdkOptions);
    options.allowed_clock_skew = std::chrono::hours(3);
    service = std::make_unique<quarlo_local::LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    Zyl::ShutdownAPI(sdkOptions);
    service->Stop();
  }

  std::vector<quarlo_local::LoggedRequest> Calls(const std::string& operation) const {
    std::vector<quarlo_local::LoggedRequest> calls;
    for (const auto& entry : service->Requests().Entries()) {
      if (entry.operation == operation) calls.push_back(entry);
    }
    return calls;
  }
  int Count(const std::string& operation) const {
    return static_cast<int>(Calls(operation).size());
  }

  SignInFolders folders;
  Zyl::StartupOptions sdkOptions;
  quarlo_local::LocalServiceOptions options;
  std::unique_ptr<quarlo_local::LocalService> service;
};

}  // namespace quarlo::testing
