#pragma once
// Starts a program that nothing of ours waits for: it runs as the child of a short-lived
// intermediate that is reaped before the call returns, so the program belongs to init (or to the
// host's subreaper) and never stays a zombie. No thread is left behind in a library that the
// driver manager may unload while the program still runs.

#include <string>
#include <vector>

namespace quarlo::platform {

enum class DetachedProgramStreams { kInherited, kDevNull };

// Starts `path` (absolute, or relative to the working folder; no PATH search) with `arguments`
// as its whole argument vector and the process's environment. Returns 0 once it runs, else the
// error number of the failed start (a program that starts and then fails is not seen here).
int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         DetachedProgramStreams streams);

}  // namespace quarlo::platform
