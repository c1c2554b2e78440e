/*
 * Makes curl clients that send each transfer to one loopback port, and installs the factory that
 * creates them. ScopedHostMapping sets the factory before starting the HTTP layer; clients made by
 * it then add their options through the connection handle hook.
 */
#include "support/host_mapping_http_client_factory.h"

#include <curl/curl.h>

#include <memory>

#include "sdk/core/http/curl/curl_http_client.h"

namespace quarlo::testing {

namespace {

class HostMappingCurlHttpClient : public Zyl::Http::CurlHttpClient {
 public:
  HostMappingCurlHttpClient(const Zyl::Client::ClientConfiguration& configuration, int port,
                            const std::string& authorityPem)
      : CurlHttpClient(configuration), authorityPem_(authorityPem) {
    // Empty host and port: every host and port of a transfer goes to the loopback port.
    const std::string target = "::127.0.0.1:" + std::to_string(port);
    connectTo_ = curl_slist_append(nullptr, target.c_str());
  }
  ~HostMappingCurlHttpClient() override { curl_slist_free_all(connectTo_); }

 protected:
  void OverrideOptionsOnConnectionHandle(CURL* handle) const override {
    // libcurl keeps the pointer and does not copy the list, so the client owns it and frees it
    // only in its destructor.
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo_);
    if (!authorityPem_.empty()) {
      // CURL_BLOB_COPY makes libcurl take its own copy of the PEM bytes; the blob struct itself
      // may go out of scope.
      curl_blob blob{const_cast<char*>(authorityPem_.data()), authorityPem_.size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
  }

 private:
  std::string authorityPem_;
  curl_slist* connectTo_ = nullptr;
};

}  // namespace

std::shared_ptr<Zyl::Http::HttpClient> HostMappingHttpClientFactory::CreateHttpClient(
    const Zyl::Client::ClientConfiguration& clientConfiguration) const {
  return std::make_shared<HostMappingCurlHttpClient>(clientConfiguration, port_, authorityPem_);
}

ScopedHostMapping::ScopedHostMapping(int port, const std::string& authorityPem) {
  Zyl::Http::SetHttpClientFactory(
      std::make_shared<HostMappingHttpClientFactory>(port, authorityPem));
  Zyl::Http::InitHttp();
}

ScopedHostMapping::~ScopedHostMapping() {
  Zyl::Http::CleanupHttp();
}

}  // namespace quarlo::testing
