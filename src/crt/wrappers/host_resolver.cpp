/*
 * Turns the runtime's callback-based host lookup into a call that takes a C++ function. Resolve
 * packs the function, the host name and the resolver into a heap request and passes it as user
 * data; OnResolved unpacks it, delivers the addresses and frees it. Exactly one side frees a
 * request: Resolve when the lookup could not be started, OnResolved otherwise.
 */
#include "crt/wrappers/host_resolver.h"

#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include "crt/wrappers/event_loop_group.h"

namespace Zyl {
namespace Crt {
namespace Io {

namespace {

// Carries one lookup from Resolve to its callback. The resolver is a bare pointer that OnResolved
// dereferences, so the wrapper must outlive its pending lookups.
struct ResolveRequest {
  zyl_allocator* allocator;
  HostResolver* resolver;
  OnHostResolved onResolved;
  zyl_string* host;
};

void FreeRequest(ResolveRequest* request) {
  // Saved first, because the request that holds the allocator is itself being destroyed.
  zyl_allocator* allocator = request->allocator;
  zyl_string_destroy(request->host);
  Delete(request, allocator);
}

}  // namespace

DefaultHostResolver::DefaultHostResolver(EventLoopGroup& group, size_t maxHosts,
                                         size_t maxTtlSeconds, zyl_allocator* allocator) noexcept
    : resolver_(nullptr), config_{}, allocator_(allocator), initialized_(false) {
  zyl_host_resolver_default_options options = {};
  options.max_entries = maxHosts;
  options.el_group = group.Handle();
  resolver_ = zyl_host_resolver_new_default(allocator, &options);
  // These settings go with each lookup rather than into the resolver. With the shared resolver's
  // arguments 1 and 8, max_entries becomes 1 above and max_ttl becomes 8 here.
  config_.impl = zyl_default_dns_resolve;
  config_.max_ttl = maxTtlSeconds;
  config_.impl_data = nullptr;
  config_.resolve_frequency_ns = 0;
  initialized_ = resolver_ != nullptr;
}

DefaultHostResolver::~DefaultHostResolver() {
  if (resolver_ != nullptr) zyl_host_resolver_release(resolver_);
  resolver_ = nullptr;
  initialized_ = false;
}

bool DefaultHostResolver::Resolve(const String& host, const OnHostResolved& onResolved) noexcept {
  if (resolver_ == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return false;
  }
  auto* request = New<ResolveRequest>(allocator_);
  request->allocator = allocator_;
  request->resolver = this;
  request->onResolved = onResolved;
  request->host = zyl_string_new_from_array(allocator_, reinterpret_cast<const uint8_t*>(host.data()),
                                            host.size());
  // If the string is null the lookup is not attempted. In both failing cases the callback will not
  // run, so the request is freed here and false is the caller's only notice.
  if (request->host == nullptr ||
      zyl_host_resolver_resolve_host(resolver_, request->host, OnResolved, &config_, request) != 0) {
    FreeRequest(request);
    return false;
  }
  return true;
}

void DefaultHostResolver::OnResolved(zyl_host_resolver*, const zyl_string*, int errorCode,
                                     const zyl_array_list* addresses, void* userData) {
  auto* request = static_cast<ResolveRequest*>(userData);
  Vector<zyl_host_address> copies{StlAllocator<zyl_host_address>(request->allocator)};
  // A failed lookup may bring no list; the count is then 0 and the function receives an empty
  // vector with the error code.
  const size_t count = addresses != nullptr ? zyl_array_list_length(addresses) : 0;
  copies.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    zyl_host_address address;
    zyl_array_list_get_at(addresses, &address, i);
    copies.push_back(address);
  }
  // The vector is local to this call, so a receiver that needs the addresses later must copy them.
  // The request is freed only after the function returns, because the function object lives inside
  // it.
  request->onResolved(*request->resolver, copies, errorCode);
  FreeRequest(request);
}

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
