// The launcher under every program runner: what a started program holds of the application
// (nothing but its standard streams, default signals, an empty mask), what is left of a run
// however it ends (nothing, whoever ends what), every system call of a start refused in turn, and
// the detached start (the browser's opener) whatever the application does with its children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_output.h"
#include "platform/shell_command.h"
#include "platform/url_opener.h"
#include "support/processes_still_running.h"
#include "support/refused_launcher_call.h"
#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::string RunCredentialsProgram(const std::string& script, milliseconds limit) {
  return RunProgramForOutput("/bin/sh", {"sh", "-c", script}, limit).output;
}

std::string RunShellCommandLine(const std::string& script, milliseconds limit) {
  std::string output;
  int status = -1;
  const auto append = [](void* context, const char* bytes, size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
  };
  RunShellCommand(script.c_str(), append, &output, &status, limit);
  return output;
}

struct WatchedRunner {
  const char* name;
  std::string (*run)(const std::string& script, milliseconds limit);
};

constexpr WatchedRunner kWatchedRunners[] = {
    {"credentials program", RunCredentialsProgram},
    {"shell command", RunShellCommandLine},
};

// Reads what a program writes into the FIFO `path` until it closes it, waiting at most `ceiling`
// (a hang, not a timing: the program writes at once). A write end of our own, held until the
// first bytes come, keeps poll waiting for them rather than answering POLLHUP before the program
// has opened the FIFO; once they came, the program's close is the end.
std::string ReadFifo(const std::string& path, milliseconds ceiling) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "<no fifo>";
  int ours = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  std::string text;
  const auto deadline = Clock::now() + ceiling;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left)) <= 0) break;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      if (ours >= 0) close(ours);
      ours = -1;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  if (ours >= 0) close(ours);
  close(fd);
  return text;
}

// What the program holds: its descriptors, listed by a child so the listing's own is not among
// them, and its blocked and ignored signals, read by the shell itself before any child of its
// runs (waiting for one, the shell blocks every signal for a moment and empties its mask after).
constexpr char kReportsWhatItHolds[] =
    "while read -r line; do case $line in SigBlk*) blocked=$line;; SigIgn*) ignored=$line;; "
    "esac; done < /proc/$$/status; ls /proc/$$/fd; echo \"$blocked\"; echo \"$ignored\"";
constexpr char kHoldsNothing[] = "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

// The application at its most careless: descriptors without close-on-exec (a file and a
// connected socket, as a driver's connection is), SIGINT, SIGPIPE and SIGXFSZ ignored, SIGUSR1
// blocked on the running thread.
class CarelessApplication {
 public:
  CarelessApplication() {
    file_ = open("/dev/null", O_RDONLY);
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 3; ++i) sigaction(kIgnored[i], &ignore, &saved_[i]);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
  }
  ~CarelessApplication() {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    for (int i = 0; i < 3; ++i) sigaction(kIgnored[i], &saved_[i], nullptr);
    close(file_);
    close(sockets_[0]);
    close(sockets_[1]);
  }
  bool Ready() const { return file_ > 2 && sockets_[0] > 2; }

 private:
  static constexpr int kIgnored[3] = {SIGINT, SIGPIPE, SIGXFSZ};
  int file_ = -1;
  int sockets_[2] = {-1, -1};
  struct sigaction saved_[3]{};
  sigset_t savedMask_{};
};

TEST(ProgramLaunch, TheProgramHoldsNothingOfTheApplications) {
  CarelessApplication application;
  ASSERT_TRUE(application.Ready());
  for (const WatchedRunner& runner : kWatchedRunners) {
    SCOPED_TRACE(runner.name);
    EXPECT_EQ(runner.run(kReportsWhatItHolds, seconds(30)), kHoldsNothing);
  }
  // The opener: its standard input is /dev/null, the rest as above.
  quarlo::testing::TempDir dir;
  const std::string fifo = dir.File("held");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string opener = dir.File("opener");
  // The shell that reads the script holds it open: the report comes from a shell of its own.
  std::ofstream(opener) << "#!/bin/sh\nexec /bin/sh -c '" << kReportsWhatItHolds << "' > '" << fifo
                        << "'\n";
  chmod(opener.c_str(), 0700);
  SetUrlOpenerProgram(opener);
  EXPECT_EQ(StartUrlOpener("https://example.invalid/"), 0);
  EXPECT_EQ(ReadFifo(fifo, seconds(20)), kHoldsNothing) << "the opener";
  SetUrlOpenerProgram("");
}

// A program whose every process, the warden's id ($PPID) among them, is listed in `ids`: it
// starts a child that would run on for long, and then does `then`.
std::string ListsItsProcesses(const std::string& ids, const std::string& then) {
  return "echo $$ $PPID >> '" + ids + "'; sleep 100 & echo $! >> '" + ids + "'\n" + then;
}

// Each way a run may end from outside, with what the run answers checked by the rows that own
// it: here only that nothing of it is left and that it ends in time.
TEST(ProgramLaunch, NothingOfARunOutlivesItWhoeverEndsWhat) {
  struct Row {
    const char* what;
    const char* then;
    milliseconds limit;
    // How long the run may take: a time-out holds, a run whose warden ends ends at once. Far
    // beyond any machine's delay, far short of the children's 100 s.
    milliseconds within;
  };
  const Row rows[] = {
      {"the warden killed by another process", "kill -KILL $PPID; exec sleep 100", seconds(30),
       seconds(10)},
      // Stopped, the warden tells nothing: the limit ends the run, and its grace of half a second.
      {"the warden stopped", "kill -STOP $PPID; exec sleep 100", seconds(2),
       seconds(2) + milliseconds(1500)},
      {"the program exits", "printf ok", seconds(30), seconds(10)},
  };
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("ids");
  for (const WatchedRunner& runner : kWatchedRunners) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(runner.name) + ": " + row.what);
      std::remove(ids.c_str());
      const auto start = Clock::now();
      runner.run(ListsItsProcesses(ids, row.then), row.limit);
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      EXPECT_LT(took, row.within) << took.count() << " ms";
      EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(1)), std::vector<pid_t>{})
          << "a process of the run outlived it";
    }
  }
}

TEST(ProgramLaunch, TheApplicationsDeathEndsTheRun) {
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("ids");
  const std::string ready = dir.File("ready");
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  for (const WatchedRunner& runner : kWatchedRunners) {
    SCOPED_TRACE(runner.name);
    std::remove(ids.c_str());
    const std::string script =
        ListsItsProcesses(ids, "echo ready > '" + ready + "'; exec sleep 100");
    const pid_t application = fork();
    if (application == 0) {
      runner.run(script, seconds(100));
      _exit(0);
    }
    ASSERT_GT(application, 0);
    EXPECT_EQ(ReadFifo(ready, seconds(20)), "ready\n");
    kill(application, SIGKILL);
    waitpid(application, nullptr, 0);
    // Within a second by design; the ceiling only tells a process that runs on from a slow one.
    EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(5)), std::vector<pid_t>{})
        << "a process of the run outlived the application";
  }
}

// What an application may do with its children while a start goes on.
// With no child at all waitid answers at once; the thread then idles a moment (no case waits on
// it) until its owner ends it, which wakes it at once.
class ReapsEveryChild {
 public:
  ReapsEveryChild()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
            lock.unlock();
            siginfo_t info{};
            const bool none = waitid(P_ALL, 0, &info, WEXITED | __WALL) != 0;
            lock.lock();
            if (none) stopped_.wait_for(lock, milliseconds(1), [this] { return stop_; });
          }
        }) {}
  ~ReapsEveryChild() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

TEST(ProgramLaunch, TheOpenersStartIsToldRightWhateverTheApplicationDoesWithItsChildren) {
  quarlo::testing::TempDir dir;
  const std::string opener = dir.File("opener");
  std::ofstream(opener) << "#!/bin/sh\nexit 0\n";
  chmod(opener.c_str(), 0700);
  struct Row {
    const char* what;
    std::string program;
    int expected;
  };
  const Row rows[] = {
      {"started", opener, 0},
      {"not found", dir.File("missing"), ENOENT},
  };
  for (const bool ignores : {true, false}) {
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    if (ignores) {
      ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    }
    {
      std::unique_ptr<ReapsEveryChild> reaper;
      if (!ignores) reaper = std::make_unique<ReapsEveryChild>();
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(ignores ? "SIGCHLD ignored: " : "a reaper thread: ") + row.what);
        SetUrlOpenerProgram(row.program);
        int wrong = 0;
        for (int start = 0; start < 20; ++start)
          wrong += StartUrlOpener("https://x.invalid/") != row.expected;
        EXPECT_EQ(wrong, 0) << "of 20 starts";
      }
    }
    if (ignores) sigaction(SIGCHLD, &saved, nullptr);
  }
  SetUrlOpenerProgram("");
}

// One system call of the launcher refused, as a filter refuses a call it does not know or a full
// descriptor table does: the start either works another way or fails naming what it could not
// do; either way in time, and nothing is left running. Only the launcher's calls are refused (by
// the address they are made from): the program's own, and the test's, go through.
struct RefusedCall {
  const char* name;
  long number;
  // What the failed start names, or null where it works another way: for a watched run and for
  // a detached start.
  const char* watched;
  const char* detached;
};

const RefusedCall kRefusedCalls[] = {
    {"pipe2", SYS_pipe2, "create a pipe for the program", "create a pipe for the program"},
    {"socketpair", SYS_socketpair, "create a pipe for the program",
     "create a pipe for the program"},
    {"mmap", SYS_mmap, "map the stacks of the program's start",
     "map the stacks of the program's start"},
    {"mprotect", SYS_mprotect, nullptr, nullptr},
    {"rt_sigprocmask", SYS_rt_sigprocmask, "block signals while the program's warden is made",
     "block signals while the program's warden is made"},
    {"clone", SYS_clone, "create the program's warden process",
     "create the program's warden process"},
    {"clone3", SYS_clone3, nullptr, nullptr},
    {"rt_sigaction", SYS_rt_sigaction, "set the program's signals to their defaults",
     "set the program's signals to their defaults"},
    {"setpgid", SYS_setpgid, "make a process group for the program", nullptr},
    {"setsid", SYS_setsid, nullptr, nullptr},
    {"prctl", SYS_prctl, nullptr, nullptr},
    {"getpid", SYS_getpid, nullptr, nullptr},
    {"getppid", SYS_getppid, nullptr, nullptr},
    {"signalfd4", SYS_signalfd4, nullptr, nullptr},
    {"openat", SYS_openat, nullptr, "give the program its standard streams"},
    {"fcntl", SYS_fcntl, "give the program its standard streams",
     "give the program its standard streams"},
    {"dup3", SYS_dup3, "give the program its standard streams",
     "give the program its standard streams"},
    {"close_range", SYS_close_range, nullptr, nullptr},
    {"getdents64", SYS_getdents64, nullptr, nullptr},
    {"close", SYS_close, nullptr, nullptr},
    {"execve", SYS_execve, "execute the program", "execute the program"},
    {"write", SYS_write, "hear from the program's warden", "hear from the program's warden"},
    {"read", SYS_read, "hear from the program's warden", "hear from the program's warden"},
    {"sendto", SYS_sendto, nullptr, nullptr},
    {"poll", SYS_poll, nullptr, nullptr},
    {"ppoll", SYS_ppoll, nullptr, nullptr},
    {"waitid", SYS_waitid, nullptr, nullptr},
    {"wait4", SYS_wait4, nullptr, nullptr},
    {"kill", SYS_kill, nullptr, nullptr},
    {"pidfd_open", SYS_pidfd_open, nullptr, nullptr},
    {"pidfd_send_signal", SYS_pidfd_send_signal, nullptr, nullptr},
    {"munmap", SYS_munmap, nullptr, nullptr},
};

// What a start under the filter told, written by the forked child into memory the test shares.
struct RefusedOutcome {
  int filtered;  // 1 once the filter was in place
  int finished;
  int failed;  // the start failed, naming `step`
  char step[96];
  char output[32];
};

// The child's side: one start with `number` refused, its outcome left in `outcome`.
void StartUnderTheFilter(long number, int error, bool detached, const std::string& ids,
                         RefusedOutcome* outcome) {
  const std::string opener = ids + ".opener";
  if (!quarlo::testing::RefuseLaunchersCall(number, error)) _exit(0);
  outcome->filtered = 1;
  if (detached) {
    SetUrlOpenerProgram(opener);
    const int started = StartUrlOpener("https://x.invalid/");
    outcome->failed = started != 0;
    std::strncpy(outcome->output, started == 0 ? "ok" : "", sizeof(outcome->output) - 1);
  } else {
    const ProgramOutput run = RunProgramForOutput(
        "/bin/sh", {"sh", "-c", ListsItsProcesses(ids, "printf ok")}, seconds(3));
    outcome->failed = run.status == ProgramOutput::Status::kPipeFailed ||
                      run.status == ProgramOutput::Status::kSpawnFailed;
    std::strncpy(outcome->step, LaunchStepText(run.failedStep), sizeof(outcome->step) - 1);
    std::strncpy(outcome->output, run.output.c_str(), sizeof(outcome->output) - 1);
  }
  outcome->finished = 1;
  _exit(0);
}

TEST(ProgramLaunch, EachRefusedCallEndsTheStartInTimeAndLeavesNothing) {
  quarlo::testing::TempDir dir;
  const std::string ids = dir.File("ids");
  // The detached program lists itself and what it starts too.
  std::ofstream(ids + ".opener") << "#!/bin/sh\necho $$ >> '" << ids << "'\n";
  chmod((ids + ".opener").c_str(), 0700);
  auto* outcome = static_cast<RefusedOutcome*>(mmap(
      nullptr, sizeof(RefusedOutcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(outcome, MAP_FAILED);
  for (const RefusedCall& call : kRefusedCalls) {
    for (const int error : {ENOSYS, EPERM, EMFILE}) {
      for (const bool detached : {false, true}) {
        const char* expected = detached ? call.detached : call.watched;
        SCOPED_TRACE(std::string(call.name) + " refused with " + strerrorname_np(error) +
                     (detached ? ", detached" : ", watched"));
        std::remove(ids.c_str());
        std::memset(outcome, 0, sizeof(*outcome));
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) StartUnderTheFilter(call.number, error, detached, ids, outcome);
        ASSERT_GT(child, 0);
        const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        pollfd ended{process, POLLIN, 0};
        // The program's limit is 3 s: a start that hangs is seen long before the minute.
        const bool inTime = poll(&ended, 1, 60000) == 1;
        if (!inTime) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(process);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (outcome->filtered == 0) GTEST_SKIP() << "no system call filter can be installed here";
        EXPECT_TRUE(inTime && outcome->finished == 1) << "the start never returned";
        EXPECT_LT(took, seconds(10)) << took.count() << " ms";
        if (expected == nullptr) {
          EXPECT_EQ(outcome->failed, 0) << outcome->step;
          EXPECT_STREQ(outcome->output, "ok");
        } else {
          EXPECT_EQ(outcome->failed, 1);
          if (!detached) {
            EXPECT_STREQ(outcome->step, expected);
          }
        }
        if (!detached) {
          EXPECT_EQ(quarlo::testing::ProcessesStillRunning(ids, seconds(5)), std::vector<pid_t>{})
              << "a process of the start was left running";
        }
      }
    }
  }
  munmap(outcome, sizeof(RefusedOutcome));
}

}  // namespace
}  // namespace quarlo::platform
