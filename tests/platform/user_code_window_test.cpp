// The user-code window: recording stand-ins for the window programs, alone on PATH, show which
// program was started and what it was given; the line reaches it as one argument, shell
// characters and all, since no shell is involved.

#include "platform/user_code_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

using quarlo::testing::TempDir;

// A program that writes its name and arguments, one a line, then "end"; builtins only, since
// PATH holds nothing else.
void WriteRecordingWindowProgram(const TempDir& folder, const std::string& name) {
  const std::string path = folder.File(name);
  quarlo::testing::WriteTextFile(
      path, "#!/bin/sh\n{ printf '%s\\n' " + name +
                "; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; printf 'end\\n'; } > '" +
                folder.File("shown") + "'\n");
  chmod(path.c_str(), 0700);
}

std::vector<std::string> WaitForShownWindow(const TempDir& folder) {
  const std::string file = folder.File("shown");
  for (int i = 0; i < 1500; ++i) {
    const std::string text = access(file.c_str(), F_OK) == 0 ? quarlo::testing::ReadTextFile(file) : "";
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) {
      std::vector<std::string> lines;
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
      }
      lines.pop_back();
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(UserCodeWindow, ZenityFirstElseXmessageEachWithTheLineAsOneArgument) {
  const std::string line = "\"Verify the code opened on the browser page: AB$(id)`x`;|&\"";
  for (const bool withZenity : {true, false}) {
    TempDir folder;
    WriteRecordingWindowProgram(folder, "xmessage");
    if (withZenity) WriteRecordingWindowProgram(folder, "zenity");
    Zyl::testing::ScopedEnvironment environment;
    environment.Set("PATH", folder.path());
    quarlo::platform::ShowUserCodeWindow(line);
    const std::vector<std::string> expected =
        withZenity ? std::vector<std::string>{"zenity", "--info", "--no-markup", "--text=" + line}
                   : std::vector<std::string>{"xmessage", line};
    EXPECT_EQ(WaitForShownWindow(folder), expected);
  }
}

}  // namespace
