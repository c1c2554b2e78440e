#pragma once
// Hands a URL to the desktop's opener ("xdg-open"), which shows it in the user's default browser.
// The opener is started through an argument vector (never a shell, so nothing in the URL is
// interpreted) and not waited for; a detached reaper collects it when it ends, so no zombie stays.

#include <string>

namespace quarlo::platform {

// The program started in place of "xdg-open": looked up on PATH when it holds no '/'.
inline constexpr char kDefaultUrlOpenerProgram[] = "xdg-open";

// Starts the opener with the argument vector {"xdg-open", url}. Returns 0 once it runs, else the
// error number of the failed start (a program that starts and then fails is not seen here).
int StartUrlOpener(const std::string& url);

// Tests (and scripted hosts) put their own opener in place; an empty text restores the default.
void SetUrlOpenerProgram(const std::string& program);
std::string UrlOpenerProgram();

}  // namespace quarlo::platform
