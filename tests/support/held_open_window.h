#pragma once
// A stand-in for a window program that stays open until the test closes it, as a user would
// leave a window: its script tells the test its process id once it runs, then waits for a line
// on a pipe that the test holds open (and that closes with the test, so no window outlives it).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace quarlo::testing {

class HeldOpenWindow {
 public:
  // Writes the program `name` into `folder`; shell builtins only, so PATH may hold nothing else.
  HeldOpenWindow(const TempDir& folder, const std::string& name)
      : shown_(folder.File(name + ".shown")), releasePath_(folder.File(name + ".release")) {
    // Read and write: the open does not wait for the program, and a line written before the
    // program opens its end stays in the pipe. Without the pipe the window could never close.
    if (::mkfifo(releasePath_.c_str(), 0600) != 0 ||
        (release_ = ::open(releasePath_.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
      throw std::runtime_error("HeldOpenWindow: no pipe at " + releasePath_);
    }
    const std::string path = folder.File(name);
    WriteTextFile(path, "#!/bin/sh\n{ printf '%s\\n' \"$$\"; printf 'end\\n'; } > '" +
                            shown_.path() + "'\nread line < '" + releasePath_ + "'\n");
    ::chmod(path.c_str(), 0700);
  }
  ~HeldOpenWindow() {
    if (release_ >= 0) ::close(release_);
    ::unlink(releasePath_.c_str());
  }
  HeldOpenWindow(const HeldOpenWindow&) = delete;
  HeldOpenWindow& operator=(const HeldOpenWindow&) = delete;

  // The window's process id once it runs; -1 when it did not come within the ceiling.
  pid_t WaitUntilOpen() {
    const std::vector<std::string> lines = shown_.WaitUntil("end");
    return lines.size() == 1 ? static_cast<pid_t>(std::stol(lines[0])) : -1;
  }
  // The user closes the window.
  void Close() { (void)!::write(release_, "\n", 1); }

 private:
  RecordedLines shown_;
  std::string releasePath_;
  int release_ = -1;
};

}  // namespace quarlo::testing
