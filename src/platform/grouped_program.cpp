#include "platform/grouped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel_calls.h"
#include "platform/program_process.h"
#include "platform/terminal_handover.h"

namespace quarlo::platform {

namespace {

using RunClock = std::chrono::steady_clock;
using kernel::Call;

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// The output pipe; the read end stays in the driver, the write end goes to the program.
class OutputPipe {
 public:
  OutputPipe() {
    if (const long made = Call(SYS_pipe2, reinterpret_cast<long>(fds_), O_CLOEXEC); made != 0) {
      error_ = static_cast<int>(-made);
      fds_[0] = fds_[1] = -1;
    }
  }
  ~OutputPipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  int Error() const { return error_; }
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }
  void CloseReadEnd() { CloseEnd(0); }
  void CloseWriteEnd() { CloseEnd(1); }

 private:
  void CloseEnd(int end) {
    if (fds_[end] >= 0) Call(SYS_close, fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2] = {-1, -1};
  int error_ = 0;
};

// A read buffer that may hold a credential: wiped however the run ends.
struct WipedChunk {
  ~WipedChunk() { explicit_bzero(bytes, sizeof(bytes)); }
  char bytes[4096];
};

// The one end of every run, however it is left (the exit, the limit, the output's bound, an
// exception of the sink): the pipe closed, the program asked to end and given the grace, then its
// warden released, which ends everything the program started; the terminal comes back only once
// nothing of the run is left to read it.
class RunEnd {
 public:
  RunEnd(OutputPipe& pipe, ProgramProcess& program, TerminalHandover& terminal)
      : pipe_(pipe), program_(program), terminal_(terminal) {}
  ~RunEnd() { Finish(); }
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  // The program's exit status, as ProgramProcess::Reap tells it.
  int Finish() {
    if (finished_) return status_;
    finished_ = true;
    pipe_.CloseReadEnd();
    // SIGCONT after SIGTERM: a stopped process hears the SIGTERM (a stopped warden, in the group,
    // goes on too).
    const bool exited = program_.HasExited();
    program_.SignalGroup(SIGTERM);
    program_.SignalGroup(SIGCONT);
    if (!exited) {
      program_.Signal(SIGTERM);
      program_.Signal(SIGCONT);
      program_.AwaitExit(RunClock::now() + kProgramStopGrace);
      program_.Signal(SIGKILL);
    }
    status_ = program_.Reap();
    terminal_.TakeBack();
    return status_;
  }

 private:
  OutputPipe& pipe_;
  ProgramProcess& program_;
  TerminalHandover& terminal_;
  bool finished_ = false;
  int status_ = -1;
};

enum class PipeState { kOpen, kEnded, kTooLarge, kUnwatched };

// Hands the sink what the pipe holds now, until `deadline`, counting it in `received`; each read
// only once the pipe has something, so none blocks.
PipeState ReadWhatIsThere(int fd, WipedChunk& chunk, size_t& received,
                          RunClock::time_point deadline, ProgramOutputSink sink, void* context) {
  while (RunClock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    const long ready = kernel::Poll(&entry, 1, 0);
    if (ready == -EINTR) continue;
    if (ready < 0) return PipeState::kUnwatched;
    if (ready == 0) return PipeState::kOpen;
    const long n = Call(SYS_read, fd, reinterpret_cast<long>(chunk.bytes), sizeof(chunk.bytes));
    if (n > 0) {
      if (static_cast<size_t>(n) > kProgramOutputBound - received) return PipeState::kTooLarge;
      received += static_cast<size_t>(n);
      sink(context, chunk.bytes, static_cast<size_t>(n));
      continue;
    }
    if (n == -EINTR) continue;
    return PipeState::kEnded;
  }
  return PipeState::kOpen;
}

// Waits on the pipe (when open) and the warden's reports until `deadline`; a stop is followed
// when the program may hold the terminal. False when the wait is refused.
bool AwaitOutputOrExit(int output, ProgramProcess& program, TerminalHandover& terminal,
                       RunClock::time_point deadline) {
  pollfd entries[2] = {{program.Reports(), POLLIN, 0}, {output, POLLIN, 0}};
  const long ready = kernel::Poll(entries, 2, MillisecondsUntil(deadline));
  if (ready < 0 && ready != -EINTR) return false;
  terminal.FollowStop(program.TakeStop(), program);
  return !program.WatchFailed();
}

}  // namespace

GroupedProgramRun RunGroupedProgram(const char* path, char* const argv[], bool errorsOnOutput,
                                    std::chrono::milliseconds limit, ProgramOutputSink sink,
                                    void* context) {
  GroupedProgramRun run;
  const auto deadline = RunClock::now() + limit;
  // Looked at before the pipe is made, which could take a closed standard stream's number.
  ProgramLaunch launch{path, argv};
  launch.streams[0] = StreamIfOpen(STDIN_FILENO);
  launch.streams[2] = StreamIfOpen(STDERR_FILENO);
  OutputPipe pipe;
  if (pipe.Error() != 0) {
    run.status = GroupedProgramRun::Status::kPipeFailed;
    run.error = pipe.Error();
    run.failedStep = LaunchStep::kPipe;
    return run;
  }
  launch.streams[1] = pipe.WriteEnd();
  if (errorsOnOutput) launch.streams[2] = pipe.WriteEnd();
  TerminalHandover terminal;
  launch.terminal = terminal.Descriptor();
  ProgramProcess program;
  const int spawnError = program.Start(launch, deadline);
  pipe.CloseWriteEnd();
  if (spawnError != 0) {
    // The warden may have given the terminal to the group before the start failed.
    terminal.TakeBack();
    run.status = spawnError == ETIMEDOUT && program.FailedStep() == LaunchStep::kWait
                     ? GroupedProgramRun::Status::kTimedOut
                     : GroupedProgramRun::Status::kSpawnFailed;
    run.error = spawnError;
    run.failedStep = program.FailedStep();
    return run;
  }
  RunEnd end(pipe, program, terminal);

  WipedChunk chunk;
  size_t received = 0;
  PipeState output = PipeState::kOpen;
  const auto unwatched = [&] {
    run.status = GroupedProgramRun::Status::kSpawnFailed;
    run.error = EPERM;
    run.failedStep = LaunchStep::kWait;
  };
  for (;;) {
    // Looked at before the read: what the program wrote before it exited is in the pipe by then.
    const bool exited = program.HasExited();
    output = ReadWhatIsThere(pipe.ReadEnd(), chunk, received, deadline, sink, context);
    if (output == PipeState::kTooLarge) {
      run.status = GroupedProgramRun::Status::kOutputTooLarge;
      break;
    }
    if (output == PipeState::kUnwatched || program.WatchFailed()) {
      unwatched();
      break;
    }
    if (exited || output == PipeState::kEnded) break;
    if (MillisecondsUntil(deadline) == 0) {
      run.status = GroupedProgramRun::Status::kTimedOut;
      break;
    }
    if (!AwaitOutputOrExit(pipe.ReadEnd(), program, terminal, deadline)) {
      unwatched();
      break;
    }
  }
  // The output ended first: the program may still be on its way out.
  if (run.status == GroupedProgramRun::Status::kFinished && !program.HasExited()) {
    pipe.CloseReadEnd();
    while (!program.HasExited() && MillisecondsUntil(deadline) > 0) {
      if (!AwaitOutputOrExit(-1, program, terminal, deadline)) {
        unwatched();
        break;
      }
    }
  }
  run.exitStatus = end.Finish();
  return run;
}

}  // namespace quarlo::platform
