/*
 * Ties the runtime's TLS records to C++ object lifetimes. Context options are passed to a context,
 * and the context then produces options for single connections. In both option classes an
 * initialized flag marks who has to clean up the record, and moving transfers that duty with the
 * contents. Creation failures are kept as an error code in the context instead of being thrown.
 */
#include "crt/wrappers/tls_context.h"

#include <zyl/common/logging.h>
#include <zyl/io/io.h>

namespace Zyl {
namespace Crt {
namespace Io {

TlsContextOptions::TlsContextOptions() noexcept : options_{}, initialized_(false) {}

TlsContextOptions::~TlsContextOptions() {
  if (initialized_) zyl_tls_ctx_options_clean_up(&options_);
  initialized_ = false;
}

TlsContextOptions::TlsContextOptions(TlsContextOptions&& other) noexcept
    : options_(other.options_), initialized_(other.initialized_) {
  // The record was copied member by member, so both objects now refer to the same resources.
  // Blanking the source and clearing its flag leaves one cleanup instead of two.
  other.options_ = zyl_tls_ctx_options{};
  other.initialized_ = false;
}

TlsContextOptions TlsContextOptions::InitDefaultClient(zyl_allocator* allocator) noexcept {
  TlsContextOptions options;
  zyl_tls_ctx_options_init_default_client(&options.options_, allocator);
  options.initialized_ = true;
  return options;
}

TlsConnectionOptions::TlsConnectionOptions() noexcept
    : options_{}, allocator_(nullptr), lastError_(0), initialized_(false) {}

TlsConnectionOptions::TlsConnectionOptions(zyl_tls_ctx* ctx, zyl_allocator* allocator) noexcept
    : options_{}, allocator_(allocator), lastError_(0), initialized_(true) {
  zyl_tls_connection_options_init_from_ctx(&options_, ctx);
}

TlsConnectionOptions::~TlsConnectionOptions() {
  if (initialized_) zyl_tls_connection_options_clean_up(&options_);
  initialized_ = false;
}

// Delegates to the empty constructor first, because the assignment reads initialized_ to decide
// whether there is an old record to clean up.
TlsConnectionOptions::TlsConnectionOptions(TlsConnectionOptions&& other) noexcept
    : TlsConnectionOptions() {
  *this = std::move(other);
}

TlsConnectionOptions& TlsConnectionOptions::operator=(TlsConnectionOptions&& other) noexcept {
  // Without this test, a self-move would clean up the record and then carry on using it.
  if (this == &other) return *this;
  // The old record is released before it is overwritten; afterwards nothing would refer to its
  // resources.
  if (initialized_) zyl_tls_connection_options_clean_up(&options_);
  initialized_ = other.initialized_;
  if (initialized_) {
    options_ = other.options_;
    allocator_ = other.allocator_;
    lastError_ = other.lastError_;
    other.options_ = zyl_tls_connection_options{};
    other.initialized_ = false;
  } else {
    options_ = zyl_tls_connection_options{};
  }
  return *this;
}

TlsContext::TlsContext(TlsContextOptions& options, TlsMode mode, zyl_allocator* allocator) noexcept
    : allocator_(allocator), initializationError_(0) {
  // Any mode other than CLIENT creates a server context.
  zyl_tls_ctx* ctx = mode == TlsMode::CLIENT
                         ? zyl_tls_client_ctx_new(allocator, options.GetUnderlyingHandle())
                         : zyl_tls_server_ctx_new(allocator, options.GetUnderlyingHandle());
  if (ctx == nullptr) {
    // Read straight after the failed call, before another runtime call can replace the error. ctx_
    // stays null, so the context tests false.
    initializationError_ = LastRuntimeErrorOrUnknown();
    return;
  }
  // The release function is the deleter, so copies of the context share one runtime reference,
  // given back when the last of them goes.
  ctx_.reset(ctx, zyl_tls_ctx_release);
}

TlsConnectionOptions TlsContext::NewConnectionOptions() const noexcept {
  if (!*this) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS,
                   "Trying to call TlsContext::NewConnectionOptions from an invalid TlsContext.");
    return TlsConnectionOptions();
  }
  return TlsConnectionOptions(ctx_.get(), allocator_);
}

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
