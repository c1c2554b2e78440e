#include "sdk/core/platform/os_version_info.h"

#include <cctype>
#include <cerrno>

#include "platform/shell_command.h"
#include "platform/system_description.h"
#include "sdk/core/http/request_deadline.h"

namespace Zyl::OSVersionInfo {

std::string ComputeOSVersionString() {
  quarlo::platform::SystemDescription system = quarlo::platform::DescribeSystem();
  std::string text = system.systemName.empty() ? std::string("Linux") : system.systemName;
  if (!system.release.empty()) text += "#" + system.release;
  return text;
}

std::string GetArchitecture() {
  const std::string machine = quarlo::platform::DescribeSystem().machine;
  if (machine == "x86_64" || machine == "amd64") return "AMD64";
  if (machine == "ia64") return "IA64";
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return "x86";
  return "unknown";
}

const char* DescribeCommandRunFailure(CommandRunFailure failure) {
  static_assert(quarlo::platform::kProgramOutputBound == size_t{1} << 20, "the text names 1 MiB");
  switch (failure) {
    case CommandRunFailure::kTimedOut:
      return "did not finish in time";
    case CommandRunFailure::kOutputTooLarge:
      return "wrote more than 1 MiB";
    case CommandRunFailure::kNone:
      break;
  }
  return "";
}

quarlo::platform::WipedString GetCommandOutput(const char* command, CommandRunFailure* failure) {
  if (failure != nullptr) *failure = CommandRunFailure::kNone;
  if (command == nullptr) return {};
  quarlo::platform::WipedString output;
  int exitStatus = 0;
  // Growth goes through the wiping allocator: no block the output outgrew keeps a copy.
  const auto append = [](void* context, const char* bytes, size_t length) {
    static_cast<quarlo::platform::WipedString*>(context)->append(bytes, length);
  };
  // Within the login time-out of a connect that runs it, as every request of the connect.
  const auto defaultLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(quarlo::platform::kProgramRunDefaultLimit)
          .count();
  const std::chrono::milliseconds limit(Http::LimitWithinDeadline(defaultLimit, defaultLimit));
  // The exit status is not looked at: what the command printed is the answer.
  if (!quarlo::platform::RunShellCommand(command, append, &output, &exitStatus, limit)) {
    const int error = errno;
    quarlo::platform::WipeText(output);
    if (failure != nullptr && error == ETIMEDOUT) *failure = CommandRunFailure::kTimedOut;
    if (failure != nullptr && error == EFBIG) *failure = CommandRunFailure::kOutputTooLarge;
    return {};
  }
  // Trimmed in place, so no second copy is made.
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t end = output.size();
  while (end > 0 && isBlank(output[end - 1])) --end;
  size_t start = 0;
  while (start < end && isBlank(output[start])) ++start;
  output.resize(end);
  output.erase(0, start);
  return output;
}

}  // namespace Zyl::OSVersionInfo
