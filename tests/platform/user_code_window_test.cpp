// The user-code window: recording stand-ins for the window programs, alone on PATH, show which
// program was started and what it was given; the line reaches it as one argument, shell
// characters and all, since no shell is involved. A window the user leaves open is waited for by
// nothing of ours.

#include "platform/user_code_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sdk/core/scoped_environment.h"
#include "support/held_open_window.h"
#include "support/process_threads.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace {

using quarlo::testing::TempDir;

// A program that writes its name and arguments, one a line, then "end", into the test's pipe;
// builtins only, since PATH holds nothing else.
void WriteRecordingWindowProgram(const TempDir& folder, const std::string& name,
                                 const quarlo::testing::RecordedLines& shown) {
  const std::string path = folder.File(name);
  quarlo::testing::WriteTextFile(
      path, "#!/bin/sh\n{ printf '%s\\n' " + name +
                "; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; printf 'end\\n'; } > '" +
                shown.path() + "'\n");
  chmod(path.c_str(), 0700);
}

TEST(UserCodeWindow, ZenityFirstElseXmessageEachWithTheLineAsOneArgument) {
  const std::string line = "\"Verify the code opened on the browser page: AB$(id)`x`;|&\"";
  for (const bool withZenity : {true, false}) {
    TempDir folder;
    quarlo::testing::RecordedLines shown(folder.File("shown"));
    WriteRecordingWindowProgram(folder, "xmessage", shown);
    if (withZenity) WriteRecordingWindowProgram(folder, "zenity", shown);
    Zyl::testing::ScopedEnvironment environment;
    environment.Set("PATH", folder.path());
    quarlo::platform::ShowUserCodeWindow(line);
    const std::vector<std::string> expected =
        withZenity ? std::vector<std::string>{"zenity", "--info", "--no-markup", "--text=" + line}
                   : std::vector<std::string>{"xmessage", line};
    EXPECT_EQ(shown.WaitUntil("end"), expected);
  }
}

// A thread or child of ours still waiting for the window would run in the driver library after
// the driver manager unloaded it.
TEST(UserCodeWindow, AWindowLeftOpenIsNoChildOfOursAndNoThreadWaitsForIt) {
  TempDir folder;
  quarlo::testing::HeldOpenWindow window(folder, "zenity");
  Zyl::testing::ScopedEnvironment environment;
  environment.Set("PATH", folder.path());
  const size_t threadsBefore = quarlo::testing::CountProcessThreads();
  quarlo::platform::ShowUserCodeWindow("\"Verify the code opened on the browser page: AB\"");
  ASSERT_GT(window.WaitUntilOpen(), 0);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_LE(quarlo::testing::CountProcessThreads(), threadsBefore);
  window.Close();
}

}  // namespace
