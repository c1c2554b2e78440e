#include "platform/grouped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "platform/program_process.h"
#include "platform/terminal_handover.h"

namespace quarlo::platform {

namespace {

using RunClock = std::chrono::steady_clock;

int MillisecondsUntil(RunClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RunClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// The output pipe; the read end stays in the driver, the write end goes to the program.
class OutputPipe {
 public:
  OutputPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) {
      error_ = errno;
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
    if (fds_[end] >= 0) close(fds_[end]);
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

// The one end of every run, however it is left (the limit, the output's bound, an exception of
// the sink): the pipe closed, what is left in the program's group stopped, the terminal back as
// it was, the program's warden released and reaped last, so that the group's id names nothing
// else until then.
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
    // SIGCONT after SIGTERM: a stopped process hears the SIGTERM.
    const bool exited = program_.HasExited();
    program_.SignalGroup(SIGTERM);
    program_.SignalGroup(SIGCONT);
    if (!exited) {
      program_.Signal(SIGTERM);
      program_.Signal(SIGCONT);
      program_.AwaitExit(RunClock::now() + kProgramStopGrace);
    }
    program_.SignalGroup(SIGKILL);
    program_.Signal(SIGKILL);
    terminal_.TakeBack();
    status_ = program_.Reap();
    return status_;
  }

 private:
  OutputPipe& pipe_;
  ProgramProcess& program_;
  TerminalHandover& terminal_;
  bool finished_ = false;
  int status_ = -1;
};

enum class PipeState { kOpen, kEnded, kTooLarge };

// Hands the sink what the pipe holds now, until `deadline`, counting it in `received`.
PipeState ReadWhatIsThere(int fd, WipedChunk& chunk, size_t& received,
                          RunClock::time_point deadline, ProgramOutputSink sink, void* context) {
  while (RunClock::now() < deadline) {
    const ssize_t n = read(fd, chunk.bytes, sizeof(chunk.bytes));
    if (n > 0) {
      if (static_cast<size_t>(n) > kProgramOutputBound - received) return PipeState::kTooLarge;
      received += static_cast<size_t>(n);
      sink(context, chunk.bytes, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return PipeState::kEnded;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PipeState::kOpen : PipeState::kEnded;
  }
  return PipeState::kOpen;
}

// Waits on the pipe (when open), the program's exit and its stops until `deadline`; a stop is
// followed when the program may hold the terminal.
void AwaitOutputOrExit(int output, ProgramProcess& program, TerminalHandover& terminal,
                       RunClock::time_point deadline) {
  pollfd entries[3] = {
      {program.Descriptor(), POLLIN, 0}, {program.Reports(), POLLIN, 0}, {output, POLLIN, 0}};
  poll(entries, 3, MillisecondsUntil(deadline));
  terminal.FollowStop(program.TakeStop(), program);
}

}  // namespace

GroupedProgramRun RunGroupedProgram(const char* path, char* const argv[], bool errorsOnOutput,
                                    std::chrono::milliseconds limit, ProgramOutputSink sink,
                                    void* context) {
  GroupedProgramRun run;
  const auto deadline = RunClock::now() + limit;
  OutputPipe pipe;
  if (pipe.Error() != 0) {
    run.status = GroupedProgramRun::Status::kPipeFailed;
    run.error = pipe.Error();
    return run;
  }
  TerminalHandover terminal;
  ProgramProcess program;
  const int spawnError =
      program.Start(path, argv, pipe.WriteEnd(), errorsOnOutput, terminal.Descriptor());
  pipe.CloseWriteEnd();
  if (spawnError != 0) {
    // The child may have taken the terminal before its exec failed.
    terminal.TakeBack();
    run.status = GroupedProgramRun::Status::kSpawnFailed;
    run.error = spawnError;
    return run;
  }
  RunEnd end(pipe, program, terminal);

  fcntl(pipe.ReadEnd(), F_SETFL, fcntl(pipe.ReadEnd(), F_GETFL) | O_NONBLOCK);
  WipedChunk chunk;
  size_t received = 0;
  PipeState output = PipeState::kOpen;
  for (;;) {
    // Looked at before the read: what the program wrote before it exited is in the pipe by then.
    const bool exited = program.HasExited();
    output = ReadWhatIsThere(pipe.ReadEnd(), chunk, received, deadline, sink, context);
    if (output == PipeState::kTooLarge) {
      run.status = GroupedProgramRun::Status::kOutputTooLarge;
      break;
    }
    if (exited || output == PipeState::kEnded) break;
    if (MillisecondsUntil(deadline) == 0) {
      run.status = GroupedProgramRun::Status::kTimedOut;
      break;
    }
    AwaitOutputOrExit(pipe.ReadEnd(), program, terminal, deadline);
  }
  // The output ended first: the program may still be on its way out.
  if (run.status == GroupedProgramRun::Status::kFinished && !program.HasExited()) {
    pipe.CloseReadEnd();
    while (!program.HasExited() && MillisecondsUntil(deadline) > 0) {
      AwaitOutputOrExit(-1, program, terminal, deadline);
    }
  }
  run.exitStatus = end.Finish();
  return run;
}

}  // namespace quarlo::platform
