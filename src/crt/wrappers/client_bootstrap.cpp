/*
 * Ties a runtime bootstrap to a separately allocated callback record, because the runtime may
 * report the end of shut-down after the wrapper itself is gone. The constructor passes the record
 * as user data, the destructor gives it up and releases the bootstrap, and the completion routine
 * signals the promise and frees the record.
 */
#include "crt/wrappers/client_bootstrap.h"

#include <zyl/io/channel_bootstrap.h>

#include <functional>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"

namespace Zyl {
namespace Crt {
namespace Io {

// Owned by the wrapper until the runtime bootstrap exists, then by the completion routine.
struct ClientBootstrap::CallbackData {
  explicit CallbackData(zyl_allocator* allocator) : allocator(allocator) {}
  zyl_allocator* allocator;
  std::promise<void> shutdownPromise;
  std::function<void()> onShutdownComplete;  // no setter yet; run when set
};

ClientBootstrap::ClientBootstrap(EventLoopGroup& group, HostResolver& resolver,
                                 zyl_allocator* allocator) noexcept
    : bootstrap_(nullptr),
      lastError_(0),
      callbackData_(New<CallbackData>(allocator, allocator)),
      blockingShutdown_(false) {
  // Taken now because the completion routine frees the promise along with the record. The future
  // shares the promise's state, so the destructor can still wait on it afterwards.
  shutdownFuture_ = callbackData_->shutdownPromise.get_future();
  zyl_client_bootstrap_options options = {};
  options.event_loop_group = group.Handle();
  options.host_resolver = resolver.Handle();
  options.host_resolution_config = resolver.Config();
  options.on_shutdown_complete = OnShutdownComplete;
  options.user_data = callbackData_;
  bootstrap_ = zyl_client_bootstrap_new(allocator, &options);
  if (bootstrap_ == nullptr) lastError_ = LastRuntimeErrorOrUnknown();
}

ClientBootstrap::~ClientBootstrap() {
  // No bootstrap was made, so no completion will come and the record is still the wrapper's to
  // free.
  if (bootstrap_ == nullptr) {
    Delete(callbackData_, callbackData_->allocator);
    return;
  }
  callbackData_ = nullptr;  // the completion routine frees it
  zyl_client_bootstrap_release(bootstrap_);
  bootstrap_ = nullptr;
  if (blockingShutdown_) shutdownFuture_.wait();
}

void ClientBootstrap::OnShutdownComplete(void* userData) {
  auto* data = static_cast<CallbackData*>(userData);
  // The promise is fulfilled before the function runs, so a blocked destructor may return while
  // onShutdownComplete is still running; that function must not rely on the wrapper.
  data->shutdownPromise.set_value();
  if (data->onShutdownComplete) data->onShutdownComplete();
  Delete(data, data->allocator);
}

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
