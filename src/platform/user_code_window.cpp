#include "platform/user_code_window.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace quarlo::platform {

namespace {

// 0 once the program runs, else the error number of the failed start.
int SpawnWindowProgram(std::vector<std::string> arguments, pid_t& child) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The host's streams are not the window's to write to.
  for (const int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  const int result = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

void RunUserCodeWindow(const std::string& line) {
  pid_t child = 0;
  int started = SpawnWindowProgram(
      {kUserCodeWindowProgram, "--info", "--no-markup", "--text=" + line}, child);
  if (started == ENOENT) started = SpawnWindowProgram({kUserCodeWindowFallbackProgram, line}, child);
  if (started != 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ShowUserCodeWindow(const std::string& line) {
  // The thread owns its copy of the line and touches nothing else.
  std::thread(RunUserCodeWindow, line).detach();
}

}  // namespace quarlo::platform
