#pragma once
// What the sign-in tests share: clocks for the clock seam, and a profile directory and secret-key
// folder of the test's own for the cache files.

#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/secret_protector.h"
#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace quarlo::testing {

// The wall clock at a time the test sets; the steady clock and sleeps stay real.
class SettableWallClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return now; }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Sleeps take no time: each advances the steady clock by what was asked and is recorded. The
// wall clock stays real, so credentials keep their lifetimes.
class SkippingSleepClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point SteadyNow() const override { return steady; }
  void SleepFor(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    steady += duration;
  }
  std::chrono::steady_clock::time_point steady{};
  std::vector<std::chrono::milliseconds> sleeps;
};

// $HOME (the profile directory) and the secret protector's key folder point at fresh folders.
struct SignInFolders {
  SignInFolders() {
    environment.Set("HOME", profile.path());
    environment.Set(quarlo::platform::kSecretKeyFolderVariable, keys.path());
  }
  Zyl::testing::ScopedEnvironment environment;
  TempDir profile;
  TempDir keys;
};

}  // namespace quarlo::testing
