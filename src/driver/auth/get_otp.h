#pragma once
// The one-time passcode of a multi-factor sign-in, typed into the passcode dialog.

#include <functional>
#include <string>

// What the user typed; "" when the dialog was closed or cannot be shown.
std::string GetPasscodeFromDialog();

// Answers GetPasscodeFromDialog in place of the dialog while it lives (tests).
class ScopedPasscodeSource {
 public:
  explicit ScopedPasscodeSource(std::function<std::string()> source);
  ~ScopedPasscodeSource();
  ScopedPasscodeSource(const ScopedPasscodeSource&) = delete;
  ScopedPasscodeSource& operator=(const ScopedPasscodeSource&) = delete;

 private:
  std::function<std::string()> previous_;
};
