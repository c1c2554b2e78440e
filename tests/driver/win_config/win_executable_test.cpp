// The external program runner: the argument vector it builds, both output streams whole, the
// child always reaped, the time limit and the output's bound.

#include "driver/win_config/win_executable.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver/sql_exception.h"
#include "support/refused_launcher_call.h"

namespace {

// No child of the test process is left unreaped, whatever signal its end sends.
bool NoExecutableChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG | __WALL) == -1 && errno == ECHILD;
}

TEST(ExecutableArguments, SplitWithQuotesAndBackslashes) {
  const struct {
    const char* list;
    std::vector<std::string> argv;
  } cases[] = {
      {"", {"/opt/idp/helper"}},
      {"   ", {"/opt/idp/helper"}},
      {"helper --user alice", {"helper", "--user", "alice"}},
      {"helper \"two words\" x\"y z\"", {"helper", "two words", "xy z"}},
      {"helper \"\" end", {"helper", "", "end"}},
      {"helper a\\\"b c\\ d \\\\", {"helper", "a\"b", "c d", "\\"}},
      {"helper\t;rm -rf /", {"helper", ";rm", "-rf", "/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitArgumentList(c.list, "/opt/idp/helper"), c.argv) << c.list;
  }
}

TEST(ExecutableRunner, ReturnsBothStreamsWholeAndReapsTheChild) {
  // 3000 bytes on standard output around a line on standard error.
  const ExecutableProcess process("/bin/sh",
                                  "sh -c \"head -c 1500 /dev/zero | tr '\\\\0' a; printf warn >&2; "
                                  "head -c 1500 /dev/zero | tr '\\\\0' b\"");
  const std::string output = RunExecutable(process);
  EXPECT_EQ(output, std::string(1500, 'a') + "warn" + std::string(1500, 'b'));
  EXPECT_TRUE(NoExecutableChildLeft());

  // argv[0] is the list's first word; the path is run as given.
  EXPECT_EQ(RunExecutable(ExecutableProcess("/bin/sh", "custom-name -c \"printf %s \\\"$0\\\"\"")),
            "custom-name");
  EXPECT_EQ(RunExecutable(ExecutableProcess("/bin/sh", "sh -c \"printf 'line\\\\n'\"")), "line\n");
}

TEST(ExecutableRunner, UnstartableProgramsAndTheTimeLimitAreHy000) {
  const struct {
    ExecutableProcess process;
    const char* message;
  } cases[] = {
      {ExecutableProcess("/nonexistent/helper", ""), "Couldn't create a process."},
      // No PATH search: a bare name is a path relative to the working directory.
      {ExecutableProcess("sh", "sh -c true"), "Couldn't create a process."},
      {ExecutableProcess("/bin/sh", "sh -c \"printf partial; exec sleep 60\"",
                         std::chrono::seconds(1)),
       "The external credentials program did not finish in time."},
      // Output without end stops at 1 MiB, long before the limit.
      {ExecutableProcess("/usr/bin/yes", "yes assertion", std::chrono::seconds(3)),
       "The external credentials program wrote more than 1 MiB."},
  };
  for (const auto& c : cases) {
    try {
      RunExecutable(c.process);
      ADD_FAILURE() << c.process.ArgumentList();
    } catch (const SqlException& error) {
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_EQ(error.GetSqlState(), "HY000");
    }
    EXPECT_TRUE(NoExecutableChildLeft());
  }
}

// A start that fails before the program runs says what could not be done and why, as the
// system says it (a filter refusing the launcher's setpgid, in a forked child).
TEST(ExecutableRunner, AStartThatFailsNamesWhatCouldNotBeDone) {
  auto* message = static_cast<char*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(message, MAP_FAILED);
  message[0] = '\0';
  const pid_t child = fork();
  if (child == 0) {
    if (!quarlo::testing::RefuseLaunchersCall(SYS_setpgid, EPERM)) _exit(2);
    try {
      RunExecutable(ExecutableProcess("/bin/sh", "sh -c true"));
    } catch (const SqlException& error) {
      std::strncpy(message, (error.GetSqlState() + " " + error.what()).c_str(), 4095);
    }
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no system call filter here";
  EXPECT_STREQ(message,
               "HY000 Couldn't create a process: could not make a process group for the program "
               "(Operation not permitted).");
  munmap(message, 4096);
}

}  // namespace
