#pragma once
// A step of the listener's loop that keeps failing for want of resources (poll, accept): each
// failure in a row pauses it for longer, so the loop never spins on it, and once it has failed
// for kGiveUpAfter without a success in between the listener gives up.

#include <algorithm>
#include <chrono>
#include <optional>

class BackOff {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{500};
  static constexpr std::chrono::milliseconds kGiveUpAfter{3000};

  // A failure at `now`: the pause before the next try.
  std::chrono::milliseconds Fail(std::chrono::steady_clock::time_point now) {
    if (!since) {
      since = now;
      pause = kFirstPause;
    } else {
      pause = std::min(pause * 2, kLongestPause);
    }
    return pause;
  }
  void Succeed() { since.reset(); }
  // Failed at every try for kGiveUpAfter up to `now`.
  bool Exhausted(std::chrono::steady_clock::time_point now) const {
    return since && now - *since >= kGiveUpAfter;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> since;
  std::chrono::milliseconds pause{0};
};
