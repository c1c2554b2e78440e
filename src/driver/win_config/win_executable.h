#pragma once
// Runs the program a connection's settings name and returns everything it wrote to its standard
// output and standard error. The argument list alone is the command line: it is split into the
// argument vector (double quotes group, a backslash escapes the next character) whose first word
// is the program's argv[0]; the executable path is run as given, never searched for or handed to
// a shell.

#include <chrono>
#include <string>
#include <vector>

#include "platform/grouped_program.h"

// How long a run may take until its output ends when the setting "timeout" gives no limit.
inline constexpr std::chrono::seconds kExecutableDefaultLimit = quarlo::platform::kProgramRunDefaultLimit;

class ExecutableProcess {
 public:
  ExecutableProcess(std::string executablePath, std::string argumentList,
                    std::chrono::seconds limit = kExecutableDefaultLimit);

  const std::string& ExecutablePath() const { return executablePath_; }
  const std::string& ArgumentList() const { return argumentList_; }
  std::chrono::seconds Limit() const { return limit_; }

 private:
  std::string executablePath_;
  std::string argumentList_;
  std::chrono::seconds limit_;
};

// The argument vector of an argument list; an empty list gives the path alone.
std::vector<std::string> SplitArgumentList(const std::string& argumentList,
                                           const std::string& executablePath);

// The program's whole output. SqlException HY000 "Couldn't create a pipe for the process.",
// "Couldn't create a process." (for a step other than the program's exec followed by ": could
// not <the step> (<the system's reason>)."), "The external credentials program did not finish
// in time." or,
// past kProgramOutputBound, "The external credentials program wrote more than 1 MiB.".
std::string RunExecutable(const ExecutableProcess& process);

// Logs the system error and throws SqlException HY000 with `message`.
[[noreturn]] void ThrowOnBadErrorCode(const std::string& message, int error);
