#include "platform/shell_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quarlo::platform {

bool RunShellCommand(const char* command, OutputSink sink, void* context, int* exit_status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawn_error != 0) {
    close(fds[0]);
    errno = spawn_error;
    return false;
  }
  char chunk[2048];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n > 0) {
      sink(context, chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // The output may be a credential; the stack copy goes as soon as it is delivered.
  explicit_bzero(chunk, sizeof(chunk));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFEXITED(status)) {
    *exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exit_status = 128 + WTERMSIG(status);
  } else {
    *exit_status = -1;
  }
  return true;
}

}  // namespace quarlo::platform
