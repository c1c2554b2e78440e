/*
 * Runs an external program and returns its output, or throws when the run did not finish properly.
 * RunExecutable splits the argument list into words, passes them with the path and time limit to
 * the platform's runner, and maps the returned status to an exception or to the output.
 * StartFailure adds the failed step to the message when the program's own exec was not to blame.
 */
#include "driver/win_config/win_executable.h"

#include <string.h>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/program_output.h"

ExecutableProcess::ExecutableProcess(std::string executablePath, std::string argumentList,
                                     std::chrono::seconds limit)
    : executablePath_(std::move(executablePath)),
      argumentList_(std::move(argumentList)),
      limit_(limit) {}

// Scans once, building the current word. The list a "b c" \"d gives three words: a, then b c, then
// "d with its quote kept. An unclosed quote runs to the end of the list.
std::vector<std::string> SplitArgumentList(const std::string& argumentList,
                                           const std::string& executablePath) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < argumentList.size(); ++i) {
    const char c = argumentList[i];
    // Applies inside quotes too. A lone backslash at the very end has nothing to escape and is
    // kept as text.
    if (c == '\\' && i + 1 < argumentList.size()) {
      word += argumentList[++i];
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" is an empty argument
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  // A list of blanks also ends up here, but "" does not, since it counts as one empty word.
  if (words.empty()) words.push_back(executablePath);
  return words;
}

void ThrowOnBadErrorCode(const std::string& message, int error) {
  LOG_MSG("Error code:", error);
  THROW_SQL_EXCEPTION(message, "HY000");
}

// The message of a start that failed: what could not be done, unless it was the program's own
// exec (missing, not executable), which the plain message has always meant.
std::string StartFailure(const std::string& plain, const quarlo::platform::ProgramOutput& run) {
  if (run.failedStep == quarlo::platform::LaunchStep::kNone ||
      run.failedStep == quarlo::platform::LaunchStep::kExec) {
    return plain;
  }
  const char* reason = strerrordesc_np(run.error);
  // Drops the final full stop of `plain`, which must therefore end in one, so that the sentence
  // can continue.
  std::string message = plain.substr(0, plain.size() - 1) + ": could not " +
                        quarlo::platform::LaunchStepText(run.failedStep);
  // strerrordesc_np gives null for an unknown error number; the bracketed reason is then left out.
  if (reason != nullptr) message += std::string(" (") + reason + ")";
  return message + ".";
}

std::string RunExecutable(const ExecutableProcess& process) {
  LOG_MSG("Log enter.");
  const quarlo::platform::ProgramOutput run = quarlo::platform::RunProgramForOutput(
      process.ExecutablePath(), SplitArgumentList(process.ArgumentList(), process.ExecutablePath()),
      process.Limit());
  // The failing cases need no break because ThrowOnBadErrorCode does not return.
  switch (run.status) {
    case quarlo::platform::ProgramOutput::Status::kPipeFailed:
      ThrowOnBadErrorCode("Couldn't create a pipe for the process.", run.error);
    case quarlo::platform::ProgramOutput::Status::kSpawnFailed:
      ThrowOnBadErrorCode(StartFailure("Couldn't create a process.", run), run.error);
    case quarlo::platform::ProgramOutput::Status::kTimedOut:
      ThrowOnBadErrorCode("The external credentials program did not finish in time.", 0);
    case quarlo::platform::ProgramOutput::Status::kOutputTooLarge:
      ThrowOnBadErrorCode("The external credentials program wrote more than 1 MiB.", 0);
    case quarlo::platform::ProgramOutput::Status::kFinished:
      break;
  }
  return run.output;
}
