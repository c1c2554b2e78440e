#pragma once
// The protocol base of the JSON services: failed responses marshalled from their JSON error body,
// good ones read into a JSON value.

#include <memory>

#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/client/zyl_client.h"

namespace Zyl::Client {

class ZYLJsonClient : public ZYLClient {
 public:
  using ZYLClient::ZYLClient;

 protected:
  // The endpoint's authentication scheme, when it has one, replaces the signer values given.
  JsonOutcome MakeRequest(const VeltroWebServiceRequest& request,
                          const Endpoint::ZYLEndpoint& endpoint,
                          Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                          const char* signerName = Auth::kSignatureV4Signer,
                          const char* signerRegionOverride = nullptr,
                          const char* signerServiceNameOverride = nullptr) const;

  CoreError BuildZYLError(const std::shared_ptr<Http::HttpResponse>& response) const override;
};

}  // namespace Zyl::Client
