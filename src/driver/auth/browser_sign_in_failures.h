#pragma once
// The browser sign-ins of this process that timed out or were refused a moment ago. A client
// library may repeat a failed connect at once with the same text (one retries a failed
// SQLDriverConnectW as SQLDriverConnect), and the driver manager frees the driver's handles in
// between, so only the process can tell the repeat: a browser sign-in with the same settings that
// starts within kBrowserSignInRepeatWindow of such a failure fails at once with its message
// instead of opening another browser window. The window is read on the clock seam.

#include <chrono>
#include <string>

#include "driver/connection_settings.h"

inline constexpr std::chrono::seconds kBrowserSignInRepeatWindow{5};

// What tells one sign-in from another: the settings as the output connection string shows them
// (no secret among them), compared whole.
std::string BrowserSignInKey(const ConnectionSettings& settings);
// Throws std::runtime_error with the remembered message when the sign-in `key` failed within the
// window.
void RefuseRepeatOfFailedBrowserSignIn(const std::string& key);
// Remembers that the sign-in `key` timed out or was refused, and throws std::runtime_error with
// `message`.
[[noreturn]] void FailBrowserSignIn(const std::string& key, const std::string& message);
// Forgets every failure: for tests that repeat a failing sign-in on purpose.
void ForgetFailedBrowserSignIns();
