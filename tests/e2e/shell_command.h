#pragma once
// Running the uninstrumented programs of the end-to-end tests (isql, iusql, python) over the
// driver, which may be built with the sanitizers.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace quarlo::testing {

// What the command wrote to its standard output.
inline std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  std::array<char, 512> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
    output += chunk.data();
  }
  return output;
}

// The environment prefix of such a command: a sanitized driver inside an uninstrumented program
// needs the sanitizer runtime loaded first, and the program's own allocations are not ours to check
// for leaks. Empty for a plain build.
inline std::string SanitizerEnvironment() {
  const char* preload = std::getenv("QUARLO_SANITIZER_PRELOAD");
  if (preload == nullptr) return "";
  return std::string("LD_PRELOAD='") + preload + "' ASAN_OPTIONS=detect_leaks=0 ";
}

}  // namespace quarlo::testing
