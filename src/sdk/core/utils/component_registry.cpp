/*
 * Keeps a map from client address to its terminate function, so that shut-down can end the clients
 * still alive. InitComponentRegistry must come before clients register; at the end,
 * TerminateAllComponents must run before ShutdownComponentRegistry, which only frees the map. One
 * mutex guards both the pointer and the map behind it.
 */
#include "sdk/core/utils/component_registry.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "sdk/core/utils/logging/logging.h"

namespace Zyl::Utils::ComponentRegistry {

namespace {

struct Entry {
  // Holds the caller's pointer, not a copy of the text, so the string should outlive the entry.
  const char* serviceName = nullptr;
  ComponentTerminateFn terminate = nullptr;
};

// FNV-1a over the bytes of the address, lowest byte first, so that aligned addresses with equal
// low bits still spread out.
struct AddressHash {
  size_t operator()(void* address) const {
    const auto value = reinterpret_cast<uintptr_t>(address);
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < sizeof(value); ++i) {
      hash ^= (static_cast<uint64_t>(value) >> (8 * i)) & 0xFF;
      hash *= 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
  }
};

using Registry = std::unordered_map<void*, Entry, AddressHash>;

std::mutex registryMutex;
// Null before start-up and after shut-down; the other functions test this to see whether the
// registry is there.
Registry* registry = nullptr;

}  // namespace

void InitComponentRegistry() {
  std::lock_guard<std::mutex> lock(registryMutex);
  // A repeated call keeps the existing map and its clients.
  if (registry == nullptr) registry = new Registry();
}

void ShutdownComponentRegistry() {
  std::lock_guard<std::mutex> lock(registryMutex);
  delete registry;
  registry = nullptr;
}

void RegisterComponent(const char* serviceName, void* client, ComponentTerminateFn terminate) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (registry == nullptr) {
    // A client made before the SDK's start-up or after its shut-down: nothing will end it at
    // shut-down, but it works; tell whoever reads the log.
    Logging::LogSystemInterface* log = Logging::GetLogSystem();
    if (log != nullptr && log->GetLogLevel() >= Logging::LogLevel::Error) {
      log->Log(Logging::LogLevel::Error, "ComponentRegistryAllocTag",
               "Attempt to register the %s client while registry is not initialized (or already "
               "terminated). Construct service clients between InitAPI() and ShutdownAPI().",
               serviceName != nullptr ? serviceName : "(unnamed)");
    }
    return;
  }
  // Finds the client's entry or creates an empty one, so registering again overwrites instead of
  // adding.
  Entry& entry = (*registry)[client];
  entry.serviceName = serviceName;
  entry.terminate = terminate;
}

void DeRegisterComponent(void* client) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (registry != nullptr) {
    // Erasing an address that is not in the map has no effect, so a client already ended by
    // TerminateAllComponents can still de-register quietly.
    registry->erase(client);
    return;
  }
  Logging::LogSystemInterface* log = Logging::GetLogSystem();
  if (log != nullptr && log->GetLogLevel() >= Logging::LogLevel::Error) {
    log->Log(Logging::LogLevel::Error, "ComponentRegistryAllocTag", "%s",
             "Attempt to de-register a component while registry is not initialized (or already "
             "terminated).\n"
             "This is likely a call from a client destructor that outlived InitAPI(){...}"
             "ShutdownAPI() scope.\n"
             "Destroy every service client before the SDK's last shut-down.");
  }
}

void TerminateAllComponents() {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (registry == nullptr) return;
  // The mutex is not recursive and the loop walks the live map, which is why a terminate function
  // must not come back into the registry.
  for (auto& [client, entry] : *registry) {
    // A client registered without a function is skipped here, but its entry is still cleared
    // below.
    if (entry.terminate != nullptr) entry.terminate(client, -1);
  }
  registry->clear();
}

}  // namespace Zyl::Utils::ComponentRegistry
