#pragma once
// Where the driver finds the library that shows its dialogs: a file beside its own, loaded by
// absolute path only when a display is there to show them on.

#include <string>

namespace quarlo::platform {

// DISPLAY or WAYLAND_DISPLAY names a display (set and not empty). Says nothing of whether it can
// be reached: the toolkit finds that out when it starts.
bool DisplayAvailable();

// The absolute folder of the library (or program) this code is linked into, found with dladdr and
// resolved through links; "" when it cannot be found.
std::string OwnLibraryFolder();

// `symbol` of the library `file_name` in OwnLibraryFolder(), loaded by that absolute path (never
// through the search path or the working directory) and kept loaded. Null, with the reason in
// `error`, when the folder is unknown, `file_name` is not a plain file name, or loading fails.
void* LoadSymbolBesideOwnLibrary(const std::string& file_name, const char* symbol,
                                 std::string& error);

}  // namespace quarlo::platform
