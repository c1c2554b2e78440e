#pragma once
// What the sign-in tests share: clocks for the clock seam, and a profile directory and secret-key
// folder of the test's own for the cache files.

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/secret_protector.h"
#include "platform/wiped_text.h"
#include "sdk/core/scoped_environment.h"
#include "support/temp_dir.h"

namespace quarlo::testing {

// A wiping body as `make` returns it, made straight in storage of the test's, then wiped as its
// owner wipes it: its text, and the first run of three of its bytes left in the string object
// itself ("" when none is), where a string that grew past its in-place buffer keeps what it held.
struct WipedBodyTrace {
  std::string text;
  std::string leftInObject;
};
template <class Make>
WipedBodyTrace TraceWipedBody(Make make) {
  using quarlo::platform::WipedString;
  alignas(WipedString) unsigned char storage[sizeof(WipedString)] = {};
  auto* body = new (storage) WipedString(make());
  WipedBodyTrace trace{std::string(body->data(), body->size()), ""};
  quarlo::platform::WipeText(*body);
  for (size_t at = 0; at + 3 <= trace.text.size() && trace.leftInObject.empty(); ++at) {
    if (memmem(storage, sizeof storage, trace.text.data() + at, 3) != nullptr) {
      trace.leftInObject = trace.text.substr(at, 3);
    }
  }
  body->~WipedString();
  return trace;
}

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
