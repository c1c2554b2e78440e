/*
 * Reports the library version, and the compiler and language standard it was built with, as fixed
 * strings chosen by the preprocessor.
 */
#include "sdk/core/version.h"

#define ZYL_STRINGIFY_(x) #x
// The extra level expands the argument first; with one level alone, __GNUC__ would come out as its
// name and not its number.
#define ZYL_STRINGIFY(x) ZYL_STRINGIFY_(x)

namespace Zyl::Version {

// Written out separately from the numbers in version.h; change them together.
const char* GetVersionString() { return "1.11.245"; }

const char* GetCompilerVersionString() {
#if defined(__clang__)
  // Tested before GCC because Clang defines __GNUC__ as well.
  return "Clang#" ZYL_STRINGIFY(__clang_major__) "." ZYL_STRINGIFY(
      __clang_minor__) "." ZYL_STRINGIFY(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC#" ZYL_STRINGIFY(__GNUC__) "." ZYL_STRINGIFY(__GNUC_MINOR__) "." ZYL_STRINGIFY(
      __GNUC_PATCHLEVEL__);
#else
  return "UnknownCompiler#0";
#endif
}

const char* GetLanguageStandardString() {
#if __cplusplus >= 202002L
  return "STDLANG#C++20";
#elif __cplusplus >= 201703L
  return "STDLANG#C++17";
#else
  return "STDLANG#C++14";
#endif
}

}  // namespace Zyl::Version
