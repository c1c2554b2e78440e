/*
 * Checks when a display counts as available, and that a library is loaded by plain name from the
 * folder of the running code and from nowhere else. The first test works on the process
 * environment, which outlives a test, so it clears the two display variables before, between and
 * after its cases.
 */
#include "platform/setup_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace quarlo::platform {
namespace {

// Clears both variables at either end. The values found at the start are not put back, so later
// tests in this process see neither variable.
class ScopedDisplayVariables {
 public:
  ScopedDisplayVariables() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  }
  ~ScopedDisplayVariables() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  }
};

TEST(SetupLibraryLoaderTest, ADisplayIsNamedByEitherVariableWhenNotEmpty) {
  ScopedDisplayVariables clean;
  struct Case {
    const char* display;
    const char* wayland;
    bool available;
  };
  const Case cases[] = {{nullptr, nullptr, false}, {"", "", false}, {":0", nullptr, true},
                        {nullptr, "wayland-0", true}, {"", "wayland-0", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.display ? test.display : "-") + "/" +
                 (test.wayland ? test.wayland : "-"));
    // A value set by one row would last into the next: the third row sets DISPLAY to ":0", and the
    // fourth needs it absent.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Null leaves the variable unset, which is a different case from setting it to an empty text.
    if (test.display != nullptr) setenv("DISPLAY", test.display, 1);
    if (test.wayland != nullptr) setenv("WAYLAND_DISPLAY", test.wayland, 1);
    EXPECT_EQ(DisplayAvailable(), test.available);
  }
}

TEST(SetupLibraryLoaderTest, OnlyAPlainFileNameInOurOwnFolderIsLoaded) {
  // Linked into this program, the code's own folder is the program's.
  char program[PATH_MAX] = {};
  // readlink adds no terminator; the zeroed buffer and the one byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  // Cuts at the last slash: "/build/tests/run" gives "/build/tests".
  const std::string expected = std::string(program).substr(0, std::string(program).rfind('/'));
  EXPECT_EQ(OwnLibraryFolder(), expected);

  for (const char* name : {"", ".", "..", "../libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6",
                           "sub/libquarloodbcsetup.so"}) {
    SCOPED_TRACE(name);
    // Declared inside the loop, so a message left by an earlier name cannot satisfy the check.
    std::string error;
    EXPECT_EQ(LoadSymbolBesideOwnLibrary(name, "printf", error), nullptr);
    EXPECT_EQ(error, "not a plain file name");
  }
  // Never found through the search path: libc is loaded, but not from this folder.
  std::string error;
  // libc does have printf, so a null result means that the libc already in the process was not
  // used.
  EXPECT_EQ(LoadSymbolBesideOwnLibrary("libc.so.6", "printf", error), nullptr);
  // The message must name the full path in our folder, which shows where the loader looked.
  EXPECT_NE(error.find(expected + "/libc.so.6"), std::string::npos) << error;
}

}  // namespace
}  // namespace quarlo::platform
