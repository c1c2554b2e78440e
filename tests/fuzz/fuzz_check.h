#pragma once
// What the fuzz targets share: a property that does not hold is a finding, like a crash.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void PropertyFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz property failed at %s:%d: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::PropertyFailed(#condition, __FILE__, __LINE__))
