#include "platform/detached_program.h"

#include <unistd.h>

#include "platform/program_process.h"

namespace quarlo::platform {

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         DetachedProgramStreams streams) {
  // Everything the warden and the program's start read is made here: they may not allocate.
  std::vector<std::string> argumentCopies = arguments;
  std::vector<char*> argv;
  argv.reserve(argumentCopies.size() + 1);
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ProgramLaunch launch{path.c_str(), argv.data()};
  if (streams == DetachedProgramStreams::kInherited) {
    // Output and errors where the application's go; never the application's input, which may be
    // the terminal the application reads next.
    launch.streams[1] = StreamIfOpen(STDOUT_FILENO);
    launch.streams[2] = StreamIfOpen(STDERR_FILENO);
  }
  return LaunchDetached(launch);
}

}  // namespace quarlo::platform
