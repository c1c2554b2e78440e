/*
 * Assembles the user-agent text from version, platform and configuration values. An override ends
 * the work early; otherwise the parts are joined by blanks in a fixed order, and optional ones
 * bring their own leading blank so that a missing one leaves no gap. Most values pass the token
 * filter, which replaces bytes one for one.
 */
#include "sdk/core/client/user_agent.h"

#include <cstring>

#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/http/header_text.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/platform/os_version_info.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/version.h"

namespace Zyl::Client {
namespace {

constexpr size_t kMaxTokenLength = 256;
// The version of the runtime wrappers this SDK is built against.
constexpr char kRuntimeVersion[] = "0.24.11";
constexpr char kLanguage[] = "c++";

bool IsTokenCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL of its list, so without the first test a NUL would
  // count as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~/", c) != nullptr;
}

std::string Filtered(const std::string& token) { return FilterUserAgentToken(token.c_str()); }

// "C++17" of the build's "STDLANG#C++17".
std::string LanguageStandard() {
  const char* text = Version::GetLanguageStandardString();
  const char* hash = std::strchr(text, '#');
  // The "#" passes the token filter, so a prefix left in place would show up in the lang part.
  return hash ? hash + 1 : text;
}

}  // namespace

std::string LoadConfigValueFromEnvironment(const char* environmentVariable,
                                           const std::string& /*profileName*/,
                                           const char* /*profileKey*/) {
  return Utils::StringUtils::ToLower(Environment::GetEnv(environmentVariable));
}

std::string FilterUserAgentToken(const char* token) {
  if (token == nullptr) return "";
  // Reading stops at a NUL or after 256 bytes, whichever comes first. "My App(1)" turns into
  // "My_App-1-", and a two-byte UTF-8 character into two dashes.
  std::string filtered(token, strnlen(token, kMaxTokenLength));
  for (char& c : filtered) {
    if (c == ' ') {
      c = '_';
    } else if (!IsTokenCharacter(static_cast<unsigned char>(c))) {
      c = '-';
    }
  }
  return filtered;
}

std::string ComputeUserAgentString(const UserAgentConfig* config,
                                   const ConfigValueLoader& loadConfigValue) {
  // An override replaces the whole text: neither the retry mode nor the application id is added to
  // it.
  if (config != nullptr && !config->userAgent.empty()) {
    const std::string overridden = Http::WithoutLineBreaksOrNul(config->userAgent);
    ZYL_LOG(Info, "ClientConfiguration", "User agent is overridden in the config: %s",
            overridden.c_str());
    return overridden;
  }

  std::string text = "zylkit/" + Filtered(Version::GetVersionString()) + " ";
  text += "ua/2.0 ";
  text += "md/zyl-crt#" + Filtered(kRuntimeVersion) + " ";
  text += "os/" + Filtered(OSVersionInfo::ComputeOSVersionString());
  const std::string architecture = OSVersionInfo::GetArchitecture();
  if (!architecture.empty()) text += " md/arch#" + Filtered(architecture);
  text += " lang/" + Filtered(kLanguage) + "#" + Filtered(LanguageStandard());
  text += " md/" + Filtered(Version::GetCompilerVersionString());

  // The name is tested too, because the base strategy returns null for it.
  if (config != nullptr && config->retryStrategy != nullptr &&
      config->retryStrategy->GetStrategyName() != nullptr) {
    text += " cfg/retry-mode#" + Filtered(config->retryStrategy->GetStrategyName());
  }
  const std::string executionEnvironment = Environment::GetEnv("ZYL_EXECUTION_ENV");
  if (!executionEnvironment.empty()) text += " exec-env/" + Filtered(executionEnvironment);

  const std::string profile = config != nullptr ? config->profileName : "default";
  // Calling an empty std::function would throw, so a missing loader counts as no application id.
  const std::string appId = Http::WithoutLineBreaksOrNul(
      loadConfigValue ? loadConfigValue("ZYL_SDK_UA_APP_ID", profile, "sdk_ua_app_id") : "");
  if (!appId.empty()) text += " app/" + appId;
  return text;
}

void AppendToUserAgent(std::string& userAgent, const std::string& value) {
  const std::string filtered = Filtered(value);
  // The search uses the filtered form, as that is what an earlier call stored: "my lib" is found
  // as "my_lib" and not added twice.
  if (filtered.empty() || userAgent.find(filtered) != std::string::npos) return;
  userAgent += " " + filtered;
}

}  // namespace Zyl::Client
