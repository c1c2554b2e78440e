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

}  // namespace quarlo::platform
