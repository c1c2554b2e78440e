// The two program runners, the credentials program's (RunProgramForOutput) and the shell's
// (RunShellCommand), keep one rule: the answer counts when the program exits, whatever its
// descendants hold open; the time limit holds whatever the program does; nothing it started
// outlives the run; and a program that asks on the terminal reads it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_output.h"
#include "platform/shell_command.h"
#include "support/processes_still_running.h"
#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct RunnerOutcome {
  bool timedOut = false;
  std::string output;
  milliseconds took{0};
};

// A runner given a /bin/sh script.
struct Runner {
  const char* name;
  RunnerOutcome (*run)(const std::string& script, milliseconds limit);
};

RunnerOutcome RunAsCredentialsProgram(const std::string& script, milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const ProgramOutput run = RunProgramForOutput("/bin/sh", {"sh", "-c", script}, limit);
  RunnerOutcome outcome;
  outcome.took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(run.status == ProgramOutput::Status::kFinished ||
              run.status == ProgramOutput::Status::kTimedOut);
  outcome.timedOut = run.status == ProgramOutput::Status::kTimedOut;
  outcome.output = run.output;
  return outcome;
}

RunnerOutcome RunAsShellCommand(const std::string& script, milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  RunnerOutcome outcome;
  const auto append = [](void* context, const char* bytes, size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
  };
  int status = -1;
  errno = 0;
  const bool ran = RunShellCommand(script.c_str(), append, &outcome.output, &status, limit);
  outcome.took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(ran || errno == ETIMEDOUT) << std::strerror(errno);
  outcome.timedOut = !ran;
  return outcome;
}

constexpr Runner kRunners[] = {
    {"credentials program", RunAsCredentialsProgram},
    {"shell command", RunAsShellCommand},
};

// A program that moves itself into the application's process group, out of its own.
constexpr char kJoinsTheApplicationsGroup[] =
    "exec /usr/bin/python3 -c 'import os, time\n"
    "os.setpgid(0, os.getpgid(os.getppid()))\n"
    "time.sleep(60)'";

TEST(ProgramRunners, TheAnswerCountsAtTheExitAndTheLimitHoldsWhateverTheProgramDoes) {
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("children");
  // A child that ignores SIGTERM and keeps the output pipe open, its id in the file.
  const std::string stubbornChild =
      "(trap '' TERM; exec sleep 60) & echo $! > '" + ids + "'\n";
  struct Row {
    const char* what;
    std::string script;
    milliseconds limit;
    bool timedOut;
    const char* output;
  };
  const Row rows[] = {
      {"printed and exited, a child holding the output", stubbornChild + "printf answer", seconds(30),
       false, "answer"},
      {"holds the output past the limit", stubbornChild + "printf partial; exec sleep 60",
       seconds(1), true, "partial"},
      {"moved itself into the application's group", kJoinsTheApplicationsGroup, seconds(1), true,
       ""},
  };
  for (const Runner& runner : kRunners) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(runner.name) + ": " + row.what);
      std::remove(ids.c_str());
      const RunnerOutcome outcome = runner.run(row.script, row.limit);
      EXPECT_EQ(outcome.timedOut, row.timedOut);
      EXPECT_EQ(outcome.output, row.output);
      // The limit and the stop's half-second grace, with room for a loaded machine; far short of
      // the minute the program or its child would run.
      EXPECT_LT(outcome.took, row.limit + seconds(5)) << outcome.took.count() << " ms";
      EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(5)), std::vector<pid_t>{})
          << "a child of the program outlived the run";
    }
  }
}

// The child's side of the case below: it holds a terminal of its own as its controlling one and
// is its foreground job. Run only there.
TEST(ProgramRunnersOnATerminal, DISABLED_AProgramThatAsksOnTheTerminalReadsTheAnswer) {
  const char* which = std::getenv("QUARLO_TEST_TERMINAL_RUNNER");
  if (which == nullptr) GTEST_SKIP() << "run by TheProgramReadsTheTerminalAsTheApplicationWould";
  ASSERT_EQ(tcgetpgrp(STDIN_FILENO), getpgrp()) << "not the terminal's foreground job";
  for (const Runner& runner : kRunners) {
    if (std::string(runner.name) != which) continue;
    const RunnerOutcome outcome = runner.run(
        "read answer </dev/tty && printf 'read:%s' \"$answer\"", seconds(5));
    EXPECT_FALSE(outcome.timedOut) << "the program did not read the terminal";
    EXPECT_EQ(outcome.output, "read:typed");
    EXPECT_EQ(tcgetpgrp(STDIN_FILENO), getpgrp()) << "the terminal did not come back";
  }
}

// Runs this test program's case above in a child whose controlling terminal is a new
// pseudo-terminal, the answer typed on it at once; the child's status and what it wrote there.
struct TerminalChild {
  int status = -1;
  std::string written;
};

TerminalChild RunOnATerminal(const char* runner) {
  TerminalChild child;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return child;
  char slave[128];
  if (ptsname_r(master, slave, sizeof(slave)) != 0) return child;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return child;
  self[length] = '\0';
  // Everything the child needs is made before the fork: it only makes system calls.
  std::string filter = "--gtest_filter=ProgramRunnersOnATerminal.DISABLED_*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::string plain = "--gtest_color=no";
  char* argv[] = {self, filter.data(), disabled.data(), plain.data(), nullptr};
  std::vector<std::string> environment = {std::string("QUARLO_TEST_TERMINAL_RUNNER=") + runner};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own, whose first terminal opened becomes its controlling one.
    const int tty = setsid() < 0 ? -1 : open(slave, O_RDWR);
    if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0) _exit(90);
    execve(self, argv, envp.data());
    _exit(91);
  }
  if (pid < 0) {
    close(master);
    return child;
  }
  const std::string typed = "typed\n";
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // What the child writes is read as it comes, so that it never waits on a full terminal.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto ceiling = std::chrono::steady_clock::now() + seconds(60);
  for (bool ended = false; !ended;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(ceiling - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd entries[2] = {{master, POLLIN, 0}, {process, POLLIN, 0}};
    if (poll(entries, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    ended = (entries[1].revents & POLLIN) != 0;
    char buffer[4096];
    for (ssize_t n; (entries[0].revents & POLLIN) != 0 &&
                    (n = read(master, buffer, sizeof(buffer))) > 0;) {
      child.written.append(buffer, static_cast<size_t>(n));
      pollfd more{master, POLLIN, 0};
      if (poll(&more, 1, 0) != 1) break;
    }
  }
  char rest[4096];
  for (pollfd more{master, POLLIN, 0}; poll(&more, 1, 0) == 1;) {
    const ssize_t n = read(master, rest, sizeof(rest));
    if (n <= 0) break;
    child.written.append(rest, static_cast<size_t>(n));
  }
  int wait = 0;
  while (waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
  }
  child.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  if (process >= 0) close(process);
  close(master);
  return child;
}

TEST(ProgramRunnersOnATerminal, TheProgramReadsTheTerminalAsTheApplicationWould) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    const TerminalChild child = RunOnATerminal(runner.name);
    EXPECT_EQ(child.status, 0) << child.written;
    EXPECT_NE(child.written.find("[  PASSED  ] 1 test"), std::string::npos) << child.written;
  }
}

}  // namespace
}  // namespace quarlo::platform
