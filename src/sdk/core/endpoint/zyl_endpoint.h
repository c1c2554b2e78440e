#pragma once
// The endpoint a call resolved to: its URI, the signing attributes the rule set gave and the
// headers it asks every request to carry.

#include <map>
#include <optional>
#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/endpoint/endpoint_attributes.h"
#include "sdk/core/http/uri.h"

namespace Zyl::Endpoint {

class ZYLEndpoint {
 public:
  virtual ~ZYLEndpoint() = default;

  const Http::URI& GetURI() const { return uri_; }
  Http::URI& AccessURI() { return uri_; }
  void SetURI(const Http::URI& uri) { uri_ = uri; }
  std::string GetURL() const { return uri_.GetURIString(); }
  void SetURL(const std::string& url) { uri_ = Http::URI(url); }
  void AddPathSegments(const std::string& path) { uri_.AddPathSegments(path); }
  // Puts `prefix` in front of the host unless the host begins with it already. A prefix that
  // would make an invalid host name leaves the endpoint as it was and gives the error.
  std::optional<Client::CoreError> AddPrefixIfMissing(const std::string& prefix);

  const std::optional<Internal::Endpoint::EndpointAttributes>& GetAttributes() const {
    return attributes_;
  }
  std::optional<Internal::Endpoint::EndpointAttributes>& AccessAttributes() { return attributes_; }
  void SetAttributes(const Internal::Endpoint::EndpointAttributes& attributes) {
    attributes_ = attributes;
  }

  const std::map<std::string, std::string>& GetHeaders() const { return headers_; }
  void SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }

 private:
  Http::URI uri_;
  std::optional<Internal::Endpoint::EndpointAttributes> attributes_;
  std::map<std::string, std::string> headers_;
};

}  // namespace Zyl::Endpoint
