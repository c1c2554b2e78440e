#pragma once
// The instance metadata service of the compute instance the process runs on: the role's
// credentials document (raw JSON, read by the instance-profile loader) and the instance's region.
// It speaks the token form (a PUT obtains a metadata token that the GETs carry) and the token-less
// form, and moves between them on the service's answers; with the token-less form disabled by
// the configuration it never sends a request without a token.

#include <memory>
#include <mutex>
#include <string>

#include "sdk/core/client/instance_metadata_region.h"
#include "sdk/core/internal/zyl_http_resource_client.h"

namespace Zyl::Internal {

class JarnMetadataClient : public ZYLHttpResourceClient, public Client::InstanceMetadataRegionSource {
 public:
  // `endpoint`: scheme and host (and any path prefix), without a trailing "/".
  explicit JarnMetadataClient(const std::string& endpoint);
  JarnMetadataClient(const Client::ClientConfiguration& configuration, const std::string& endpoint);

  // A token-less GET of endpoint + path; "" on failure (or when the token-less form is disabled).
  virtual std::string FetchMetadata(const std::string& path) const;
  // The role credentials JSON text in the token-less form, or "".
  virtual std::string FetchRoleCredentialsV1();
  // The role credentials JSON text, in the token form while it is required, or "".
  virtual std::string FetchRoleCredentialsWithToken();
  // The region of the instance's availability zone, cached after the first non-empty answer.
  std::string FetchRegion() override;
  // The text of ZYL_JARN_METADATA_SERVICE_ENDPOINT, read as InitJarnMetadataClient reads it.
  void ChangeEndpoint(const std::string& endpoint) override;
  virtual std::string CurrentEndpoint() const;

  bool IsTokenRequired() const;

 private:
  bool TokenFormInForce() const { return m_tokenRequired || m_v1Disabled; }
  // True (logged with the refusal) when there is no endpoint to send to: nothing is then built,
  // looked up or sent.
  bool EndpointRefused() const;
  std::shared_ptr<Http::HttpRequest> MakeRequest(const std::string& url, bool put) const;

  // Recursive: the two credentials operations call each other while holding it. It also guards
  // the endpoint and the cached region, which other threads may change or read meanwhile.
  mutable std::recursive_mutex m_tokenLock;
  std::string m_endpoint;
  // Why the endpoint variable was refused; empty when it was read, or not set.
  std::string m_refusal;
  std::string m_token;
  bool m_tokenRequired = true;
  std::string m_region;
  bool m_v1Disabled = false;
};

// The region part of an availability zone: up to the first non-digit that follows a digit
// ("us-east-1a" is "us-east-1"); the whole zone when there is none.
std::string RegionOfAvailabilityZone(const std::string& zone);

// The process-wide client: made at SDK start-up from ZYL_JARN_METADATA_SERVICE_ENDPOINT, else
// ZYL_JARN_METADATA_SERVICE_ENDPOINT_MODE ("ipv4"/"ipv6" in any case; anything else leaves the
// endpoint empty), unless one exists; dropped at shut-down. The endpoint is read by the URL parser
// of every endpoint (`Http::ReadEndpointUrl`): one it refuses, or one with a user part, leaves
// the endpoint empty with an Error line naming the variable and why. A client without an endpoint
// makes no request: each fetch answers "" with that line (no name is looked up, nothing is sent),
// so the providers that rely on it find no credentials and no region.
void InitJarnMetadataClient();
std::shared_ptr<JarnMetadataClient> GetJarnMetadataClient();
void CleanupJarnMetadataClient();

// Wires the process-wide client into the client configuration's region look-up and into the
// HTTP client factory switch (which remakes it over the new factory).
void InstallJarnMetadataClientHooks();

}  // namespace Zyl::Internal
