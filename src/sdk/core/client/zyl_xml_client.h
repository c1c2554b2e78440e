#pragma once
// The protocol base of the XML services: failed responses marshalled from their XML error body,
// good ones parsed into an XML document.

#include <memory>

#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/client/zyl_client.h"

namespace Zyl::Client {

class ZYLXMLClient : public ZYLClient {
 public:
  using ZYLClient::ZYLClient;

 protected:
  // A body that is not well-formed XML fails the call ("Xml Parse Error").
  XmlOutcome MakeRequest(const VeltroWebServiceRequest& request,
                         const Endpoint::ZYLEndpoint& endpoint,
                         Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                         const char* signerName = Auth::kSignatureV4Signer,
                         const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  // For calls without a request object; the document is handed on whatever its parse gave.
  XmlOutcome MakeRequest(const Endpoint::ZYLEndpoint& endpoint, const char* requestName = "",
                         Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                         const char* signerName = Auth::kSignatureV4Signer,
                         const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  // The events were delivered to the request's own stream handling while the body arrived:
  // success is an empty document with the headers and status 200.
  XmlOutcome MakeRequestWithEventStream(const VeltroWebServiceRequest& request,
                                        const Endpoint::ZYLEndpoint& endpoint,
                                        Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                                        const char* signerName = Auth::kSignatureV4Signer,
                                        const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;

  CoreError BuildZYLError(const std::shared_ptr<Http::HttpResponse>& response) const override;
};

}  // namespace Zyl::Client
