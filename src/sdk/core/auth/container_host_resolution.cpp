/*
 * Runs a host lookup through an installed replacement or, when none is set, through the runtime's
 * resolver. The replacement is one process-wide function guarded by a mutex; a lookup copies it
 * under the lock and calls the copy afterwards.
 */
#include "sdk/core/auth/container_host_resolution.h"

#include <zyl/common/string.h>

#include <mutex>

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/api_handle.h"
#include "crt/wrappers/host_resolver.h"

namespace Zyl::Auth {

namespace {

std::mutex resolverMutex;
ContainerHostResolver& InstalledResolver() {
  static ContainerHostResolver resolver;
  return resolver;
}

bool ResolveThroughRuntime(const std::string& host, const OnContainerHostResolved& onResolved) {
  zyl_allocator* allocator = Crt::ApiAllocator();
  if (allocator == nullptr) return false;
  Crt::Io::HostResolver* resolver = Crt::ApiHandle::SharedHostResolver();
  if (resolver == nullptr) return false;
  const Crt::String name(host.data(), host.size(), Crt::StlAllocator<char>(allocator));
  return resolver->Resolve(
      name, [onResolved](Crt::Io::HostResolver&, const Crt::Vector<zyl_host_address>& addresses,
                         int errorCode) {
        // Entries without text are dropped, so the list can be empty even when errorCode is 0.
        std::vector<std::string> texts;
        for (const zyl_host_address& address : addresses) {
          if (address.address != nullptr) texts.emplace_back(zyl_string_c_str(address.address));
        }
        onResolved(texts, errorCode);
      });
}

}  // namespace

void SetContainerHostResolver(ContainerHostResolver resolver) {
  std::lock_guard<std::mutex> lock(resolverMutex);
  InstalledResolver() = std::move(resolver);
}

bool ResolveContainerHost(const std::string& host, const OnContainerHostResolved& onResolved) {
  ContainerHostResolver resolver;
  {
    // The lock covers only the copy. A resolver that itself calls SetContainerHostResolver would
    // deadlock if it ran under this non-recursive mutex.
    std::lock_guard<std::mutex> lock(resolverMutex);
    resolver = InstalledResolver();
  }
  return resolver ? resolver(host, onResolved) : ResolveThroughRuntime(host, onResolved);
}

}  // namespace Zyl::Auth
