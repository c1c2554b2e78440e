#pragma once
// The signer of calls that travel unsigned (the SSO token operations): it leaves every request
// as it is and never presigns.

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/auth/signer/zyl_auth_signer_names.h"

namespace Zyl::Client {

class ZYLNullSigner : public ZYLAuthSigner {
 public:
  using ZYLAuthSigner::SignRequest;
  bool SignRequest(Http::HttpRequest&) const override { return true; }
  bool SignEvent(Utils::Event::EventStreamMessage&, std::string&) const override { return true; }
  bool PresignRequest(Http::HttpRequest&, const char*, const char*, int64_t) const override {
    return false;
  }
  bool PresignRequest(Http::HttpRequest&, const char*, int64_t) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, int64_t) const override { return false; }
  const char* GetSignerName() const override { return Auth::kNullSigner; }
};

}  // namespace Zyl::Client
