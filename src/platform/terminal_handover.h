#pragma once
// The controlling terminal during a program run, when the application is its foreground job: the
// program's group holds it for the run, as a shell gives a job the terminal, and the application
// gets it back as it was.
//
// - Taking it back restores the modes from before the run (a prompt that turned echo off and was
//   ended leaves no blind shell) and works whoever holds it then: a descendant of the program that
//   took the terminal for a group of its own is not waited on. Only the shell's own group (the
//   user moved the jobs meanwhile) keeps it.
// - Ctrl-Z while the program holds it stops the program's group, which no shell sees: the
//   application's job stops as the shell would stop it (SIGTSTP to the application's group) with
//   the terminal back, and once it is continued in the foreground the program's group gets the
//   terminal and its modes again and is continued.
//
// The application is a background job whenever the program holds the terminal, for which
// tcsetpgrp and tcsetattr raise SIGTTOU: it is blocked on the calling thread for each call.

#include <termios.h>

#include "platform/program_process.h"

namespace quarlo::platform {

class TerminalHandover {
 public:
  // Opens the controlling terminal when the application is its foreground job.
  TerminalHandover();
  ~TerminalHandover();
  TerminalHandover(const TerminalHandover&) = delete;
  TerminalHandover& operator=(const TerminalHandover&) = delete;

  // The terminal to give the program's group, -1 when there is none to give.
  int Descriptor() const { return tty_; }

  // Back to the application's group with the modes from before the run.
  void TakeBack();

  // The program stopped on `signal`: when it is one of the terminal's stops, stops the
  // application's job and, once it is continued, gives the terminal back to the program.
  void FollowStop(int signal, const ProgramProcess& program);

 private:
  int tty_ = -1;
  termios applicationModes_{};
  bool haveModes_ = false;
};

}  // namespace quarlo::platform
