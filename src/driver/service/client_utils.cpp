/*
 * Fills an SDK client configuration from the connection settings, covering the user agent, the
 * proxy and the TLS trust, and maps the encryption setting to the SDK's value. Service clients and
 * identity-provider clients enter through separate functions that read different switches, then
 * meet in the same workers, InitializeProxyOptions and ApplyCertificate. The proxy and certificate
 * steps write different fields of the caller's configuration, so they may run in either order. A
 * proxy port out of range is thrown to the caller, while an unknown encryption text is only
 * logged.
 */
#include "driver/service/client_utils.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

#include "driver/common/driver_constants.h"
#include "driver/connection_settings.h"
#include "driver/driver_level_settings.h"
#include "driver/service/proxy_address.h"
#include "driver/zyl_logger.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/user_agent.h"
#include "sdk/core/utils/string_utils.h"

namespace {

// The suffix follows the AuthenticationType value directly, so a suffix that is not empty has to
// bring its own leading blank, as the one of the JWT variant does.
std::string UserAgentWithPlugin(const ConnectionSettings& settings, const char* plugin_suffix) {
  std::string text = "driver-name: VeltroQuarloODBC-";
  text += kInfoDriverVersion;
  text += " os-version: Linux 64 plugin-name: ";
  text += settings.GetValue("AuthenticationType");
  text += plugin_suffix;
  text += " ";
  text += Zyl::Client::ComputeUserAgentString(nullptr);
  return text;
}

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Takes the caller's name so that the log shows which kind of client the choice was made for. The
// path of the CA file is kept out of the log.
void LogCertificateChoice(const char* function, bool verify) {
  QUARLO_LOG_AS_(function, "CA cert: <redacted>, Verify SSL", verify ? 1 : 0);
  if (!verify) {
    QUARLO_LOG_AS_(function,
                   "Warning: the TLS certificate of the server is not verified; anyone between "
                   "the driver and the server can read and change the traffic.");
  }
}

// The CA file is set whether or not the peer is verified. It can end up empty, when TrustedCerts
// is empty and no default bundle is found.
void ApplyCertificate(Zyl::Client::ClientConfiguration& config, const ConnectionSettings& settings,
                      bool verify) {
  const std::string trusted = settings.GetValue("TrustedCerts");
  config.caFile = trusted.empty() ? GetDefaultTrustedCertsPath() : trusted;
  config.verifySSL = verify;
}

}  // namespace

std::string BuildUserAgent(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return UserAgentWithPlugin(settings, "");
}

std::string BuildUserAgentForJwtTipPlugin(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return UserAgentWithPlugin(settings, " (QuarloTIPConvenience: true)");
}

void InitializeProxyOptions(Zyl::Client::ClientConfiguration& config,
                            const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const std::string proxy = settings.GetValue("ProxyHost");
  config.proxyPassword = settings.GetValue("ProxyPWD");
  config.proxyUserName = settings.GetValue("ProxyUID");
  const int32_t port = settings.GetAsInteger("ProxyPort");
  // The configuration holds the port unsigned: a negative one would become a huge number.
  if (port < 0 || port > 65535) {
    THROW_SQL_EXCEPTION("The setting ProxyPort must be a port number from 0 to 65535, not \"" +
                            settings.GetValue("ProxyPort") + "\".",
                        "HY000");
  }
  // The range check above covers ProxyPort even when ProxyHost writes a port of its own: 70000
  // throws in either case. With ProxyPort 8080 and a ProxyHost that writes 3128, 8080 is stored
  // here and replaced below.
  config.proxyPort = static_cast<uint32_t>(port);
  // Cleared first, so that a host the configuration already held does not stay in force when
  // ProxyHost is empty.
  config.proxyHost.clear();
  if (!proxy.empty()) {
    // The clients put the scheme in front themselves: a URL's own would become the host.
    const Zyl::Http::EndpointUrl address = ReadProxyHostSetting(proxy);
    config.proxyHost = address.host;
    config.proxyScheme = address.scheme == "https" && address.schemeWritten
                             ? Zyl::Http::Scheme::HTTPS
                             : Zyl::Http::Scheme::HTTP;
    // A port written in ProxyHost is the one its address names.
    if (!address.port.empty()) config.proxyPort = static_cast<uint32_t>(std::stoul(address.port));
  }
  config.nonProxyHosts = ParseNonProxyHosts(settings.GetValue("NonProxyHost"));
}

void InitializeProxyOptionsForClients(Zyl::Client::ClientConfiguration& config,
                                      const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  if (settings.GetAsBool("UseProxy")) InitializeProxyOptions(config, settings);
}

void InitializeProxyOptionsForIdP(Zyl::Client::ClientConfiguration& config,
                                  const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  if (settings.GetAsBool("UseProxy") && settings.GetAsBool("UseProxyForIdP")) {
    InitializeProxyOptions(config, settings);
  }
}

std::vector<std::string> ParseNonProxyHosts(const std::string& text) {
  // The text "a, b,,c" splits into "a", " b" and "c", and trimming gives "a", "b" and "c".
  std::vector<std::string> hosts = Zyl::Utils::StringUtils::Split(text, ',');
  for (std::string& host : hosts) host = Zyl::Utils::StringUtils::Trim(host);
  return hosts;
}

std::string GetDefaultTrustedCertsPath() {
  std::string install_path = GetDriverAttributeFromReg("InstallPath");
  // The stored value can end in a NUL that counts as part of the string. Left in, it would stand
  // in the middle of the joined path and cut it short for the file system calls.
  if (!install_path.empty() && install_path.back() == '\0') install_path.pop_back();
  if (install_path.empty()) return std::string();
  const std::filesystem::path bundle = std::filesystem::path(install_path) / "bin" / "cacert.pem";
  // With an error code the file check answers false for a path it cannot examine, where the other
  // overload would throw and fail the connect.
  std::error_code error;
  if (!bundle.is_absolute() || !std::filesystem::is_regular_file(bundle, error)) {
    return std::string();
  }
  return bundle.string();
}

void InitializeClientCertificate(Zyl::Client::ClientConfiguration& config,
                                 const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // The text itself is compared instead of being read as a boolean: "FALSE" turns verification
  // off, while "no" or an empty value leaves it on.
  const std::string verify_setting = settings.GetValue("VerifySSL");
  // Only an explicit "off" turns verification off; a mistyped value keeps it on.
  const bool verify = !(EqualsNoCase(verify_setting, "0") || EqualsNoCase(verify_setting, "false"));
  LogCertificateChoice(__func__, verify);
  ApplyCertificate(config, settings, verify);
}

void InitializeClientCertificateForIdP(Zyl::Client::ClientConfiguration& config,
                                       const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // This switch has the opposite sense of VerifySSL, and neither one affects the other kind of
  // client.
  const bool verify = !settings.GetAsBool("SSL_Insecure");
  LogCertificateChoice(__func__, verify);
  ApplyCertificate(config, settings, verify);
}

Zyl::Quarlo::Model::EncryptionOption StringToEncryptionOpt(const std::string& text) {
  using Zyl::Quarlo::Model::EncryptionOption;
  // NOT_SET has a line of its own so that choosing it on purpose does not reach the error log
  // below, though the result is the same.
  if (EqualsNoCase(text, "NOT_SET")) return EncryptionOption::NOT_SET;
  if (EqualsNoCase(text, "CSE_KMS")) return EncryptionOption::CSE_KMS;
  if (EqualsNoCase(text, "SSE_KMS")) return EncryptionOption::SSE_KMS;
  if (EqualsNoCase(text, "SSE_BRELK")) return EncryptionOption::SSE_BRELK;
  LOG_ERROR("Valid configuration is not found.");
  return EncryptionOption::NOT_SET;
}
