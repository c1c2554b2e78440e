#include "driver/auth/external_credentials_provider.h"

#include <stdexcept>

#include "driver/auth/parameter_validation.h"
#include "driver/auth/sign_in_deadline.h"
#include "driver/win_config/win_executable.h"
#include "driver/zyl_logger.h"
#include "sdk/core/utils/string_utils.h"

namespace {

// "timeout" in whole seconds (anything not above 0 keeps the default), and never past the login
// time-out of the connect that runs the program.
std::chrono::seconds ExternalProgramLimit(const ConnectionSettings& settings) {
  std::chrono::seconds limit = kExecutableDefaultLimit;
  if (!settings.GetValue("timeout").empty()) {
    const int32_t seconds = settings.GetAsInteger("timeout");
    if (seconds > 0) limit = std::chrono::seconds(seconds);
  }
  return SecondsWithinDeadline(limit);
}

}  // namespace

ExternalCredentialsProvider::ExternalCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  LOG_MSG("Log enter.");
  ValidateConnectionParameters(settings);
}

void ExternalCredentialsProvider::ValidateConnectionParameters(
    const ConnectionSettings& settings) const {
  LOG_MSG("Log enter.");
  const MissingParameter missing = ValidateExternalCredentialRequiredParameters(settings);
  if (missing) throw std::runtime_error(*missing);
}

std::string ExternalCredentialsProvider::GetSamlAssertion() {
  LOG_MSG("Log enter.");
  const std::string argumentList = settings.GetValue("ArgumentList");
  const std::string executablePath = settings.GetValue("ExecutablePath");
  const ExecutableProcess process(executablePath, argumentList, ExternalProgramLimit(settings));
  // Programs end what they print with a line end (echo, print): only the assertion is used.
  return Zyl::Utils::StringUtils::Trim(RunExecutable(process));
}
