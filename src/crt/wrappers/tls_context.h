#pragma once
// TLS context options, a TLS context and per-connection options, each owning its runtime record.
// A context whose creation failed records the error and hands out options that hold nothing.

#include <zyl/io/tls_channel_handler.h>

#include <memory>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Io {

enum class TlsMode { CLIENT = 0, SERVER = 1 };

class TlsContextOptions {
 public:
  TlsContextOptions() noexcept;
  virtual ~TlsContextOptions();
  TlsContextOptions(const TlsContextOptions&) = delete;
  TlsContextOptions& operator=(const TlsContextOptions&) = delete;
  TlsContextOptions(TlsContextOptions&& other) noexcept;

  // The system's minimum version, peer verification on.
  static TlsContextOptions InitDefaultClient(zyl_allocator* allocator = ApiAllocator()) noexcept;

  explicit operator bool() const noexcept { return initialized_; }
  zyl_tls_ctx_options* GetUnderlyingHandle() noexcept { return &options_; }
  const zyl_tls_ctx_options* GetUnderlyingHandle() const noexcept { return &options_; }

 private:
  zyl_tls_ctx_options options_;
  bool initialized_;
};

class TlsConnectionOptions {
 public:
  TlsConnectionOptions() noexcept;  // holds nothing
  ~TlsConnectionOptions();
  TlsConnectionOptions(const TlsConnectionOptions&) = delete;
  TlsConnectionOptions& operator=(const TlsConnectionOptions&) = delete;
  TlsConnectionOptions(TlsConnectionOptions&& other) noexcept;
  TlsConnectionOptions& operator=(TlsConnectionOptions&& other) noexcept;

  explicit operator bool() const noexcept { return initialized_; }
  int LastError() const noexcept { return lastError_; }
  zyl_tls_connection_options* GetUnderlyingHandle() noexcept { return &options_; }

 private:
  friend class TlsContext;
  TlsConnectionOptions(zyl_tls_ctx* ctx, zyl_allocator* allocator) noexcept;

  zyl_tls_connection_options options_;
  zyl_allocator* allocator_;
  int lastError_;
  bool initialized_;
};

class TlsContext {
 public:
  TlsContext(TlsContextOptions& options, TlsMode mode,
             zyl_allocator* allocator = ApiAllocator()) noexcept;

  explicit operator bool() const noexcept { return ctx_ != nullptr && initializationError_ == 0; }
  int GetInitializationError() const noexcept { return initializationError_; }
  // Options that hold nothing (and one error line) when this context is not usable.
  TlsConnectionOptions NewConnectionOptions() const noexcept;
  zyl_tls_ctx* GetUnderlyingHandle() const noexcept { return ctx_.get(); }

 private:
  std::shared_ptr<zyl_tls_ctx> ctx_;
  zyl_allocator* allocator_;
  int initializationError_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
