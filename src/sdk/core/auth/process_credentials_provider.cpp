/*
 * Obtains credentials by running the command named in a config profile and reading the JSON it
 * prints. GetZYLCredentials asks for a refresh when the kept credentials are unusable, Reload
 * looks up the command, and RunCredentialsProcess runs it, checks the document and builds the
 * result. The kept credentials are copied out under the reader lock of the base class.
 * RunCredentialsProcess uses no provider state, so it can also be called by itself, with optional
 * outputs that tell why a run gave nothing.
 */
#include "sdk/core/auth/process_credentials_provider.h"

#include "platform/shell_command.h"
#include "platform/wiped_text.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/config/config_file_locations.h"
#include "sdk/core/platform/os_version_info.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/string_utils.h"

namespace Zyl::Auth {

namespace {
constexpr const char* kProviderTag = "ProcessCredentialsProvider";
// The command runner's lines carry the tag its callers look for.
constexpr const char* kRunnerTag = "ProfileConfigFileZYLCredentialsProvider";

// Empty text counts as blank too, since the loop then finds nothing to reject.
bool IsBlankOutput(const quarlo::platform::WipedString& text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}
}  // namespace

ProcessCredentialsProvider::ProcessCredentialsProvider()
    : ProcessCredentialsProvider(Config::GetConfiguredProfileName()) {}

ProcessCredentialsProvider::ProcessCredentialsProvider(const std::string& profile)
    : m_profileToUse(profile) {
  ZYL_LOGSTREAM(Info, kProviderTag,
                "Setting process credentials provider to read config from " << m_profileToUse);
}

ZYLCredentials ProcessCredentialsProvider::GetZYLCredentials() {
  // No refresh period is involved, only the state of the credentials. A failed run leaves empty
  // ones behind, so the next call runs the program again.
  RefreshIfNeeded([this] { return m_credentials.HoldsNoKey() || m_credentials.IsExpired(); });
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  return m_credentials;
}

void ProcessCredentialsProvider::Reload() {
  // The command is looked up on each reload instead of being kept from construction.
  const std::string command = Config::GetCachedConfigProfile(m_profileToUse).GetCredentialProcess();
  if (command.empty()) {
    ZYL_LOGSTREAM(Info, kProviderTag,
                  "Failed to find credential process's profile: " << m_profileToUse);
    return;
  }
  // The result is stored whatever it is: a failed run replaces the earlier credentials with empty
  // ones.
  m_credentials = RunCredentialsProcess(command);
}

// Faults of the run or of the document's form (not JSON, not an object, wrong version) return
// empty credentials at once. Faults of a single member only fill `problem`, and the function goes
// on to return what the document did hold, so a caller must check the keys and not just whether
// the run ended well.
ZYLCredentials RunCredentialsProcess(const std::string& command,
                                     OSVersionInfo::CommandRunFailure* failure,
                                     std::string* problem) {
  const auto say = [problem](const std::string& what) {
    if (problem != nullptr) *problem = what;
  };
  // Cleared first, so a string reused from an earlier call cannot keep its old message. It also
  // stays empty when the run itself fails, which is told through `failure` instead.
  say("");
  // The output holds the secret key: it stays in wiping storage, and a document read from a
  // wiping stream wipes its own texts when it goes.
  OSVersionInfo::CommandRunFailure runFailure = OSVersionInfo::CommandRunFailure::kNone;
  const quarlo::platform::WipedString text =
      OSVersionInfo::GetCommandOutput(command.c_str(), &runFailure);
  if (failure != nullptr) *failure = runFailure;
  // Output of a run that did not end properly may be cut off, so it is not parsed at all. The log
  // names the program alone, because the arguments may hold secrets.
  if (runFailure != OSVersionInfo::CommandRunFailure::kNone) {
    ZYL_LOGSTREAM(Error, kRunnerTag,
                  "Failed to load credential from running: "
                      << quarlo::platform::ProgramOfCommand(command)
                      << " Error: the credential process "
                      << OSVersionInfo::DescribeCommandRunFailure(runFailure));
    return {};
  }
  const size_t outputSize = text.size();
  quarlo::platform::WipedStringStream output(text);
  const Utils::Json::JsonValue payload(output);
  if (!payload.WasParseSuccessful()) {
    // The output may hold a secret in a form we cannot read: only its length is told.
    ZYL_LOGSTREAM(Error, kRunnerTag,
                  "Failed to load credential from running: "
                      << quarlo::platform::ProgramOfCommand(command) << " Error: output of "
                      << outputSize << " bytes is not a JSON document");
    // Blank output gets its own message, since a program that printed nothing calls for a
    // different remedy than one that printed the wrong format.
    say(IsBlankOutput(text) ? std::string("it printed nothing")
                            : "what it printed (" + std::to_string(outputSize) +
                                  " bytes) is not JSON; it must print a JSON object with "
                                  "\"Version\": 1, \"AccessKeyId\" and \"SecretAccessKey\"");
    return {};
  }
  const Utils::Json::JsonView view = payload.View();
  // The types that cannot be a payload are ruled out one by one; whatever passes must still have a
  // "Version" member below.
  if (view.IsString() || view.IsBool() || view.IsListType() || view.IsIntegerType() ||
      view.IsFloatingPointType()) {
    ZYL_LOGSTREAM(Error, kRunnerTag, "The process credentials payload is not a JSON object");
    say("what it printed is JSON but no object; it must print a JSON object with \"Version\": 1, "
        "\"AccessKeyId\" and \"SecretAccessKey\"");
    return {};
  }
  if (!view.ValueExists("Version")) {
    ZYL_LOGSTREAM(Error, kRunnerTag,
                  "Encountered an unsupported process credentials payload version:"
                      << "(missing)");
    say("its document has no \"Version\" (it must be 1)");
    return {};
  }
  if (view.GetInteger("Version") != 1) {
    ZYL_LOGSTREAM(Error, kRunnerTag,
                  "Encountered an unsupported process credentials payload version:"
                      << view.GetInteger("Version"));
    say("its document's \"Version\" is not 1");
    return {};
  }
  // A member left out still leaves the others kept, as before; the caller hears which it was.
  for (const char* member : {"AccessKeyId", "SecretAccessKey"}) {
    // A member of another type is reported like an absent one, so "AccessKeyId": 12 gives "its
    // document has no "AccessKeyId"". The loop stops at the first fault: with both keys missing,
    // `problem` names AccessKeyId only.
    if (!view.ValueExists(member) || !view.GetObject(member).IsString()) {
      say(std::string("its document has no \"") + member + "\"");
      break;
    }
    // A copy of the secret is a copy to wipe.
    const quarlo::platform::WipedText value(view.GetString(member));
    if (value.get().empty()) {
      say(std::string("its document's \"") + member + "\" is empty");
      break;
    }
  }

  ZYLCredentials credentials;
  if (view.ValueExists("AccessKeyId")) credentials.SetZYLAccessKeyId(view.GetString("AccessKeyId"));
  if (view.ValueExists("SecretAccessKey")) {
    const quarlo::platform::WipedText secret(view.GetString("SecretAccessKey"));
    credentials.SetZYLSecretKey(secret.get());
  }
  if (view.ValueExists("SessionToken")) {
    const quarlo::platform::WipedText token(view.GetString("SessionToken"));
    credentials.SetSessionToken(token.get());
  }

  // The text is kept beside the parsed date because the closing log line prints it as the program
  // wrote it. With no such member it is empty and the credentials keep their default expiration.
  const std::string expiration =
      view.ValueExists("Expiration") ? view.GetString("Expiration") : std::string();
  if (view.ValueExists("Expiration")) {
    const Utils::DateTime parsed(expiration, Utils::DateFormat::ISO_8601);
    if (parsed.WasParseSuccessful()) {
      credentials.SetExpiration(parsed);
    } else {
      ZYL_LOGSTREAM(Error, kRunnerTag,
                    "Failed to parse credential's expiration value as an ISO 8601 Date. "
                    "Credentials will be marked expired.");
      // The keys are still handed to this caller, while the expiry of now makes the provider run
      // the program again instead of keeping them indefinitely.
      credentials.SetExpiration(Utils::DateTime::Now());
    }
  }
  ZYL_LOGSTREAM(Debug, kRunnerTag,
                "Successfully pulled credentials from process credential with AccessKey: "
                "<redacted>, Expiration:"
                    << expiration);
  return credentials;
}

}  // namespace Zyl::Auth
