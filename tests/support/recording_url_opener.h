#pragma once
// A URL opener for tests: while it lives, LaunchBrowser starts a small script of ours in place of
// "xdg-open" that records the arguments it was given, one file per start.

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarlo::testing {

class RecordingUrlOpener {
 public:
  // `extraScript` runs after the recording (sh syntax, "$1" is the URL): a scripted browser.
  explicit RecordingUrlOpener(const std::string& extraScript = "");
  ~RecordingUrlOpener();
  RecordingUrlOpener(const RecordingUrlOpener&) = delete;
  RecordingUrlOpener& operator=(const RecordingUrlOpener&) = delete;

  // Waits (bounded poll of the record files) until `count` starts were recorded and returns the
  // arguments after argv[0] of each, in no particular order; fewer when the limit passed first.
  std::vector<std::vector<std::string>> WaitForLaunches(
      size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // The starts recorded so far.
  size_t LaunchCount() const;

 private:
  TempDir directory;
};

}  // namespace quarlo::testing
