// The two program runners, the credentials program's (RunProgramForOutput) and the shell's
// (RunShellCommand), keep one rule: the answer counts when the program exits, whatever its
// descendants hold open; the time limit holds whatever the program does; nothing it started
// outlives the run, however the run ends; the run ends at the program's exit whoever reaps it, and
// signals nobody who took the program's id after it; and a program that asks on the terminal
// reads it, is stopped by Ctrl-Z with the application's job, and leaves the terminal as it was.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/grouped_program.h"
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
  // The run refused an output without end.
  bool outputTooLarge = false;
  std::string output;
  milliseconds took{0};
  // The status the program exited with, where the runner tells it; -1 otherwise.
  int exitStatus = -1;
};

// A runner given a /bin/sh script.
struct Runner {
  const char* name;
  RunnerOutcome (*run)(const std::string& script, milliseconds limit);
  bool tellsExitStatus;
};

RunnerOutcome RunAsCredentialsProgram(const std::string& script, milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const ProgramOutput run = RunProgramForOutput("/bin/sh", {"sh", "-c", script}, limit);
  RunnerOutcome outcome;
  outcome.took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_NE(run.status, ProgramOutput::Status::kPipeFailed);
  EXPECT_NE(run.status, ProgramOutput::Status::kSpawnFailed);
  outcome.timedOut = run.status == ProgramOutput::Status::kTimedOut;
  outcome.outputTooLarge = !outcome.timedOut && run.status != ProgramOutput::Status::kFinished;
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
  EXPECT_TRUE(ran || errno == ETIMEDOUT || errno == EFBIG) << std::strerror(errno);
  outcome.timedOut = !ran && errno == ETIMEDOUT;
  outcome.outputTooLarge = !ran && errno == EFBIG;
  if (ran) outcome.exitStatus = status;
  return outcome;
}

constexpr Runner kRunners[] = {
    {"credentials program", RunAsCredentialsProgram, false},
    {"shell command", RunAsShellCommand, true},
};

// A program that moves itself into the application's process group, out of its own, its id in
// `ids`.
std::string JoinsTheApplicationsGroup(const std::string& ids) {
  return "echo $$ > '" + ids + "'; exec /usr/bin/python3 -c 'import os, time\n"
         "os.setpgid(0, " + std::to_string(getpgrp()) + ")\n"
         "time.sleep(60)'";
}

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
    bool outputTooLarge;
    const char* output;  // null: not looked at
  };
  const Row rows[] = {
      {"printed and exited, a child holding the output", stubbornChild + "printf answer", seconds(30),
       false, false, "answer"},
      {"holds the output past the limit", stubbornChild + "printf partial; exec sleep 60",
       seconds(1), true, false, "partial"},
      {"moved itself into the application's group", JoinsTheApplicationsGroup(ids), seconds(1),
       true, false, ""},
      // Ends at the output's bound of 1 MiB, long before the limit.
      {"writes without end", "echo $$ > '" + ids + "'; exec yes assertion", seconds(3), false,
       true, nullptr},
  };
  for (const Runner& runner : kRunners) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(runner.name) + ": " + row.what);
      std::remove(ids.c_str());
      const RunnerOutcome outcome = runner.run(row.script, row.limit);
      EXPECT_EQ(outcome.timedOut, row.timedOut);
      EXPECT_EQ(outcome.outputTooLarge, row.outputTooLarge);
      if (row.output != nullptr) {
        EXPECT_EQ(outcome.output, row.output);
      }
      EXPECT_LE(outcome.output.size(), size_t{1} << 20);
      // The limit and the stop's half-second grace, with room for a loaded machine; far short of
      // the minute the program or its child would run.
      EXPECT_LT(outcome.took, std::min<milliseconds>(row.limit, seconds(10)) + seconds(5))
          << outcome.took.count() << " ms";
      EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(5)), std::vector<pid_t>{})
          << "a child of the program outlived the run";
    }
  }
}

// What an application may do with its children while a run goes on.
enum class ChildHandling { kIgnoresSigchld, kReapsEveryChild };

// A thread that reaps every child of the process, clone children too, the moment it exits, until
// it is destroyed.
class ReaperThread {
 public:
  ReaperThread()
      : thread_([this] {
          while (!stop_.load()) {
            siginfo_t info{};
            // Blocks while there is a child; with none, looks again shortly.
            if (waitid(P_ALL, 0, &info, WEXITED | __WALL) != 0) {
              std::this_thread::sleep_for(milliseconds(1));
            }
          }
        }) {}
  ~ReaperThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ProgramRunners, TheRunEndsAtTheProgramsExitWhoeverReapsIt) {
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("children");
  // Exits with a status of its own, leaving a child that ignores SIGTERM and holds the output.
  const std::string script =
      "(trap '' TERM; exec sleep 60) & echo $! > '" + ids + "'\nprintf answer; exit 3";
  const ChildHandling handlings[] = {ChildHandling::kIgnoresSigchld,
                                     ChildHandling::kReapsEveryChild};
  for (const Runner& runner : kRunners) {
    for (const ChildHandling handling : handlings) {
      const bool ignores = handling == ChildHandling::kIgnoresSigchld;
      SCOPED_TRACE(std::string(runner.name) + (ignores ? ": SIGCHLD ignored" : ": a reaper thread"));
      struct sigaction ignore {};
      struct sigaction saved {};
      ignore.sa_handler = SIG_IGN;
      if (ignores) {
        ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
      }
      RunnerOutcome outcome;
      {
        std::unique_ptr<ReaperThread> reaper;
        if (!ignores) reaper = std::make_unique<ReaperThread>();
        outcome = runner.run(script, seconds(30));
      }
      if (ignores) sigaction(SIGCHLD, &saved, nullptr);
      EXPECT_FALSE(outcome.timedOut);
      EXPECT_EQ(outcome.output, "answer");
      if (runner.tellsExitStatus) {
        EXPECT_EQ(outcome.exitStatus, 3);
      }
      // Within a second of the exit, with room for a loaded machine; far short of the limit.
      EXPECT_LT(outcome.took, seconds(5)) << outcome.took.count() << " ms";
      EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(5)), std::vector<pid_t>{})
          << "a child of the program outlived the run";
    }
  }
}

// The child's side of the case below: the init of a PID namespace of its own, where the id a
// program leaves is handed to a bystander at once. Run only there.
TEST(ProgramRunnersInAPidNamespace, DISABLED_ABystanderGivenTheProgramsIdHearsNothing) {
  const char* which = std::getenv("QUARLO_TEST_BYSTANDER_RUNNER");
  if (which == nullptr) GTEST_SKIP() << "run by NoSignalReachesWhoTakesTheProgramsIdAfterIt";
  ASSERT_EQ(getpid(), 1) << "not a namespace's init";
  quarlo::testing::TempDir dir;
  const std::string fifo = dir.File("program-id");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t bystander = -1;
  pid_t programId = -1;
  // As a daemon would: the kernel reaps every child that exits with SIGCHLD.
  signal(SIGCHLD, SIG_IGN);
  // The program tells its id and waits to be ended; this thread ends it and, once its id is free
  // (by whoever's reap), starts the bystander on it, a group leader of its own.
  std::thread taker([&] {
    std::ifstream ids(fifo);
    ids >> programId;
    const int program = static_cast<int>(syscall(SYS_pidfd_open, programId, 0));
    if (program < 0) return;
    syscall(SYS_pidfd_send_signal, program, SIGKILL, nullptr, 0);
    pollfd ended{program, POLLIN, 0};
    poll(&ended, 1, -1);
    close(program);
    const auto ceiling = std::chrono::steady_clock::now() + seconds(10);
    while (kill(programId, 0) == 0 && std::chrono::steady_clock::now() < ceiling) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << programId - 1;
    last.close();
    char sleepPath[] = "/bin/sleep";
    char minute[] = "60";
    char* argv[] = {sleepPath, minute, nullptr};
    bystander = fork();
    if (bystander == 0) {
      setpgid(0, 0);
      execv(sleepPath, argv);
      _exit(90);
    }
  });
  for (const Runner& runner : kRunners) {
    if (std::string(runner.name) != which) continue;
    const RunnerOutcome outcome =
        runner.run("echo $$ > '" + fifo + "'; exec sleep 60", seconds(2));
    (void)outcome;
  }
  taker.join();
  ASSERT_GT(bystander, 0);
  ASSERT_EQ(bystander, programId) << "the bystander did not get the program's id";
  // The kernel reaps it too once it ends: its descriptor tells.
  const int heard = static_cast<int>(syscall(SYS_pidfd_open, bystander, 0));
  pollfd ended{heard, POLLIN, 0};
  EXPECT_TRUE(heard >= 0 && poll(&ended, 1, 0) == 0) << "the bystander was ended by a signal";
  kill(bystander, SIGKILL);
  if (heard >= 0) close(heard);
}

// This test program's case above, as the init of a new PID namespace; its exit status, -1 when
// no namespace could be made.
int RunInAPidNamespace(const char* runner) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::string filter = "--gtest_filter=ProgramRunnersInAPidNamespace.DISABLED_*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), disabled.data(), nullptr};
  std::vector<std::string> environment = {std::string("QUARLO_TEST_BYSTANDER_RUNNER=") + runner};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The namespace is made in a child, so that this process's later children stay in its own.
  const pid_t middle = fork();
  if (middle == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(99);
    const pid_t init = fork();
    if (init == 0) {
      execve(self, argv, envp.data());
      _exit(91);
    }
    int wait = 0;
    while (waitpid(init, &wait, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(wait) ? WEXITSTATUS(wait) : 92);
  }
  int wait = 0;
  while (waitpid(middle, &wait, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 93;
  return status == 99 ? -1 : status;
}

TEST(ProgramRunners, NoSignalReachesWhoTakesTheProgramsIdAfterIt) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    const int status = RunInAPidNamespace(runner.name);
    if (status == -1) GTEST_SKIP() << "no PID namespace can be made here";
    EXPECT_EQ(status, 0);
  }
}

// Counts the descriptors this process holds.
size_t OpenDescriptors() {
  size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd) count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  return count;
}

TEST(ProgramRunners, ASinkThatThrowsEndsTheRunAndTheProgram) {
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("program");
  const std::string script = "echo $$ > '" + ids + "'; exec yes assertion";
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {sh, dashC, const_cast<char*>(script.c_str()), nullptr};
  const auto throwing = [](void*, const char*, size_t) { throw std::bad_alloc(); };
  const size_t before = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunGroupedProgram(sh, argv, false, seconds(30), throwing, nullptr), std::bad_alloc);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, milliseconds(0)), std::vector<pid_t>{})
      << "the program outlived the run";
  EXPECT_EQ(OpenDescriptors(), before) << "the run left a descriptor open";
}

// What a program does with the terminal it asks on, and what the user types there: each case runs
// in a child of this test program whose controlling terminal is a new pseudo-terminal, as the
// foreground job of a small shell.
struct TerminalCase {
  const char* name;
  // Typed once the terminal shows `after` ("" at once).
  const char* after;
  const char* typed;
  // Typed next, once the terminal shows `thenAfter` (null: nothing more).
  const char* thenAfter;
  const char* thenTyped;
  // Needs real-time scheduling, which the system may refuse.
  bool realTime = false;
};

// A program that prompts on the terminal, tells when it is continued and prints the line it read.
constexpr char kPromptsAndReads[] =
    "exec /usr/bin/python3 -c 'import os, signal\n"
    "tty = os.open(\"/dev/tty\", os.O_RDWR)\n"
    "signal.signal(signal.SIGCONT, lambda *_: os.write(tty, b\"again>\"))\n"
    "os.write(tty, b\"prompt>\")\n"
    "print(\"read:\" + os.read(tty, 100).decode().strip(), end=\"\")'";

// As above, and tells whether the shell had seen the application's job stop when the program was
// continued. Real-time above the application's threads, it runs the moment it is continued.
constexpr char kPromptsAndTellsWhenContinued[] =
    "exec /usr/bin/python3 -c 'import os, signal\n"
    "os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(2))\n"
    "tty = os.open(\"/dev/tty\", os.O_RDWR)\n"
    "seen = []\n"
    "def continued(*_):\n"
    "    seen.append(os.path.exists(os.environ[\"QUARLO_TEST_STOP_MARKER\"]))\n"
    "    os.write(tty, b\"again>\")\n"
    "signal.signal(signal.SIGCONT, continued)\n"
    "os.write(tty, b\"prompt>\")\n"
    "line = os.read(tty, 100).decode().strip()\n"
    "print(\"read:\" + line + (\" after the stop\" if seen[0] else \" before the stop\"), end=\"\")'";

// A child of the program that takes the terminal for a group of its own, and exits.
constexpr char kChildTakesTheTerminal[] =
    "/usr/bin/python3 -c 'import os, signal\n"
    "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
    "os.setpgid(0, 0)\n"
    "os.tcsetpgrp(0, os.getpgrp())'; printf done";

// The shell's line when its job stops.
constexpr char kJobStopped[] = "[job stopped]";

const TerminalCase kTerminalCases[] = {
    {"reads", "", "typed\n", nullptr, nullptr},
    {"echo", "", "", nullptr, nullptr},
    {"taken", "", "", nullptr, nullptr},
    {"unstartable", "", "", nullptr, nullptr},
    // Ctrl-Z at the prompt; the shell continues its job at once, and the answer is typed once
    // the program is continued.
    {"suspend", "prompt>", "\x1a", "again>", "typed\n"},
    // The same with the run on a thread of its own that blocks SIGTTOU, real-time on the one
    // processor of the application's threads: the main thread, which the stop sent to the process
    // goes to, runs only once the run's thread waits.
    {"suspend on a thread", "prompt>", "\x1a", "again>", "typed\n", true},
    // A child of the program that took the terminal and waits on it; the user types the
    // application's next line once the run has returned.
    {"grabber", "returned>", "typed-after\n", nullptr, nullptr},
};

// A child of the program that takes the terminal for a group of its own, lists itself in `ids`,
// tells on `grabbing` and reads the terminal; the program exits once it has been told.
std::string GrabsTheTerminal(const std::string& ids, const std::string& grabbing) {
  return "/usr/bin/python3 -c 'import os, signal\n"
         "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
         "os.setpgid(0, 0)\n"
         "tty = os.open(\"/dev/tty\", os.O_RDWR)\n"
         "os.tcsetpgrp(tty, os.getpgrp())\n"
         "open(\"" + ids + "\", \"a\").write(str(os.getpid()) + \"\\n\")\n"
         "open(\"" + grabbing + "\", \"w\").write(\"x\")\n"
         "os.read(tty, 100)' &\n"
         "read x < '" + grabbing + "'; printf done";
}

// Whether a thread may be made real-time here.
bool RealTimeAllowed() {
  bool allowed = false;
  std::thread([&] {
    const sched_param priority{1};
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
  }).join();
  return allowed;
}

bool TerminalEchoes() {
  termios modes{};
  return tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// The child's side of the case below. Run only there.
TEST(ProgramRunnersOnATerminal, DISABLED_TheCaseOnTheTerminal) {
  const char* which = std::getenv("QUARLO_TEST_TERMINAL_RUNNER");
  const char* terminalCase = std::getenv("QUARLO_TEST_TERMINAL_CASE");
  if (which == nullptr || terminalCase == nullptr) {
    GTEST_SKIP() << "run by TheProgramUsesTheTerminalAsTheApplicationWould";
  }
  ASSERT_EQ(tcgetpgrp(STDIN_FILENO), getpgrp()) << "not the terminal's foreground job";
  ASSERT_TRUE(TerminalEchoes());
  const std::string name = terminalCase;
  for (const Runner& runner : kRunners) {
    if (std::string(runner.name) != which) continue;
    if (name == "reads") {
      const RunnerOutcome outcome = runner.run(
          "read answer </dev/tty && printf 'read:%s' \"$answer\"", seconds(5));
      EXPECT_FALSE(outcome.timedOut) << "the program did not read the terminal";
      EXPECT_EQ(outcome.output, "read:typed");
    } else if (name == "echo") {
      // A prompt that turns echo off, once exiting, once ended at the limit.
      for (const auto& [script, limit] :
           {std::pair<const char*, milliseconds>{"stty -echo; printf done", seconds(10)},
            {"stty -echo; printf done; exec sleep 60", seconds(1)}}) {
        SCOPED_TRACE(script);
        const RunnerOutcome outcome = runner.run(script, limit);
        EXPECT_EQ(outcome.output, "done");
        EXPECT_TRUE(TerminalEchoes()) << "the terminal was left without echo";
      }
    } else if (name == "taken") {
      const RunnerOutcome outcome = runner.run(kChildTakesTheTerminal, seconds(10));
      EXPECT_FALSE(outcome.timedOut);
      EXPECT_EQ(outcome.output, "done");
    } else if (name == "unstartable") {
      // The child has the terminal before it finds nothing to run.
      const ProgramOutput run = RunProgramForOutput("/nonexistent/program", {"program"}, seconds(5));
      EXPECT_EQ(run.status, ProgramOutput::Status::kSpawnFailed);
    } else if (name == "grabber") {
      quarlo::testing::TempDir dir;
      const std::string ids = dir.File("ids");
      const std::string grabbing = dir.File("grabbing");
      ASSERT_EQ(mkfifo(grabbing.c_str(), 0600), 0);
      const RunnerOutcome outcome = runner.run(GrabsTheTerminal(ids, grabbing), seconds(20));
      EXPECT_EQ(outcome.output, "done");
      EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, milliseconds(0)), std::vector<pid_t>{})
          << "a child of the program still reads the terminal after the run";
      // The application's next line is the application's.
      const char prompt[] = "returned>";
      ASSERT_EQ(write(STDOUT_FILENO, prompt, sizeof(prompt) - 1),
                static_cast<ssize_t>(sizeof(prompt) - 1));
      char line[100];
      const ssize_t got = read(STDIN_FILENO, line, sizeof(line));
      EXPECT_EQ(std::string(line, got > 0 ? static_cast<size_t>(got) : 0), "typed-after\n");
    } else if (name == "suspend") {
      const RunnerOutcome outcome = runner.run(kPromptsAndReads, seconds(20));
      EXPECT_FALSE(outcome.timedOut) << "the stopped program kept the terminal until the limit";
      EXPECT_EQ(outcome.output, "read:typed");
    } else if (name == "suspend on a thread") {
      cpu_set_t processors;
      ASSERT_EQ(sched_getaffinity(0, sizeof(processors), &processors), 0);
      int first = 0;
      while (!CPU_ISSET(first, &processors)) ++first;
      CPU_ZERO(&processors);
      CPU_SET(first, &processors);
      ASSERT_EQ(sched_setaffinity(0, sizeof(processors), &processors), 0);
      RunnerOutcome outcome;
      std::thread([&] {
        sigset_t outputStop;
        sigemptyset(&outputStop);
        sigaddset(&outputStop, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &outputStop, nullptr);
        const sched_param priority{1};
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        outcome = runner.run(kPromptsAndTellsWhenContinued, seconds(20));
      }).join();
      EXPECT_FALSE(outcome.timedOut);
      EXPECT_EQ(outcome.output, "read:typed after the stop")
          << "the program was continued before the application's job stopped";
    }
    EXPECT_EQ(tcgetpgrp(STDIN_FILENO), getpgrp()) << "the terminal did not come back";
  }
}

// The child's status and what was written on its terminal.
struct TerminalChild {
  int status = -1;
  std::string written;
};

// A shell of the least kind, in a session of its own on the terminal `slave`: it runs `argv` as
// its foreground job in a group of its own and, as a shell does, takes the terminal back when the
// job stops, tells so (on the terminal, and by making the file `stopMarker`), and continues it in
// the foreground at once. It only makes system calls.
[[noreturn]] void RunAsJobOfAShell(const char* slave, char* const argv[], char* const envp[],
                                   const char* stopMarker) {
  const int tty = setsid() < 0 ? -1 : open(slave, O_RDWR);
  if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0) _exit(90);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, nullptr);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(0, getpid());
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGTTOU, &byDefault, nullptr);
    execve(argv[0], argv, envp);
    _exit(91);
  }
  if (job < 0) _exit(92);
  setpgid(job, job);
  tcsetpgrp(0, job);
  for (;;) {
    int wait = 0;
    if (waitpid(job, &wait, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(93);
    }
    if (WIFSTOPPED(wait)) {
      tcsetpgrp(0, getpgrp());
      const char line[] = "\r\n[job stopped]\r\n";
      if (write(1, line, sizeof(line) - 1) < 0) _exit(94);
      const int marker = open(stopMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (marker < 0) _exit(96);
      close(marker);
      tcsetpgrp(0, job);
      kill(-job, SIGCONT);
      continue;
    }
    _exit(WIFEXITED(wait) ? WEXITSTATUS(wait) : 95);
  }
}

TerminalChild RunOnATerminal(const char* runner, const TerminalCase& terminalCase) {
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
  quarlo::testing::TempDir dir;
  const std::string stopMarker = dir.File("job-stopped");
  std::vector<std::string> environment = {
      std::string("QUARLO_TEST_TERMINAL_RUNNER=") + runner,
      std::string("QUARLO_TEST_TERMINAL_CASE=") + terminalCase.name,
      "QUARLO_TEST_STOP_MARKER=" + stopMarker};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) RunAsJobOfAShell(slave, argv, envp.data(), stopMarker.c_str());
  if (pid < 0) {
    close(master);
    return child;
  }
  // What is typed, each once the terminal shows what it waits for.
  struct Typing {
    const char* after;
    const char* typed;
  };
  std::vector<Typing> typings = {{terminalCase.after, terminalCase.typed}};
  if (terminalCase.thenAfter != nullptr) {
    typings.push_back({terminalCase.thenAfter, terminalCase.thenTyped});
  }
  size_t nextTyping = 0;
  size_t shownFrom = 0;
  const auto typeWhatIsDue = [&] {
    while (nextTyping < typings.size()) {
      const Typing& typing = typings[nextTyping];
      const size_t at = child.written.find(typing.after, shownFrom);
      if (at == std::string::npos) return;
      shownFrom = at + std::strlen(typing.after);
      const size_t size = std::strlen(typing.typed);
      EXPECT_EQ(write(master, typing.typed, size), static_cast<ssize_t>(size));
      ++nextTyping;
    }
  };
  typeWhatIsDue();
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
    typeWhatIsDue();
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

TEST(ProgramRunnersOnATerminal, TheProgramUsesTheTerminalAsTheApplicationWould) {
  const bool realTime = RealTimeAllowed();
  for (const Runner& runner : kRunners) {
    for (const TerminalCase& terminalCase : kTerminalCases) {
      if (terminalCase.realTime && !realTime) continue;
      SCOPED_TRACE(std::string(runner.name) + ": " + terminalCase.name);
      const TerminalChild child = RunOnATerminal(runner.name, terminalCase);
      EXPECT_EQ(child.status, 0) << child.written;
      EXPECT_NE(child.written.find("[  PASSED  ] 1 test"), std::string::npos) << child.written;
      // Ctrl-Z stops the application's job, as the shell sees it; nothing else does.
      const bool suspended = std::string(terminalCase.name).rfind("suspend", 0) == 0;
      EXPECT_EQ(child.written.find(kJobStopped) != std::string::npos, suspended) << child.written;
    }
  }
}

}  // namespace
}  // namespace quarlo::platform
