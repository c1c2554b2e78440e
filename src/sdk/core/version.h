#pragma once

namespace Zyl::Version {

constexpr unsigned kMajor = 1;
constexpr unsigned kMinor = 11;
constexpr unsigned kPatch = 245;

// "1.11.245".
const char* GetVersionString();
// The compiler's name, "#" and its version ("GCC#12.2.0").
const char* GetCompilerVersionString();
// The language standard of the build ("STDLANG#C++17").
const char* GetLanguageStandardString();

}  // namespace Zyl::Version
