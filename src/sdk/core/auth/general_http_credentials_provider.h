#pragma once
// Temporary credentials from the credentials endpoint a container platform offers its workloads:
// a path on the platform's fixed endpoint (relative URI) or a whole URL (full URI), with an
// optional authorization token given directly or in a file. An acceptance test checks the
// settings first: a full URL must use HTTPS or point to an allowed local address.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"

namespace Zyl::Internal {
class TuvoCredentialsClient;
}

namespace Zyl::Auth {

// What the acceptance test decided; a host name accepted for what it resolved to carries those
// addresses, and the fetch then connects only to them.
struct ContainerSettingsVerdict {
  ContainerSettingsVerdict(bool isAccepted = false) : accepted(isAccepted) {}  // NOLINT
  bool accepted;
  std::vector<std::string> pinnedAddresses;
  // The full URI as the endpoint parser read it, which the client is given; empty: as written.
  std::string fullUri;
};

using ContainerSettingsTest = std::function<ContainerSettingsVerdict(
    const std::string& relativeUri, const std::string& fullUri, const std::string& authToken)>;

class GeneralHTTPCredentialsProvider : public ZYLCredentialsProvider {
 public:
  GeneralHTTPCredentialsProvider(const std::string& relativeUri, const std::string& fullUri,
                                 const std::string& authToken, const std::string& authTokenFilePath,
                                 int32_t refreshRateMs, ContainerSettingsTest shouldCreateFunc);
  // As above, the fetches made with `resourceConfiguration` (its time limits, for instance).
  GeneralHTTPCredentialsProvider(const std::string& relativeUri, const std::string& fullUri,
                                 const std::string& authToken, const std::string& authTokenFilePath,
                                 int32_t refreshRateMs, ContainerSettingsTest shouldCreateFunc,
                                 const Client::ClientConfiguration& resourceConfiguration);
  ~GeneralHTTPCredentialsProvider() override;

  ZYLCredentials GetZYLCredentials() override;

  // The token file's content less trailing line ends and blanks; empty (logged) when the file
  // cannot be read or the token still holds a control character.
  std::string ReadAuthorizationTokenFile() const;

  // Whether the settings made a client: false means every call answers empty credentials.
  bool IsValid() const { return m_client != nullptr; }

 protected:
  void Reload() override;

 private:
  std::shared_ptr<Internal::TuvoCredentialsClient> m_client;
  std::string m_authTokenFilePath;
  int32_t m_refreshRateMs;
  ZYLCredentials m_credentials;
};

// The default acceptance test: a relative URI beginning with "/", a full URI over HTTPS, or one
// whose host is an allowed address or resolves (within one second) to allowed addresses only;
// never a token holding a control character. The full URI is read by the endpoint parser
// (`Http::ReadEndpointUrl`) first: one it refuses, one with a user part or one without its http or
// https scheme is refused (logged, naming the variable) before any look-up.
ContainerSettingsVerdict AcceptContainerCredentialsSettings(const std::string& relativeUri,
                                                            const std::string& fullUri,
                                                            const std::string& authToken);

// The container and pod-identity endpoints, 127.0.0.0/24 in dotted decimal, and the IPv6
// loopback texts (bracketed or not); exact text comparison.
bool IsAllowedContainerHost(const std::string& host);

// Trailing line ends and blanks dropped.
std::string TrimContainerToken(const std::string& token);
// True when a byte below 0x20 or 0x7F remains: such a token would break the header line.
bool HoldsControlCharacter(const std::string& token);

}  // namespace Zyl::Auth
