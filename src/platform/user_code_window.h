#pragma once
// A window of its own that shows one line of text until the user closes it: the user code of a
// device sign-in, which the user compares with the one on the browser page.

#include <string>

namespace quarlo::platform {

// The window programs, looked up on PATH in this order: the first one found is started.
inline constexpr char kUserCodeWindowProgram[] = "zenity";
inline constexpr char kUserCodeWindowFallbackProgram[] = "xmessage";

// Starts "zenity --info --no-markup --text=<line>" (without zenity, "xmessage <line>") through an
// argument vector, never a shell, with the standard streams on /dev/null, and returns once it
// runs: the window belongs to init, so no thread or child of the caller waits for it to close.
// Nothing reports whether a window could be shown.
void ShowUserCodeWindow(const std::string& line);

}  // namespace quarlo::platform
