/*
 * Collects a program's output by giving RunGroupedProgram a callback that appends each chunk to
 * the result's string. The run's status is then translated to the caller's enum, with the error
 * and the failed step copied beside it.
 */
#include "platform/program_output.h"

#include "platform/grouped_program.h"

namespace quarlo::platform {

namespace {

// `context` must be the std::string passed along with this callback; the explicit length keeps NUL
// bytes in the output.
void AppendProgramOutput(void* context, const char* bytes, size_t length) {
  static_cast<std::string*>(context)->append(bytes, length);
}

ProgramOutput::Status OutputStatusOf(GroupedProgramRun::Status status) {
  switch (status) {
    case GroupedProgramRun::Status::kPipeFailed:
      return ProgramOutput::Status::kPipeFailed;
    case GroupedProgramRun::Status::kSpawnFailed:
      return ProgramOutput::Status::kSpawnFailed;
    case GroupedProgramRun::Status::kTimedOut:
      return ProgramOutput::Status::kTimedOut;
    case GroupedProgramRun::Status::kOutputTooLarge:
      return ProgramOutput::Status::kOutputTooLarge;
    case GroupedProgramRun::Status::kFinished:
      break;
  }
  return ProgramOutput::Status::kFinished;
}

}  // namespace

ProgramOutput RunProgramForOutput(const std::string& path, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds limit) {
  // The pointers borrow the strings in `arguments`, which must stay unchanged until the run
  // returns. The closing null marks the end of the vector.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ProgramOutput result;
  const GroupedProgramRun run = RunGroupedProgram(path.c_str(), argv.data(), true, limit,
                                                  AppendProgramOutput, &result.output);
  result.status = OutputStatusOf(run.status);
  result.error = run.error;
  result.failedStep = run.failedStep;
  return result;
}

}  // namespace quarlo::platform
