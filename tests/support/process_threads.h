#pragma once
// The threads this process has now, as the kernel lists them: a check that what a call started
// has ended by the time it returned.

#include <cstddef>
#include <filesystem>

namespace quarlo::testing {

inline size_t CountProcessThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace quarlo::testing
