#include "driver/auth/browser_sign_in_failures.h"

#include <strings.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "driver/zyl_logger.h"
#include "platform/clock.h"
#include "platform/secure_random.h"
#include "platform/wiped_text.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/utils/hashing_utils.h"

namespace {

constexpr size_t kDigestKeyBytes = 32;

// Never shown in the output connection string, but no secret: who signs in, through which app.
// The key holds them as written, so another user or client is another sign-in at a glance.
constexpr const char* kIdentityKeys[] = {"UID", "client_id"};

bool IsIdentityKey(const std::string& name) {
  for (const char* identity : kIdentityKeys) {
    if (strcasecmp(name.c_str(), identity) == 0) return true;
  }
  return false;
}

thread_local uint64_t currentLoginTimeout = 0;

// Drawn on first use and kept for the process's life; never leaves it.
const Zyl::Utils::ByteBuffer& ProcessDigestKey() {
  static const Zyl::Utils::ByteBuffer* key = [] {
    std::array<unsigned char, kDigestKeyBytes> bytes{};
    if (!quarlo::platform::SecureRandomBytes(bytes.data(), bytes.size())) {
      throw std::runtime_error("The system's random source is not available.");
    }
    return new Zyl::Utils::ByteBuffer(bytes.data(), bytes.size());
  }();
  return *key;
}

std::string KeyedDigest(const std::string& value) {
  const Zyl::Utils::ByteBuffer text(reinterpret_cast<const unsigned char*>(value.data()),
                                    value.size());
  auto digest =
      Zyl::Utils::Crypto::CreateSha256HMACImplementation()->Calculate(text, ProcessDigestKey());
  if (!digest.IsSuccess())
    throw std::runtime_error("The sign-in's settings could not be digested.");
  return Zyl::Utils::HashingUtils::HexEncode(digest.GetResult());
}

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

std::string BrowserSignInKey(const ConnectionSettings& settings) {
  SettingsMap copy = settings.GetAll();
  // Length-prefixed, so no value can pass for another setting.
  std::string key = "login timeout " + std::to_string(currentLoginTimeout) + "\n";
  for (const auto& [name, value] : copy) {
    if (value.empty()) continue;
    const bool secret = IsSecretSettingKey(name) && !IsIdentityKey(name);
    const std::string kept = secret ? "digest " + KeyedDigest(value) : value;
    key += std::to_string(name.size()) + ":" + name + std::to_string(kept.size()) + ":" + kept;
  }
  quarlo::platform::WipeValues(copy);
  return key;
}

ScopedSignInLoginTimeout::ScopedSignInLoginTimeout(uint64_t seconds)
    : previous_(currentLoginTimeout) {
  currentLoginTimeout = seconds;
}

ScopedSignInLoginTimeout::~ScopedSignInLoginTimeout() { currentLoginTimeout = previous_; }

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
