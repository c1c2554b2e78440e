#include "platform/user_code_window.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/detached_program.h"

namespace quarlo::platform {

namespace {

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

}  // namespace

void ShowUserCodeWindow(const std::string& line) {
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "";
  std::string program = FindUserCodeWindowProgram(path, kUserCodeWindowProgram);
  std::vector<std::string> arguments{kUserCodeWindowProgram, "--info", "--no-markup",
                                     "--text=" + line};
  if (program.empty()) {
    program = FindUserCodeWindowProgram(path, kUserCodeWindowFallbackProgram);
    arguments = {kUserCodeWindowFallbackProgram, line};
  }
  if (program.empty()) return;
  // The window stays until the user closes it, which may be long after the connection that
  // opened it is gone, and the driver with it: so nothing of ours waits for it. The host's
  // streams are not the window's to write to.
  (void)StartDetachedProgram(program, arguments, DetachedProgramStreams::kDevNull);
}

}  // namespace quarlo::platform
