#pragma once
// The parts of an SDK client configuration that every client the driver builds takes from the
// connection settings: the user agent, the proxy and the TLS trust. Service clients and the
// identity-provider clients of the sign-in each have their own switches. Nothing here sends a
// request.

#include <string>
#include <vector>

#include "sdk/clients/quarlo/model/encryption_option.h"

class ConnectionSettings;
namespace Zyl::Client {
class ClientConfiguration;
}

// "driver-name: VeltroQuarloODBC-<version> os-version: Linux 64 plugin-name: <AuthenticationType>"
// and a blank before the SDK's own user-agent text.
std::string BuildUserAgent(const ConnectionSettings& settings);
// The same with " (QuarloTIPConvenience: true)" after the AuthenticationType value.
std::string BuildUserAgentForJwtTipPlugin(const ConnectionSettings& settings);

// ProxyHost, ProxyPWD, ProxyUID, ProxyPort (0 when empty) and NonProxyHost, whatever the switches
// say. A port outside 0-65535 is SqlException HY000. ProxyHost is read as proxy_address.h says:
// its host, its scheme (http unless https is written) and its port when it writes one, which
// stands over ProxyPort.
void InitializeProxyOptions(Zyl::Client::ClientConfiguration& config,
                            const ConnectionSettings& settings);
// Only when UseProxy is "1".
void InitializeProxyOptionsForClients(Zyl::Client::ClientConfiguration& config,
                                      const ConnectionSettings& settings);
// Only when UseProxy and UseProxyForIdP are both "1".
void InitializeProxyOptionsForIdP(Zyl::Client::ClientConfiguration& config,
                                  const ConnectionSettings& settings);
// Split at ",", empty pieces dropped, each piece trimmed (a piece of blanks stays as "").
std::vector<std::string> ParseNonProxyHosts(const std::string& text);

// The CA bundle installed with the driver: bin/cacert.pem below the driver-level InstallPath,
// only when that file exists. Otherwise "", which leaves the TLS library's system trust store in
// force: the default is never a path relative to the application's working directory.
std::string GetDefaultTrustedCertsPath();
// Service clients: the CA file is TrustedCerts, else the default bundle; the peer is verified
// unless VerifySSL is explicitly off ("0" or "false", any case), which logs a warning.
void InitializeClientCertificate(Zyl::Client::ClientConfiguration& config,
                                 const ConnectionSettings& settings);
// Identity-provider clients: the same CA file; the peer is verified unless SSL_Insecure is "1".
void InitializeClientCertificateForIdP(Zyl::Client::ClientConfiguration& config,
                                       const ConnectionSettings& settings);

// BrelkOutputEncOption ignoring case: NOT_SET, SSE_BRELK, SSE_KMS, CSE_KMS; any other text (the
// empty one included) logs "Valid configuration is not found." and gives NOT_SET.
Zyl::Quarlo::Model::EncryptionOption StringToEncryptionOpt(const std::string& text);
