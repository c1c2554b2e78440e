/*
 * Reports the failed expression, its place and a backtrace on stderr, flushes the stream, then
 * aborts, so it never returns to the caller.
 */
#include <zyl/common/fatal_assert.h>
#include <zyl/common/system_info.h>

#include <cstdio>
#include <cstdlib>

extern "C" void zyl_fatal_assert(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Fatal error condition occurred in %s:%d: %s\nExiting Application\n", file,
               line, expression);
  zyl_backtrace_print(stderr, nullptr);
  std::fflush(stderr);
  std::abort();
}
