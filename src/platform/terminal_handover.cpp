#include "platform/terminal_handover.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace quarlo::platform {

namespace {

// SIGTTOU blocked on this thread for the guard's life: the kernel lets a background group's
// tcsetpgrp and tcsetattr through instead of stopping the application.
class OutputStopBlocked {
 public:
  OutputStopBlocked() {
    sigset_t stopOnOutput;
    sigemptyset(&stopOnOutput);
    sigaddset(&stopOnOutput, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &stopOnOutput, &saved_);
  }
  ~OutputStopBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  OutputStopBlocked(const OutputStopBlocked&) = delete;
  OutputStopBlocked& operator=(const OutputStopBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Takes on this thread a stop of the application that is still pending: sent to the process, it
// may have gone to another thread, which could stop the process only after this one had given
// the terminal back to the program. A change of this thread's mask makes the kernel look at the
// process's pending signals for it.
void TakePendingStopHere() {
  sigset_t stop;
  sigset_t saved;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, &saved);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

bool IsTerminalStop(int signal) {
  return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

}  // namespace

TerminalHandover::TerminalHandover() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (tcgetpgrp(tty) != getpgrp()) {
    close(tty);
    return;
  }
  tty_ = tty;
  haveModes_ = tcgetattr(tty_, &applicationModes_) == 0;
}

TerminalHandover::~TerminalHandover() {
  if (tty_ >= 0) close(tty_);
}

void TerminalHandover::TakeBack() {
  if (tty_ < 0) return;
  const OutputStopBlocked blocked;
  const pid_t holder = tcgetpgrp(tty_);
  if (holder != getpgrp() && holder != tcgetsid(tty_)) tcsetpgrp(tty_, getpgrp());
  if (haveModes_ && tcgetpgrp(tty_) == getpgrp()) tcsetattr(tty_, TCSANOW, &applicationModes_);
}

void TerminalHandover::FollowStop(int signal, const ProgramProcess& program) {
  if (tty_ < 0 || !IsTerminalStop(signal)) return;
  termios programModes{};
  const bool haveProgramModes = tcgetattr(tty_, &programModes) == 0;
  TakeBack();
  // The application's job stops here, this thread with it, until the shell continues it (an
  // application that ignores SIGTSTP goes straight on).
  kill(-getpgrp(), SIGTSTP);
  TakePendingStopHere();
  if (tcgetpgrp(tty_) == getpgrp()) {
    const OutputStopBlocked blocked;
    if (haveProgramModes) tcsetattr(tty_, TCSANOW, &programModes);
    tcsetpgrp(tty_, program.Group());
  }
  program.SignalGroup(SIGCONT);
  program.Signal(SIGCONT);
}

}  // namespace quarlo::platform
