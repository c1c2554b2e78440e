#include "platform/user_code_window.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quarlo::platform {

namespace {

// What the window's thread needs, all taken on the caller's thread: the thread reads neither the
// environment nor PATH, which the host may change (setenv) while it runs.
struct UserCodeWindowLaunch {
  std::vector<std::string> environment;
  std::string program;   // absolute path of the first window program on PATH, "" when none
  bool fallback = false; // the program is the fallback, which takes the line alone
  std::string line;
};

std::string FindUserCodeWindowProgram(const std::string& path, const char* name) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the current folder, as the shell reads it.
    const std::string folder = end == begin ? "." : path.substr(begin, end - begin);
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

void RunUserCodeWindow(UserCodeWindowLaunch launch) {
  std::vector<std::string> arguments =
      launch.fallback ? std::vector<std::string>{kUserCodeWindowFallbackProgram, launch.line}
                      : std::vector<std::string>{kUserCodeWindowProgram, "--info", "--no-markup",
                                                 "--text=" + launch.line};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : launch.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The host's streams are not the window's to write to.
  for (const int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  pid_t child = 0;
  const int started = posix_spawn(&child, launch.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ShowUserCodeWindow(const std::string& line) {
  UserCodeWindowLaunch launch;
  launch.line = line;
  std::string path;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    launch.environment.emplace_back(*entry);
    if (launch.environment.back().compare(0, 5, "PATH=") == 0) path = launch.environment.back().substr(5);
  }
  launch.program = FindUserCodeWindowProgram(path, kUserCodeWindowProgram);
  if (launch.program.empty()) {
    launch.program = FindUserCodeWindowProgram(path, kUserCodeWindowFallbackProgram);
    launch.fallback = true;
  }
  if (launch.program.empty()) return;
  // The thread owns its copies and touches nothing else.
  std::thread(RunUserCodeWindow, std::move(launch)).detach();
}

}  // namespace quarlo::platform
