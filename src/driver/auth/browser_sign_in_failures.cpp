#include "driver/auth/browser_sign_in_failures.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "driver/zyl_logger.h"
#include "platform/clock.h"

namespace {

struct Failure {
  std::chrono::steady_clock::time_point at;
  std::string message;
};

struct Failures {
  std::mutex mutex;
  std::unordered_map<std::string, Failure> byKey;
};

// Never destroyed: a connect may run while the process exits.
Failures& RecentFailures() {
  static Failures* failures = new Failures();
  return *failures;
}

bool IsRecent(const Failure& failure, std::chrono::steady_clock::time_point now) {
  // A clock a test installed may lie before the one that recorded the failure.
  return now >= failure.at && now - failure.at < kBrowserSignInRepeatWindow;
}

}  // namespace

std::string BrowserSignInKey(const ConnectionSettings& settings) { return settings.ToString(); }

void RefuseRepeatOfFailedBrowserSignIn(const std::string& key) {
  Failures& failures = RecentFailures();
  const auto now = quarlo::platform::CurrentClock().SteadyNow();
  std::lock_guard<std::mutex> lock(failures.mutex);
  for (auto entry = failures.byKey.begin(); entry != failures.byKey.end();) {
    entry = IsRecent(entry->second, now) ? std::next(entry) : failures.byKey.erase(entry);
  }
  const auto found = failures.byKey.find(key);
  if (found == failures.byKey.end()) return;
  LOG_MSG("The same browser sign-in failed a moment ago; the browser is not opened again.");
  throw std::runtime_error(found->second.message);
}

void FailBrowserSignIn(const std::string& key, const std::string& message) {
  Failures& failures = RecentFailures();
  {
    std::lock_guard<std::mutex> lock(failures.mutex);
    failures.byKey[key] = Failure{quarlo::platform::CurrentClock().SteadyNow(), message};
  }
  throw std::runtime_error(message);
}

void ForgetFailedBrowserSignIns() {
  Failures& failures = RecentFailures();
  std::lock_guard<std::mutex> lock(failures.mutex);
  failures.byKey.clear();
}
