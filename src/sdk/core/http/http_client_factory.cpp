/*
 * Holds the process-wide HTTP client factory and passes creation calls on to it. Start-up fills
 * the slot and starts the factory, creation copies the pointer under the lock and uses the copy
 * outside it, and shut-down empties the slot before stopping the factory. Switching factories also
 * takes down and remakes the instance-metadata client through installed hooks. The hooks are read
 * and written without the lock, so installing them must not overlap a switch or a shut-down.
 */
#include "sdk/core/http/http_client_factory.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "sdk/core/http/default_http_client_factory.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Http {
namespace {

constexpr char kHttpClientFactoryTag[] = "HttpClientFactory";

// Start-up and shut-down write the slot; clients read it. The lock only keeps a factory alive
// while it is in use, it is never held while a factory runs.
std::mutex& FactoryLock() {
  // Built on first use, so the lock exists even for a caller that runs during static
  // initialisation.
  static std::mutex lock;
  return lock;
}
std::shared_ptr<HttpClientFactory>& FactorySlot() {
  static std::shared_ptr<HttpClientFactory> factory;
  return factory;
}
std::shared_ptr<HttpClientFactory> FactoryInForce() {
  std::lock_guard<std::mutex> lock(FactoryLock());
  return FactorySlot();
}
// Empties the slot and returns its factory in one locked step, so of two concurrent callers only
// one gets the pointer and stops the factory; the other gets null.
std::shared_ptr<HttpClientFactory> TakeFactory() {
  std::lock_guard<std::mutex> lock(FactoryLock());
  return std::exchange(FactorySlot(), nullptr);
}

std::atomic<bool> initCleanupCurl{true};

InstanceMetadataClientHooks& MetadataHooks() {
  static InstanceMetadataClientHooks hooks;
  return hooks;
}
bool MetadataClientExists() { return MetadataHooks().exists && MetadataHooks().exists(); }
void CleanupMetadataClient() {
  if (MetadataHooks().cleanup) MetadataHooks().cleanup();
}
void InitMetadataClient() {
  if (MetadataHooks().init) MetadataHooks().init();
}

}  // namespace

void InitHttp() {
  std::shared_ptr<HttpClientFactory> factory;
  {
    std::lock_guard<std::mutex> lock(FactoryLock());
    // A factory installed earlier through SetHttpClientFactory stays and is only started here.
    if (!FactorySlot()) FactorySlot() = std::make_shared<DefaultHttpClientFactory>();
    factory = FactorySlot();
  }
  // Runs outside the lock, so a factory whose set-up calls back into the creation functions does
  // not deadlock on the non-recursive mutex.
  factory->InitStaticState();
}

void CleanupHttp() {
  if (!FactoryInForce()) return;
  // Has to precede TakeFactory: while the hook runs, the factory is still in force and its static
  // state has not been cleaned up.
  CleanupMetadataClient();
  std::shared_ptr<HttpClientFactory> factory = TakeFactory();
  if (factory) factory->CleanupStaticState();
}

void SetHttpClientFactory(const std::shared_ptr<HttpClientFactory>& factory) {
  // Asked before the clean-up below, after which the hook could answer false and the client would
  // not be made again.
  const bool metadataClientExisted = MetadataClientExists();
  if (FactoryInForce()) {
    CleanupMetadataClient();
    std::shared_ptr<HttpClientFactory> old = TakeFactory();
    if (old) old->CleanupStaticState();
  }
  {
    std::lock_guard<std::mutex> lock(FactoryLock());
    // A null factory is accepted and leaves the slot empty; creation then returns null until
    // InitHttp puts in the default one.
    FactorySlot() = factory;
  }
  if (metadataClientExisted) InitMetadataClient();
}

void SetInitCleanupCurlFlag(bool flag) { initCleanupCurl = flag; }

bool GetInitCleanupCurlFlag() { return initCleanupCurl; }

std::shared_ptr<HttpClient> CreateHttpClient(
    const Client::ClientConfiguration& clientConfiguration) {
  std::shared_ptr<HttpClientFactory> factory = FactoryInForce();
  std::shared_ptr<HttpClient> client;
  if (factory) client = factory->CreateHttpClient(clientConfiguration);
  if (!client) ZYL_LOGSTREAM(Fatal, kHttpClientFactoryTag, "Initializing Http Client failed!");
  return client;
}

std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                               const IOStreamFactory& streamFactory) {
  std::shared_ptr<HttpClientFactory> factory = FactoryInForce();
  if (!factory) {
    ZYL_LOGSTREAM(Error, kHttpClientFactoryTag, "No HTTP client factory: the HTTP layer is not started.");
    return nullptr;
  }
  return factory->CreateHttpRequest(uri, method, streamFactory);
}

std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                               const IOStreamFactory& streamFactory) {
  std::shared_ptr<HttpClientFactory> factory = FactoryInForce();
  if (!factory) {
    ZYL_LOGSTREAM(Error, kHttpClientFactoryTag, "No HTTP client factory: the HTTP layer is not started.");
    return nullptr;
  }
  return factory->CreateHttpRequest(uri, method, streamFactory);
}

void SetInstanceMetadataClientHooks(InstanceMetadataClientHooks hooks) {
  MetadataHooks() = std::move(hooks);
}

}  // namespace Zyl::Http
