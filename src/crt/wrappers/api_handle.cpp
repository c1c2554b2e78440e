/*
 * Brings the runtime libraries up and down around one handle and keeps the process-wide defaults
 * in file-level pointers. Construction installs the allocator before anything that allocates, and
 * destruction releases everything made from it before clearing it. The event-loop group and the
 * host resolver are made lazily from the current wrapper allocator, each under its own mutex, so
 * they may be requested only while a handle exists.
 */
#include "crt/wrappers/api_handle.h"

#include <zyl/brelk/brelk.h>
#include <zyl/common/thread.h>
#include <zyl/event-stream/event_stream.h>
#include <zyl/mqtt/mqtt.h>
#include <zyl/sdkutils/sdkutils.h>

#include <mutex>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/client_bootstrap.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"

namespace Zyl {
namespace Crt {

namespace {

// GetVersionText holds the same version as separate text, so the two must change together.
constexpr Version kVersion = {0, 24, 11};

// A slot for a default bootstrap; nothing fills it yet, but a handle releases what is there.
std::mutex clientBootstrapLock;
Io::ClientBootstrap* defaultClientBootstrap = nullptr;
std::mutex eventLoopGroupLock;
Io::EventLoopGroup* defaultEventLoopGroup = nullptr;
std::mutex hostResolverLock;
Io::HostResolver* defaultHostResolver = nullptr;

// The JSON wrapper's fixed messages, in wrapper memory while a handle exists.
String* jsonParseErrorMessage = nullptr;
String* jsonEmptyMessage = nullptr;

// Frees with the current wrapper allocator, which must be the one the messages were made with.
// Nulling the pointers lets a second call do nothing, because Delete ignores null.
void ReleaseJsonMessages() {
  zyl_allocator* allocator = ApiAllocator();
  Delete(jsonParseErrorMessage, allocator);
  Delete(jsonEmptyMessage, allocator);
  jsonParseErrorMessage = nullptr;
  jsonEmptyMessage = nullptr;
}

// The caller must hold eventLoopGroupLock. The object is kept even when its runtime group could
// not be created, so later calls return that same object with a null handle.
Io::EventLoopGroup* DefaultEventLoopGroupLocked() {
  if (defaultEventLoopGroup == nullptr) {
    zyl_allocator* allocator = ApiAllocator();
    defaultEventLoopGroup = New<Io::EventLoopGroup>(allocator, 0, allocator);
  }
  return defaultEventLoopGroup;
}

}  // namespace

ApiHandle::ApiHandle(zyl_allocator* allocator) noexcept
    : logger_{}, shutdownBehavior_(0), version_(kVersion) {
  SetApiAllocator(allocator);
  zyl_mqtt_library_init(allocator);
  zyl_brelk_library_init(allocator);
  zyl_event_stream_library_init(allocator);
  zyl_sdkutils_library_init(allocator);
  // A handle destroyed without its messages released (none should be) leaves none behind here.
  if (jsonParseErrorMessage != nullptr || jsonEmptyMessage != nullptr) ReleaseJsonMessages();
  jsonParseErrorMessage = New<String>(allocator, "Failed to parse JSON", StlAllocator<char>(allocator));
  jsonEmptyMessage = New<String>(allocator, StlAllocator<char>(allocator));
}

ApiHandle::~ApiHandle() {
  zyl_allocator* allocator = ApiAllocator();
  {
    std::lock_guard<std::mutex> lock(clientBootstrapLock);
    Delete(defaultClientBootstrap, allocator);
    defaultClientBootstrap = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(eventLoopGroupLock);
    Delete(defaultEventLoopGroup, allocator);
    defaultEventLoopGroup = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(hostResolverLock);
    Delete(defaultHostResolver, allocator);
    defaultHostResolver = nullptr;
  }
  // Comes after the defaults are released, because event-loop threads keep running while their
  // group is held, and before the allocator is cleared and the libraries end, because those
  // threads may still use both.
  if (shutdownBehavior_ == 0) zyl_thread_join_all_managed();
  ReleaseJsonMessages();
  // Only this handle's own logger is taken down; one installed from elsewhere stays. It is
  // detached before its clean-up so that nothing logs through a record being torn down.
  if (zyl_logger_get() == &logger_) {
    zyl_logger_set(nullptr);
    if (logger_.vtable != nullptr) logger_.vtable->clean_up(&logger_);
  }
  SetApiAllocator(nullptr);
  zyl_brelk_library_clean_up();
  zyl_mqtt_library_clean_up();
  zyl_event_stream_library_clean_up();
  zyl_sdkutils_library_clean_up();
}

Io::EventLoopGroup* ApiHandle::SharedEventLoopGroup() noexcept {
  std::lock_guard<std::mutex> lock(eventLoopGroupLock);
  return DefaultEventLoopGroupLocked();
}

Io::HostResolver* ApiHandle::SharedHostResolver() noexcept {
  std::lock_guard<std::mutex> lock(hostResolverLock);
  if (defaultHostResolver == nullptr) {
    // This takes eventLoopGroupLock while hostResolverLock is held, so no code may take the two in
    // the opposite order.
    Io::EventLoopGroup* group = SharedEventLoopGroup();
    zyl_allocator* allocator = ApiAllocator();
    defaultHostResolver = New<Io::DefaultHostResolver>(allocator, *group, 1, 8, allocator);
  }
  return defaultHostResolver;
}

const char* ApiHandle::GetVersionText() noexcept { return "0.24.11"; }

}  // namespace Crt
}  // namespace Zyl
