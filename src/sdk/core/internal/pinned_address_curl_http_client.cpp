/*
 * Pins one host and port by building a libcurl resolve entry in the constructor and setting it on
 * connection handles; the object owns that list.
 */
#include "sdk/core/internal/pinned_address_curl_http_client.h"

namespace Zyl::Internal {

PinnedAddressCurlHttpClient::PinnedAddressCurlHttpClient(
    const Client::ClientConfiguration& configuration, const std::string& host, uint16_t port,
    const std::vector<std::string>& addresses)
    : CurlHttpClient(configuration) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    // A colon marks an IPv6 address, bracketed because colons also separate the entry's fields:
    // "host:443:first,[second]".
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  m_resolve = curl_slist_append(nullptr, entry.c_str());
}

PinnedAddressCurlHttpClient::~PinnedAddressCurlHttpClient() { curl_slist_free_all(m_resolve); }

void PinnedAddressCurlHttpClient::OverrideOptionsOnConnectionHandle(CURL* handle) const {
  curl_easy_setopt(handle, CURLOPT_RESOLVE, m_resolve);
}

}  // namespace Zyl::Internal
