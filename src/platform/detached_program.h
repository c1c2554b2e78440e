#pragma once
// Starts a program that nothing of ours waits for (the browser's opener, the user-code window),
// through the one launcher (program_process): it starts with nothing of the application's, in a
// session of its own, and once it has exec'd its warden is reaped, so it belongs to init (or to
// the host's subreaper) and never stays a zombie of ours. No thread is left behind in a library
// that the driver manager may unload while the program still runs, and what the application does
// with SIGCHLD or its children does not change the answer.

#include <string>
#include <vector>

namespace quarlo::platform {

// kInherited: standard output and error are the application's, input is /dev/null.
enum class DetachedProgramStreams { kInherited, kDevNull };

// Starts `path` (absolute, or relative to the working folder; no PATH search) with `arguments`
// as its whole argument vector and the process's environment. Returns 0 once it runs, else the
// error number of the failed start (a program that starts and then fails is not seen here).
int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         DetachedProgramStreams streams);

}  // namespace quarlo::platform
