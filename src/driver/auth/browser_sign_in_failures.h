#pragma once
// The browser sign-ins of this process that timed out or were refused a moment ago. A client
// library may repeat a failed connect at once with the same text (one retries a failed
// SQLDriverConnectW as SQLDriverConnect), and the driver manager frees the driver's handles in
// between, so only the process can tell the repeat: a browser sign-in with the same settings and
// login time-out that starts within kBrowserSignInRepeatWindow of such a failure fails at once with
// its message instead of opening another browser window. The window is read on the clock seam.

#include <chrono>
#include <cstdint>
#include <string>

#include "driver/connection_settings.h"

inline constexpr std::chrono::seconds kBrowserSignInRepeatWindow{5};

// What tells one sign-in from another: every setting with a value and the login time-out of the
// connect making it (a retry with more time is another sign-in), UID and client_id as written.
// The values of the secrets (PWD, client_secret, tokens, ...) are held only as their HMAC-SHA-256
// under a key drawn once per process from the system's random source, so the memory holds no
// secret and its digests mean nothing outside the process. std::runtime_error when no digest can be
// made.
std::string BrowserSignInKey(const ConnectionSettings& settings);

// The login time-out in seconds (0: none) of the connect that runs on this thread, for the keys
// its sign-ins make; 0 outside every scope. The previous value comes back when the scope ends.
class ScopedSignInLoginTimeout {
 public:
  explicit ScopedSignInLoginTimeout(uint64_t seconds);
  ~ScopedSignInLoginTimeout();
  ScopedSignInLoginTimeout(const ScopedSignInLoginTimeout&) = delete;
  ScopedSignInLoginTimeout& operator=(const ScopedSignInLoginTimeout&) = delete;

 private:
  uint64_t previous_;
};
// Throws std::runtime_error with the remembered message when the sign-in `key` failed within the
// window.
void RefuseRepeatOfFailedBrowserSignIn(const std::string& key);
// Remembers that the sign-in `key` timed out or was refused, and throws std::runtime_error with
// `message`.
[[noreturn]] void FailBrowserSignIn(const std::string& key, const std::string& message);
// Forgets every failure: for tests that repeat a failing sign-in on purpose.
void ForgetFailedBrowserSignIns();
