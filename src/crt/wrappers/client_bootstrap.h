#pragma once
// One runtime client bootstrap over an event-loop group and a host resolver, behind a class. The
// runtime finishes a bootstrap's shut-down after its last user lets go, possibly on one of its
// own threads; with blocking shut-down the destructor waits for that (never call it there).

#include <future>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;
struct zyl_client_bootstrap;

namespace Zyl {
namespace Crt {
namespace Io {

class EventLoopGroup;
class HostResolver;

class ClientBootstrap {
 public:
  ClientBootstrap(EventLoopGroup& group, HostResolver& resolver,
                  zyl_allocator* allocator = ApiAllocator()) noexcept;
  ~ClientBootstrap();
  ClientBootstrap(const ClientBootstrap&) = delete;
  ClientBootstrap& operator=(const ClientBootstrap&) = delete;

  explicit operator bool() const noexcept { return bootstrap_ != nullptr; }
  int LastError() const noexcept { return lastError_; }
  void EnableBlockingShutdown() noexcept { blockingShutdown_ = true; }
  zyl_client_bootstrap* GetUnderlyingHandle() const noexcept { return bootstrap_; }

 private:
  struct CallbackData;
  static void OnShutdownComplete(void* userData);

  zyl_client_bootstrap* bootstrap_;
  int lastError_;
  CallbackData* callbackData_;
  std::future<void> shutdownFuture_;
  bool blockingShutdown_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
