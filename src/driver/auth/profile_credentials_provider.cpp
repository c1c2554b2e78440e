/*
 * Resolves a named profile to credentials by following it from one profile to the next until one
 * yields keys. GetZYLCredentials holds the mutex, forgets the names visited earlier and starts at
 * profileName; GetZYLCredentialsWithProfile looks the profile up through FindProfile and picks one
 * source for it. A role calls back into it for the source profile and then signs AssumeRole with
 * the result, while a plugin rewrites settings and builds an inner provider from them. The kept
 * credentials, the visited names and settings are changed without further locking, so the helpers
 * rely on the mutex taken at the entry.
 */
#include "driver/auth/profile_credentials_provider.h"

#include <strings.h>

#include <array>
#include <optional>
#include <stdexcept>

#include "driver/auth/auth.h"
#include "driver/auth/idp_requests.h"
#include "driver/service/client_utils.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "sdk/clients/sts/model/assume_role_request.h"
#include "sdk/clients/sts/sts_client.h"
#include "sdk/core/auth/instance_profile_credentials_provider.h"
#include "sdk/core/auth/process_credentials_provider.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/platform/os_version_info.h"

namespace {

constexpr char kProfileCredentialSourceKey[] = "credential_source";
constexpr char kProfilePluginNameKey[] = "plugin_name";
constexpr char kDefaultProfileName[] = "default";
constexpr int32_t kProfileBaseReloadMs = 300000;
// One resolution visits at most this many profiles plus one.
constexpr size_t kMaxChainedProfiles = 100;

// The size must match the names: a spare slot would be a null pointer that IsSupportedPluginName
// reads. A name added here also needs a key list in PluginProfileKeys, or its profiles fail with
// "Plugin name is not found."
constexpr std::array<const char*, 9> kProfilePluginNames = {
    "ADFS", "AzureAD", "Okta", "Ping", "BrowserAzureAD", "BrowserSAML", "JWT",
    "External Credentials", "BrowserSSOOIDC"};

// The keys a plugin profile hands to the provider of its kind, in the order they are copied.
const std::vector<const char*>* PluginProfileKeys(AuthenticationType kind) {
  // The lists are static so that the returned pointer stays valid after the call. Only listed keys
  // are touched: a Ping profile replaces partner_spid, while an okta_mfa_type from the connection
  // stays as it was.
  static const std::vector<const char*> adfs = {
      "preferred_role", "duration", "idp_host",       "idp_port",     "LoginToRP",
      "UID",            "PWD",      "UseProxyForIdP", "SSL_Insecure", "KalvoraEnabled"};
  static const std::vector<const char*> azure = {
      "preferred_role", "duration", "idp_tenant",     "client_id",    "client_secret",
      "UID",            "PWD",      "UseProxyForIdP", "SSL_Insecure", "KalvoraEnabled"};
  static const std::vector<const char*> jwt = {"preferred_role", "duration", "web_identity_token",
                                               "role_session_name"};
  static const std::vector<const char*> okta = {
      "preferred_role",        "duration",       "idp_host",     "idp_port",
      "app_id",                "app_name",       "UID",          "PWD",
      "okta_mfa_wait_time",    "okta_mfa_type",  "okta_mfa_phone_number",
      "UseProxyForIdP",        "SSL_Insecure",   "KalvoraEnabled",
      "okta_cache"};
  static const std::vector<const char*> ping = {
      "preferred_role", "duration",       "idp_host",   "idp_port",
      "partner_spid",   "ping_uri_param", "UID",        "PWD",
      "UseProxyForIdP", "SSL_Insecure",   "KalvoraEnabled"};
  static const std::vector<const char*> browserAzure = {
      "preferred_role", "duration",     "idp_tenant",     "client_id",          "timeout",
      "UseProxyForIdP", "SSL_Insecure", "KalvoraEnabled", "browser_azure_cache"};
  static const std::vector<const char*> browserSaml = {
      "preferred_role", "duration", "login_url", "listen_port", "timeout", "KalvoraEnabled"};
  static const std::vector<const char*> browserSsoOidc = {
      "sso_oidc_start_url", "sso_oidc_region",    "sso_oidc_timeout", "sso_oidc_account_id",
      "sso_oidc_role_name", "sso_oidc_scopes", "sso_oidc_cache"};
  static const std::vector<const char*> external = {"preferred_role", "ExecutablePath",
                                                    "ArgumentList"};
  switch (kind) {
    case AuthenticationType::ADFS:
      return &adfs;
    case AuthenticationType::AZURE_AD:
      return &azure;
    case AuthenticationType::JWT:
      return &jwt;
    case AuthenticationType::OKTA:
      return &okta;
    case AuthenticationType::PING:
      return &ping;
    case AuthenticationType::BROWSER_AZURE_AD:
      return &browserAzure;
    case AuthenticationType::BROWSER_SAML:
      return &browserSaml;
    case AuthenticationType::BROWSER_SSO_OIDC:
      return &browserSsoOidc;
    case AuthenticationType::EXTERNAL_CREDENTIALS:
      return &external;
    default:
      return nullptr;
  }
}

// The values the connection's own attribute log masks too.
bool IsMaskedProfileSetting(const std::string& key) {
  // Affects the log line alone; the setting itself gets the real value. A secret key added to the
  // lists above has to be named here as well, or its value is logged.
  for (const char* masked : {"PWD", "UID", "client_id", "client_secret", "web_identity_token"}) {
    if (strcasecmp(key.c_str(), masked) == 0) return true;
  }
  return false;
}

[[noreturn]] void ThrowProfileFailure(const std::string& message) {
  LOG_ERROR(message);
  throw std::runtime_error(message);
}

}  // namespace

bool IsSupportedPluginName(const std::string& name) {
  // strcasecmp stops at a NUL, so the sizes are compared first: "Ping" followed by a NUL and "x"
  // has size 6, not 4, and is refused.
  for (const char* plugin : kProfilePluginNames) {
    if (name.size() == std::char_traits<char>::length(plugin) &&
        strcasecmp(name.c_str(), plugin) == 0) {
      return true;
    }
  }
  return false;
}

// The base is initialized before the settings member, so it reads the profile name from the
// parameter. An empty ZylProfile reaches the base as it is; the default name goes into profileName
// only.
ProfileCredentialsProvider::ProfileCredentialsProvider(const ConnectionSettings& connectionSettings)
    : Zyl::Auth::ProfileConfigFileZYLCredentialsProvider(
          connectionSettings.GetValue("ZylProfile").c_str(), kProfileBaseReloadMs),
      settings(connectionSettings) {
  LOG_MSG("Log enter.");
  profileName = settings.GetValue("ZylProfile");
  if (profileName.empty()) profileName = kDefaultProfileName;
  configFileLoader =
      std::make_shared<ZylProfileConfigFileLoader>(Zyl::Config::GetConfigFilePath(), false);
  credentialsFileLoader =
      std::make_shared<ZylProfileConfigFileLoader>(Zyl::Config::GetCredentialsFilePath(), false);
}

Zyl::Auth::ZYLCredentials ProfileCredentialsProvider::GetZYLCredentials() {
  LOG_MSG("Log enter.");
  // Held through the network calls and the command too: callers arriving meanwhile wait, then find
  // the new credentials if the resolution succeeded. The mutex is not recursive, so code below
  // must not call this method on the same object.
  std::lock_guard<std::mutex> lock(mutex);
  if (credentials.IsEmpty() || credentials.IsExpiringSoon()) {
    // Names left from the last resolution would otherwise make the first profile look like a loop.
    visitedProfiles.clear();
    // Assigned only once the whole resolution has succeeded.
    credentials = GetZYLCredentialsWithProfile(profileName);
  }
  return credentials;
}

Zyl::Auth::ZYLCredentials ProfileCredentialsProvider::GetZYLCredentialsWithProfile(
    const std::string& name) {
  LOG_MSG("Log enter.");
  const ZylProfileConfig profile = FindProfile(name);
  const std::string& command = profile.GetCredentialProcess();
  const std::string plugin = profile.GetValue(kProfilePluginNameKey);
  LOG_MSG("profile_name", name, "plugin name", plugin, "role", profile.GetRoleNuv());

  // The first source present wins, in the order tested: a profile with both role_nuv and
  // credential_process assumes the role, and its command is not run.
  if (plugin.empty()) {
    if (!profile.GetValue(kProfileCredentialSourceKey).empty()) {
      // Any value means the instance: no other source is supported.
      LOG_MSG("InstanceProfileCredentialsProvider is used.");
      Zyl::Auth::InstanceProfileCredentialsProvider instance(0);
      return AssumeRole(profile.GetRoleNuv(), instance.GetZYLCredentials());
    }
    if (!profile.GetRoleNuv().empty()) {
      LOG_MSG("GetCredentialsUsingRole is used.");
      return GetCredentialsUsingRole(profile, profile.GetRoleNuv());
    }
    if (!command.empty()) {
      LOG_MSG("ProcessCredentialsProvider is used.");
      Zyl::OSVersionInfo::CommandRunFailure failure = Zyl::OSVersionInfo::CommandRunFailure::kNone;
      std::string problem;
      const Zyl::Auth::ZYLCredentials printed =
          Zyl::Auth::RunCredentialsProcess(command, &failure, &problem);
      // Empty keys would sign nothing, and the service's refusal would name something else.
      if (printed.IsEmpty()) {
        // A timed-out run counts as a login time-out only if the request deadline has passed as
        // well. With no deadline, or one still ahead, the same failure falls through to HY000, the
        // general error; HYT00 is the ODBC state for an expired time-out.
        const std::optional<Zyl::Http::DeadlineClock::time_point> deadline =
            Zyl::Http::CurrentRequestDeadline();
        if (failure == Zyl::OSVersionInfo::CommandRunFailure::kTimedOut && deadline &&
            Zyl::Http::DeadlineClock::now() >= *deadline) {
          THROW_SQL_EXCEPTION(
              "Timeout expired; the login time-out passed while the "
              "credential_process of the profile " +
                  name + " was still running",
              "HYT00");
        }
        std::string message = "The credential_process of the profile gave no credentials: " + name;
        // Why the run ended or what was wrong with the document, never what it wrote: the output
        // may hold the secret key.
        if (failure != Zyl::OSVersionInfo::CommandRunFailure::kNone) {
          message +=
              std::string("; it ") + Zyl::OSVersionInfo::DescribeCommandRunFailure(failure) + ".";
        } else if (!problem.empty()) {
          message += "; " + problem + ".";
        }
        THROW_SQL_EXCEPTION(message, "HY000");
      }
      return printed;
    }
    return profile.GetCredentials();
  }

  if (!IsSupportedPluginName(plugin)) ThrowProfileFailure("Plugin name is not found.");
  // Must precede the copying, which reads the kind back from settings to choose its key list. An
  // unsupported name has thrown by now, before this profile changed any setting.
  settings.Set("AuthenticationType", plugin);
  ApplyPluginSettingsFromProfile(profile);
  // A new inner provider for every resolution, released once it has answered.
  return BuildCredentialProvider(settings)->GetZYLCredentials();
}

Zyl::Auth::ZYLCredentials ProfileCredentialsProvider::GetCredentialsUsingRole(
    const ZylProfileConfig& profile, const std::string& roleNuv) {
  LOG_MSG("Log enter.");
  // Chains resolve from the far end: if A names B and B names C, C's keys assume B's role and
  // those credentials assume A's. A profile that names itself as its source meets the loop error
  // in FindProfile.
  const Zyl::Auth::ZYLCredentials source = GetZYLCredentialsWithProfile(profile.GetSourceProfile());
  return AssumeRole(roleNuv, source);
}

Zyl::Auth::ZYLCredentials ProfileCredentialsProvider::AssumeRole(
    const std::string& roleNuv, const Zyl::Auth::ZYLCredentials& source) {
  LOG_MSG("Log enter.");
  // The region is the SDK's own (environment, profile, fallback): no driver setting picks it.
  Zyl::Client::ClientConfiguration configuration;
  // The configuration is filled before the client is built from it. By now settings also hold
  // whatever a plugin source profile copied in.
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  InitializeStsEndpoint(settings, configuration);
  Zyl::STS::STSClient client(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(source),
                             configuration);
  Zyl::STS::Model::AssumeRoleRequest request;
  request.SetRoleNuv(roleNuv);
  request.SetRoleSessionName("QuarloOdbcDriver-" +
                             std::to_string(Zyl::Utils::DateTime::Now().Millis()));
  const auto outcome = client.AssumeRole(request);
  if (!outcome.IsSuccess()) {
    ThrowProfileFailure(outcome.GetError().GetExceptionName() + ": " +
                        outcome.GetError().GetMessage());
  }
  const auto& granted = outcome.GetResult().GetCredentials();
  // The expiry is passed on because GetZYLCredentials needs it to know when to renew.
  return Zyl::Auth::ZYLCredentials(granted.GetAccessKeyId(), granted.GetSecretAccessKey(),
                                   granted.GetSessionToken(), granted.GetExpiration());
}

ZylProfileConfig ProfileCredentialsProvider::FindProfile(const std::string& name) {
  // Example: A takes its source from B and B from A; the second lookup of A finds the name
  // recorded and throws.
  if (visitedProfiles.count(name) != 0) {
    ThrowProfileFailure("Chained profiles loop, please update profile settings.");
  }
  // Tested before the insert: with 100 names recorded the 101st profile still passes, and with 101
  // the next one throws.
  if (visitedProfiles.size() > kMaxChainedProfiles) {
    ThrowProfileFailure("Maximum chained profiles reached, please update profile settings.");
  }
  visitedProfiles.insert(name);
  // The config file is loaded only when the credentials file lacks the name. A file that gave no
  // profiles is loaded again at the next lookup that reaches it.
  for (const auto& loader : {credentialsFileLoader, configFileLoader}) {
    // A file that once gave profiles is not read again.
    if (loader->GetProfiles().empty()) loader->Load();
    const auto found = loader->GetProfiles().find(name);
    if (found != loader->GetProfiles().end()) return found->second;
  }
  ThrowProfileFailure("No ZYL profile found: " + name);
}

void ProfileCredentialsProvider::ApplyPluginSettingsFromProfile(const ZylProfileConfig& profile) {
  const AuthenticationType kind = StringToAuthenticationType(settings.GetValue("AuthenticationType"));
  const std::vector<const char*>* keys = PluginProfileKeys(kind);
  if (keys == nullptr) ThrowProfileFailure("Plugin name is not found.");
  SetConnectionParametersFromProfile(*keys, profile);
}

void ProfileCredentialsProvider::SetConnectionParametersFromProfile(
    const std::vector<const char*>& keys, const ZylProfileConfig& profile) {
  for (const char* key : keys) {
    // A key the profile lacks blanks the connection's own value.
    const std::string value = profile.GetValue(key);
    // An emptied key counts as missing in the required-parameter checks, so a required setting has
    // to stand in the profile even if the connection string gave it.
    settings.Set(key, value);
    LOG_MSG("Setting parameter", key, "to", IsMaskedProfileSetting(key) ? "<redacted>" : value);
  }
}
