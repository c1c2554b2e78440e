#pragma once
// The base of the driver's own sign-in providers. A connection holds its provider in a shared
// pointer and hands a copy to its query-service client, whose SDK clients ask it for credentials
// before every signed request.

#include <mutex>

#include "driver/connection_settings.h"
#include "sdk/core/auth/zyl_credentials_provider.h"

class CredentialsProvider : public Zyl::Auth::ZYLCredentialsProvider {
 public:
  // Keeps a copy of the settings: later changes to the connection's settings never reach the
  // provider, and what the provider writes into its copy never reaches the connection.
  explicit CredentialsProvider(const ConnectionSettings& settings) : settings(settings) {}

  // Checks that the settings hold what the provider's kind requires; throws std::runtime_error
  // with the check's message otherwise. Every concrete provider runs it at the end of its
  // constructor.
  virtual void ValidateConnectionParameters(const ConnectionSettings& settings) const = 0;

 protected:
  ConnectionSettings settings;
  // Starts empty; renewed by the derived class under credentialsMutex.
  Zyl::Auth::ZYLCredentials cachedCredentials;
  // Held for the whole of a GetZYLCredentials call, renewal included.
  std::mutex credentialsMutex;
};
