#pragma once
// Starts a runtime signing run over a runtime HTTP request and reports its end through a
// callback. With explicit credentials the run ends before SignRequest returns.

#include <functional>
#include <memory>

#include "crt/wrappers/api_allocator.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Http {
class HttpRequest;
}

namespace Auth {

class ISigningConfig;

// The signed request and 0, or the request untouched and the runtime error code.
using OnHttpRequestSigningComplete =
    std::function<void(const std::shared_ptr<Http::HttpRequest>& request, int errorCode)>;

class IHttpRequestSigner {
 public:
  virtual ~IHttpRequestSigner() = default;
  // False, without calling back, when the run could not start; the runtime's error says why.
  virtual bool SignRequest(const std::shared_ptr<Http::HttpRequest>& request,
                           const ISigningConfig& config,
                           const OnHttpRequestSigningComplete& completionCallback) = 0;
  virtual bool IsValid() const = 0;
};

class Sigv4HttpRequestSigner : public IHttpRequestSigner {
 public:
  explicit Sigv4HttpRequestSigner(zyl_allocator* allocator = ApiAllocator()) noexcept
      : allocator_(allocator) {}

  // A configuration of another kind, or one without credentials, raises
  // ZYL_ERROR_INVALID_ARGUMENT.
  bool SignRequest(const std::shared_ptr<Http::HttpRequest>& request, const ISigningConfig& config,
                   const OnHttpRequestSigningComplete& completionCallback) override;
  bool IsValid() const override { return true; }

 private:
  zyl_allocator* allocator_;
};

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
