/*
 * Carries a request through an asynchronous-style signing run. SignRequest checks its input, packs
 * what the run needs into one heap block and passes that to the runtime as user data. The
 * completion function writes the signature into the request, reports to the caller and frees the
 * block. Where the run does not start, SignRequest frees the block itself and the callback is not
 * used.
 */
#include "crt/wrappers/sigv4_signer.h"

#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/error.h>

#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/http_request.h"
#include "crt/wrappers/signing_config.h"

namespace Zyl {
namespace Crt {
namespace Auth {

namespace {

// Holds its own copies of the callback and the request pointer, so both survive even if the caller
// drops theirs before the run ends.
struct SigningCallbackData {
  zyl_allocator* allocator;
  OnHttpRequestSigningComplete onSigningComplete;
  zyl_signable* signable;
  std::shared_ptr<Http::HttpRequest> request;
};

void FreeCallbackData(SigningCallbackData* data) {
  // Copied out first, since the block that holds it is the one being deleted.
  zyl_allocator* allocator = data->allocator;
  zyl_signable_destroy(data->signable);
  Delete(data, allocator);
}

void OnSigningComplete(zyl_signing_result* result, int errorCode, void* userData) {
  auto* data = static_cast<SigningCallbackData*>(userData);
  if (errorCode == 0 &&
      zyl_apply_signing_result_to_http_request(data->request->GetUnderlyingMessage(),
                                               data->allocator, result) != 0) {
    // A signature that did not reach the request is no success.
    errorCode = LastRuntimeErrorOrUnknown();
  }
  // Called before the block is freed, because both the callback and the request pointer live in
  // it.
  data->onSigningComplete(data->request, errorCode);
  FreeCallbackData(data);
}

}  // namespace

bool Sigv4HttpRequestSigner::SignRequest(const std::shared_ptr<Http::HttpRequest>& request,
                                         const ISigningConfig& config,
                                         const OnHttpRequestSigningComplete& completionCallback) {
  if (config.GetKind() != SigningConfigType::Zyl) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // The downcast relies on the kind check above.
  const auto& signingConfig = static_cast<const ZylSigningConfig&>(config);
  if (!signingConfig.GetCredentials() || request == nullptr ||
      request->GetUnderlyingMessage() == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return false;
  }
  auto* data = New<SigningCallbackData>(allocator_);
  data->allocator = allocator_;
  data->onSigningComplete = completionCallback;
  data->request = request;
  data->signable = zyl_signable_new_http_request(allocator_, request->GetUnderlyingMessage());
  if (data->signable == nullptr) {
    FreeCallbackData(data);
    return false;
  }
  const auto* record =
      reinterpret_cast<const zyl_signing_config_base*>(signingConfig.GetUnderlyingHandle());
  // Once this succeeds the block belongs to OnSigningComplete, which may already have freed it, so
  // data must not be touched afterwards.
  if (zyl_sign_request(allocator_, data->signable, record, OnSigningComplete, data) != 0) {
    FreeCallbackData(data);
    return false;
  }
  return true;
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
