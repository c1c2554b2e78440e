/*
 * Runs a command line by passing a fixed shell argument vector to RunGroupedProgram, then turns
 * the run's status into a bool and errno. The exit status is written only for a finished run.
 */
#include "platform/shell_command.h"

#include <cerrno>

namespace quarlo::platform {

bool RunShellCommand(const char* command, OutputSink sink, void* context, int* exit_status,
                     std::chrono::milliseconds limit) {
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
  const GroupedProgramRun run = RunGroupedProgram(sh, argv, false, limit, sink, context);
  switch (run.status) {
    case GroupedProgramRun::Status::kFinished:
      *exit_status = run.exitStatus;
      return true;
    case GroupedProgramRun::Status::kTimedOut:
      errno = ETIMEDOUT;
      return false;
    case GroupedProgramRun::Status::kOutputTooLarge:
      errno = EFBIG;
      return false;
    case GroupedProgramRun::Status::kPipeFailed:
    case GroupedProgramRun::Status::kSpawnFailed:
      break;
  }
  errno = run.error;
  return false;
}

std::string_view ProgramOfCommand(std::string_view command) {
  const size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  // For "  ls -l", start is 2 and the next blank is at 4, so two characters are taken. Without a
  // later blank the count is huge and substr stops at the end.
  return command.substr(start, command.find_first_of(" \t", start) - start);
}

}  // namespace quarlo::platform
