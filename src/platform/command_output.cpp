#include "platform/command_output.h"

#include <cstdio>

namespace quarlo::platform {

bool RunCommandForOutput(const std::string& command, std::string* output) {
  output->clear();
  // "e": the pipe is not inherited by other children this process starts meanwhile.
  FILE* pipe = ::popen(command.c_str(), "re");
  if (pipe == nullptr) return false;
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr) output->append(chunk);
  ::pclose(pipe);
  return true;
}

}  // namespace quarlo::platform
