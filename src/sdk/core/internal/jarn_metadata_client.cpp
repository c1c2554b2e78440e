/*
 * Fetches the instance role's credentials document and the instance's region over HTTP, and keeps
 * the one client the process shares. A credentials fetch lists the roles, takes the first name and
 * then requests that role's document, either with a token obtained by PUT or without one. The
 * endpoint, the token, the choice of form and the cached region are shared state under one
 * recursive lock, which the fetches release before their later requests. The shared client sits in
 * a slot with its own lock: it is filled by the init function, emptied by the cleanup function and
 * reached by the rest of the SDK through the installed hooks.
 */
#include "sdk/core/internal/jarn_metadata_client.h"

#include <cctype>
#include <vector>

#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/curl/endpoint_url.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Internal {

namespace {

constexpr const char* kJarnTag = "JarnMetadataClient";
constexpr const char kJarnTokenPath[] = "/latest/api/token";
constexpr const char kJarnTokenTtlHeader[] = "x-zyl-jarn-metadata-token-ttl-seconds";
// The lifetime asked for the token, in seconds as the header's name says: 21600 / 3600 = 6 hours.
constexpr const char kJarnTokenTtl[] = "21600";
constexpr const char kJarnTokenHeader[] = "x-zyl-jarn-metadata-token";
// Has no trailing slash: the same path lists the roles as it stands, and gives one role's document
// once "/" and the role name are appended.
constexpr const char kJarnRoleListPath[] = "/latest/meta-data/iam/security-credentials";
constexpr const char kJarnZonePath[] = "/latest/meta-data/placement/availability-zone";

// One role name per line. Both callers use only the first entry, so "alpha\nbeta" leads to a
// request for alpha.
std::vector<std::string> JarnRoleNames(const std::string& trimmedList) {
  return Utils::StringUtils::Split(trimmedList, '\n');
}

// The lock and the slot are function-local statics, so they are built on first use, whatever the
// start-up order of other files. Hold this lock whenever the slot is read or changed.
std::mutex& JarnClientSlotLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<JarnMetadataClient>& JarnClientSlot() {
  static std::shared_ptr<JarnMetadataClient> client;
  return client;
}

// The endpoint variable's value as the URL parser of every endpoint reads it; a refusal (logged,
// naming the variable) when the parser refuses it or it holds a user part, which would otherwise
// be taken for the host and looked up.
struct MetadataEndpointReading {
  // At most one of the two is filled. Both stay empty for an empty value, and EndpointRefused then
  // logs its general wording instead of a specific refusal.
  std::string text;
  std::string refusal;
};

MetadataEndpointReading ReadMetadataEndpoint(const std::string& value) {
  if (value.empty()) return {};
  const Http::EndpointUrl endpoint = Http::ReadEndpointUrl(value);
  if (!endpoint.usable) {
    MetadataEndpointReading refused;
    refused.refusal =
        "ZYL_JARN_METADATA_SERVICE_ENDPOINT is not an endpoint the client can read (" +
        endpoint.refusal + ")";
    ZYL_LOGSTREAM(Error, kJarnTag, refused.refusal << "; no metadata request is made");
    return refused;
  }
  return {endpoint.Text(), ""};
}

}  // namespace

std::string RegionOfAvailabilityZone(const std::string& zone) {
  // Starts at 1 because it looks back one character, so an empty or one-character zone is returned
  // whole. The first digit run ends the region: in "us-west-2-lax-1a" the "2" is at index 8 and
  // the "-" at index 9, which gives the nine characters "us-west-2".
  for (size_t i = 1; i < zone.size(); ++i) {
    // The cast matters: std::isdigit is undefined for negative values, which a plain char can
    // hold.
    const bool digitBefore = std::isdigit(static_cast<unsigned char>(zone[i - 1])) != 0;
    if (digitBefore && std::isdigit(static_cast<unsigned char>(zone[i])) == 0) {
      return zone.substr(0, i);
    }
  }
  return zone;
}

JarnMetadataClient::JarnMetadataClient(const std::string& endpoint)
    : JarnMetadataClient(DefaultResourceClientConfiguration(), endpoint) {}

// Stores the endpoint as given, without parsing; only ChangeEndpoint runs the URL parser. The
// client starts in the token form, since m_tokenRequired is initially true, while the disabled
// flag is copied once from the configuration and does not change later.
JarnMetadataClient::JarnMetadataClient(const Client::ClientConfiguration& configuration,
                                       const std::string& endpoint)
    : ZYLHttpResourceClient(configuration, kJarnTag),
      m_endpoint(endpoint),
      m_v1Disabled(configuration.disableInstanceMetadataV1) {}

// Returns null when the factory yields no request, so callers must test the result before they add
// headers to it.
std::shared_ptr<Http::HttpRequest> JarnMetadataClient::MakeRequest(const std::string& url,
                                                                   bool put) const {
  std::shared_ptr<Http::HttpRequest> request =
      Http::CreateHttpRequest(url, put ? Http::HttpMethod::HTTP_PUT : Http::HttpMethod::HTTP_GET,
                              Utils::Stream::MakeDefaultResponseStream);
  if (request) request->SetHeaderValue("user-agent", GetUserAgent());
  return request;
}

// Takes the lock itself, so it works both for callers that already hold it and for FetchMetadata,
// which does not.
bool JarnMetadataClient::EndpointRefused() const {
  std::lock_guard<std::recursive_mutex> lock(m_tokenLock);
  // An empty endpoint would leave the path's first segment ("latest") to be taken for the host.
  if (m_endpoint.empty()) {
    ZYL_LOGSTREAM(Error, kJarnTag,
                  (m_refusal.empty() ? std::string("The metadata endpoint is empty") : m_refusal)
                      << "; no metadata request is made");
    return true;
  }
  return false;
}

std::string JarnMetadataClient::FetchMetadata(const std::string& path) const {
  if (EndpointRefused()) return "";
  if (m_v1Disabled) {
    ZYL_LOGSTREAM(Debug, kJarnTag, "Token-less metadata requests are disabled; not requesting "
                                       << path);
    return "";
  }
  // CurrentEndpoint returns a copy made under the lock. That temporary lives until the end of the
  // full expression, so its c_str() stays valid during the whole fetch.
  return FetchResource(CurrentEndpoint().c_str(), path.c_str(), nullptr);
}

// Asks for a fresh token on each call that stays in the token form, then sends two GETs carrying
// it: one for the role list, one for the first role's document. When the token form is not in
// force, or the token request fails in a way that permits it, the work goes to
// FetchRoleCredentialsV1.
std::string JarnMetadataClient::FetchRoleCredentialsWithToken() {
  std::unique_lock<std::recursive_mutex> lock(m_tokenLock);
  if (EndpointRefused()) return "";
  if (!TokenFormInForce()) {
    std::string answer = FetchRoleCredentialsV1();
    return answer;
  }
  // Copied so that the requests sent after the unlock go to the endpoint that issued the token,
  // even if ChangeEndpoint runs meanwhile.
  const std::string endpoint = m_endpoint;
  std::shared_ptr<Http::HttpRequest> tokenRequest = MakeRequest(endpoint + kJarnTokenPath, true);
  if (!tokenRequest) return "";
  tokenRequest->SetHeaderValue(kJarnTokenTtlHeader, kJarnTokenTtl);
  // A PUT without a body still says so: servers wait for a body whose length they are not told.
  tokenRequest->SetHeaderValue("content-length", "0");
  ZYL_LOG(Trace, kJarnTag, "Calling JarnMetadataService to get token");
  const auto tokenResult = FetchResourceResult(tokenRequest);
  const std::string token = Utils::StringUtils::Trim(tokenResult.GetPayload());
  const auto code = static_cast<int>(tokenResult.GetResponseCode());

  // A 400 ends this attempt without changing form: m_tokenRequired stays as it is, so the next
  // call asks for a token again. Other failures, such as a 404 or a 200 with a blank body, go on
  // to the fallback decision below.
  if (code == 400) return "";
  if (code != 200 || token.empty()) {
    if (m_v1Disabled) {
      ZYL_LOG(Error, kJarnTag,
              "Calling JarnMetadataService to get token failed, and token-less requests are "
              "disabled.");
      return "";
    }
    // Must be cleared before the call below. FetchRoleCredentialsV1 hands the work back here while
    // the token form is in force, so with the flag still set the two would call each other without
    // end.
    m_tokenRequired = false;
    ZYL_LOG(Trace, kJarnTag,
            "Calling JarnMetadataService to get token failed, falling back to less secure way.");
    std::string answer = FetchRoleCredentialsV1();
    return answer;
  }
  // Stored for FetchRegion, which sends it with its own request. The GETs below use the local
  // copy, so they need no lock and are unaffected when another thread stores a newer token.
  m_token = token;
  lock.unlock();

  std::shared_ptr<Http::HttpRequest> listRequest = MakeRequest(endpoint + kJarnRoleListPath, false);
  if (!listRequest) return "";
  listRequest->SetHeaderValue(kJarnTokenHeader, token);
  const std::string roleList =
      Utils::StringUtils::Trim(FetchResourceResult(listRequest).GetPayload());
  const std::vector<std::string> roles = JarnRoleNames(roleList);
  ZYL_LOGSTREAM(Debug, kJarnTag,
                "Calling JarnMetadataService resource, " << kJarnRoleListPath
                                                         << " with token returned profile string "
                                                         << roleList);
  // Keeps roles.front() below from being called on an empty vector, which would be undefined
  // behaviour.
  if (roles.empty()) {
    ZYL_LOG(Warn, kJarnTag, "Calling JarnMetadataservice to get profiles failed");
    return "";
  }
  const std::string roleUrl = endpoint + kJarnRoleListPath + "/" + roles.front();
  std::shared_ptr<Http::HttpRequest> roleRequest = MakeRequest(roleUrl, false);
  if (!roleRequest) return "";
  roleRequest->SetHeaderValue(kJarnTokenHeader, token);
  ZYL_LOGSTREAM(Debug, kJarnTag, "Calling JarnMetadataService resource " << roleUrl
                                                                         << " with token.");
  return FetchResourceResult(roleRequest).TakeOwnershipOfPayload();
}

// The mirror of the token form: it hands over when a token is required, and otherwise lists the
// roles and fetches the first one's document without a token.
std::string JarnMetadataClient::FetchRoleCredentialsV1() {
  std::unique_lock<std::recursive_mutex> lock(m_tokenLock);
  if (EndpointRefused()) return "";
  if (TokenFormInForce()) {
    std::string answer = FetchRoleCredentialsWithToken();
    return answer;
  }
  const std::string endpoint = m_endpoint;
  ZYL_LOGSTREAM(Trace, kJarnTag, "Getting default credentials for jarn instance from " << endpoint);
  const auto listResult = FetchResourceResult(endpoint.c_str(), kJarnRoleListPath, nullptr);
  // A 401 means the service wants a token. The flag is only recorded here and this call answers
  // ""; the next credentials call then takes the token form.
  if (static_cast<int>(listResult.GetResponseCode()) == 401) {
    m_tokenRequired = true;
    return "";
  }
  // Releases only the level taken in this function. When the token form called here as its
  // fallback, that caller still holds its own level until it returns.
  lock.unlock();
  const std::string roleList = Utils::StringUtils::Trim(listResult.GetPayload());
  if (roleList.empty()) return "";
  const std::vector<std::string> roles = JarnRoleNames(roleList);
  ZYL_LOGSTREAM(Debug, kJarnTag,
                "Calling JarnMetadataService resource, " << kJarnRoleListPath
                                                         << " returned credential string "
                                                         << roleList);
  const std::string path = std::string(kJarnRoleListPath) + "/" + roles.front();
  ZYL_LOGSTREAM(Debug, kJarnTag, "Calling JarnMetadataService resource " << path);
  return FetchMetadata(path);
}

// Answers from the cache when it can. Otherwise it requests the availability zone, cuts it down to
// the region and caches that; failures return "" and leave the cache empty, so a later call tries
// again.
std::string JarnMetadataClient::FetchRegion() {
  std::unique_lock<std::recursive_mutex> lock(m_tokenLock);
  if (!m_region.empty()) return m_region;
  if (EndpointRefused()) return "";
  ZYL_LOG(Trace, kJarnTag, "Getting current region for jarn instance");
  std::shared_ptr<Http::HttpRequest> request = MakeRequest(m_endpoint + kJarnZonePath, false);
  if (!request) return "";
  if (TokenFormInForce()) {
    // Refreshes the stored metadata token; the document itself is not wanted here.
    FetchRoleCredentialsWithToken();
    // Without a token and with the token-less form disabled nothing may be sent, so the request
    // prepared above is dropped.
    if (m_token.empty() && m_v1Disabled) return "";
    request->SetHeaderValue(kJarnTokenHeader, m_token);
  }
  lock.unlock();

  const std::string payload = FetchResourceResult(request).TakeOwnershipOfPayload();
  const std::string zone = Utils::StringUtils::Trim(payload);
  if (zone.empty()) {
    ZYL_LOG(Info, kJarnTag, "Unable to pull region from instance metadata service ");
    return "";
  }
  ZYL_LOGSTREAM(Debug, kJarnTag,
                "Calling JarnMetadataService resource " << kJarnZonePath
                                                        << " , returned credential string "
                                                        << zone);
  const std::string region = RegionOfAvailabilityZone(zone);
  ZYL_LOGSTREAM(Info, kJarnTag, "Detected current region as " << region);
  // Taken again only for the store, since the request ran unlocked. Threads that found the cache
  // empty together may each fetch the zone, and the last one to finish sets the value.
  lock.lock();
  m_region = region;
  return region;
}

void JarnMetadataClient::ChangeEndpoint(const std::string& endpoint) {
  // Parsed before locking, so the lock covers just the two assignments. Endpoint and refusal
  // change together, which keeps a logged refusal in step with the endpoint it explains.
  MetadataEndpointReading read = ReadMetadataEndpoint(endpoint);
  std::lock_guard<std::recursive_mutex> lock(m_tokenLock);
  m_endpoint = std::move(read.text);
  m_refusal = std::move(read.refusal);
}

std::string JarnMetadataClient::CurrentEndpoint() const {
  std::lock_guard<std::recursive_mutex> lock(m_tokenLock);
  return m_endpoint;
}

bool JarnMetadataClient::IsTokenRequired() const {
  std::lock_guard<std::recursive_mutex> lock(m_tokenLock);
  return m_tokenRequired;
}

// The endpoint variable takes precedence: the mode is read only when that variable is empty. When
// it is set, the client is built with an empty endpoint that ChangeEndpoint then replaces.
void InitJarnMetadataClient() {
  if (GetJarnMetadataClient()) return;
  const std::string written = Environment::GetEnv("ZYL_JARN_METADATA_SERVICE_ENDPOINT");
  std::string endpoint;
  if (written.empty()) {
    const std::string mode = Environment::GetEnv("ZYL_JARN_METADATA_SERVICE_ENDPOINT_MODE");
    if (mode.empty() || (mode.size() == 4 && Utils::StringUtils::CaselessCompare(mode, "ipv4"))) {
      endpoint = PlatformEndpoints::kInstanceMetadataEndpointV4;
    } else if (mode.size() == 4 && Utils::StringUtils::CaselessCompare(mode, "ipv6")) {
      endpoint = PlatformEndpoints::kInstanceMetadataEndpointV6;
    } else {
      ZYL_LOGSTREAM(Error, kJarnTag,
                    "ZYL_JARN_METADATA_SERVICE_ENDPOINT_MODE can only be set to ipv4 or ipv6, "
                    "received: "
                        << mode);
    }
  }
  // Made outside the slot's lock: its configuration asks the slot for a region source.
  auto client = std::make_shared<JarnMetadataClient>(endpoint);
  // A refused variable stays refused: the client then makes no request at all.
  if (!written.empty()) client->ChangeEndpoint(written);
  ZYL_LOGSTREAM(Info, kJarnTag, "Using IMDS endpoint: " << client->CurrentEndpoint());
  std::lock_guard<std::mutex> slotLock(JarnClientSlotLock());
  // Checked again because another thread may have filled the slot since the test at the top. The
  // first stored client stays, and the spare one is destroyed after the slot lock is released,
  // being declared before it.
  if (!JarnClientSlot()) JarnClientSlot() = std::move(client);
}

// Null before initialization and after cleanup. The returned pointer shares ownership, so a client
// in use outlives its removal from the slot.
std::shared_ptr<JarnMetadataClient> GetJarnMetadataClient() {
  std::lock_guard<std::mutex> slotLock(JarnClientSlotLock());
  return JarnClientSlot();
}

void CleanupJarnMetadataClient() {
  // Declared before the lock guard, so it is destroyed after it: if this was the last owner, the
  // client's destructor runs with the slot unlocked.
  std::shared_ptr<JarnMetadataClient> released;
  std::lock_guard<std::mutex> slotLock(JarnClientSlotLock());
  released.swap(JarnClientSlot());
}

void InstallJarnMetadataClientHooks() {
  // The lambda looks in the slot at the time of each call instead of holding a client, so the
  // hooks can be installed before one exists and will find one that is remade later.
  Client::SetInstanceMetadataRegionSource(
      []() -> std::shared_ptr<Client::InstanceMetadataRegionSource> {
        return GetJarnMetadataClient();
      });
  Http::InstanceMetadataClientHooks hooks;
  hooks.exists = [] { return GetJarnMetadataClient() != nullptr; };
  hooks.init = InitJarnMetadataClient;
  hooks.cleanup = CleanupJarnMetadataClient;
  Http::SetInstanceMetadataClientHooks(std::move(hooks));
}

}  // namespace Zyl::Internal
