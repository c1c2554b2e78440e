#pragma once
// Where service clients get their HTTP clients and requests: the process-wide factory in force,
// installed and started by SDK start-up and stopped by SDK shut-down.

#include <functional>
#include <memory>
#include <string>

#include "sdk/core/http/http_types.h"

namespace Zyl::Client {
class ClientConfiguration;
}

namespace Zyl::Http {

class HttpClient;
class HttpRequest;
class URI;

class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::shared_ptr<HttpClient> CreateHttpClient(
      const Client::ClientConfiguration& clientConfiguration) const = 0;
  virtual std::shared_ptr<HttpRequest> CreateHttpRequest(
      const URI& uri, HttpMethod method, const IOStreamFactory& streamFactory) const = 0;
  virtual std::shared_ptr<HttpRequest> CreateHttpRequest(
      const std::string& uri, HttpMethod method, const IOStreamFactory& streamFactory) const = 0;
  // Process-wide set-up and clean-up of whatever the factory's clients rely on.
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

// Makes the default factory the one in force when there is none, then starts the factory in
// force (every call starts it again).
void InitHttp();
// Stops the factory in force and removes it; the instance-metadata client goes first.
void CleanupHttp();
// Replaces the factory in force without starting the new one; the instance-metadata client, when
// there is one, is made again so that it uses the new factory.
void SetHttpClientFactory(const std::shared_ptr<HttpClientFactory>& factory);
// Whether the default factory also sets up and cleans up libcurl for the process (default: true).
void SetInitCleanupCurlFlag(bool initCleanupCurl);
bool GetInitCleanupCurlFlag();

// A client of the factory in force; null (logged) when it yields none or no factory is in force.
std::shared_ptr<HttpClient> CreateHttpClient(
    const Client::ClientConfiguration& clientConfiguration);
// A request of the factory in force; null (logged) when no factory is in force.
std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                               const IOStreamFactory& streamFactory);
std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                               const IOStreamFactory& streamFactory);
// A literal is text, not a URI: parsed by the factory like any other text.
inline std::shared_ptr<HttpRequest> CreateHttpRequest(const char* uri, HttpMethod method,
                                                      const IOStreamFactory& streamFactory) {
  return CreateHttpRequest(std::string(uri != nullptr ? uri : ""), method, streamFactory);
}

// What the factory switch needs of the process-wide instance-metadata client, which its own
// layer installs; empty functions do nothing (and `exists` answers false).
struct InstanceMetadataClientHooks {
  std::function<bool()> exists;
  std::function<void()> init;
  std::function<void()> cleanup;
};
void SetInstanceMetadataClientHooks(InstanceMetadataClientHooks hooks);

}  // namespace Zyl::Http
