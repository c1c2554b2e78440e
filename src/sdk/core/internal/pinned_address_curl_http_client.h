#pragma once
// A libcurl client whose transfers to one host and port connect only to addresses fixed in
// advance, whatever the resolver says later: a host name judged by what it resolved to is then
// reached at exactly those addresses.

#include <string>
#include <vector>

#include "sdk/core/http/curl/curl_http_client.h"

namespace Zyl::Internal {

class PinnedAddressCurlHttpClient : public Http::CurlHttpClient {
 public:
  PinnedAddressCurlHttpClient(const Client::ClientConfiguration& configuration,
                              const std::string& host, uint16_t port,
                              const std::vector<std::string>& addresses);
  ~PinnedAddressCurlHttpClient() override;

 protected:
  void OverrideOptionsOnConnectionHandle(CURL* handle) const override;

 private:
  curl_slist* m_resolve = nullptr;
};

}  // namespace Zyl::Internal
