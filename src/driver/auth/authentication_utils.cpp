/*
 * Provides the steps a browser sign-in is built from: random state and code verifier, the
 * challenge derived from that verifier, opening the URL, waiting for the local listener and
 * limiting a wait to the request's deadline. State characters come from a generator seeded by the
 * system's random source, while the verifier uses that source's bytes directly. Apart from the
 * wait limit, which returns its input when it cannot apply, failures surface as
 * std::runtime_error.
 */
#include "driver/auth/authentication_utils.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "driver/auth/http/web_server.h"
#include "driver/auth/sign_in_endpoint_rule.h"
#include "driver/zyl_logger.h"
#include "platform/secure_random.h"
#include "platform/url_opener.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/utils/base64/base64.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"

namespace {

constexpr char kStateAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int32_t kStateShortest = 9;
constexpr int32_t kStateLongest = 35;
constexpr char kBrowserLaunchFailure[] = "Couldn't open a URI or some error occurred.";
constexpr char kServerStartFailure[] = "Timeout reached. Server couldn't start listening.";
constexpr char kServerStartRefused[] = "Server couldn't start listening. ";
constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// 32 random bytes: the 43-character verifier that RFC 7636 recommends.
constexpr size_t kCodeVerifierBytes = 32;
constexpr std::chrono::seconds kServerStartLimit{10};
constexpr std::chrono::milliseconds kServerStartPoll{100};

// When the system source fails this throws, because continuing with the zero seed would make the
// results predictable.
uint32_t SystemRandomSeed() {
  uint32_t seed = 0;
  if (!quarlo::platform::SecureRandomBytes(&seed, sizeof(seed))) {
    throw std::runtime_error("The system's random source is not available.");
  }
  return seed;
}

// The URLs a sign-in may hand to the browser: absolute https, or http to this machine (a test
// service); anything else (file:, javascript:, a bare path the opener would run) is refused.
bool IsBrowsableUrl(const std::string& url) {
  // Control characters, NUL included, are refused first, so the C-string comparison below sees the
  // whole text. The unsigned type keeps bytes from 0x80 up from counting as negative and thus as
  // below 0x20.
  for (const unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  constexpr char kHttps[] = "https://";
  if (strncasecmp(url.c_str(), kHttps, sizeof(kHttps) - 1) == 0) {
    return url.size() > sizeof(kHttps) - 1 &&
           url.find_first_of("/?#", sizeof(kHttps) - 1) != sizeof(kHttps) - 1;
  }
  return IsHttpUrlToLoopbackHost(url);
}

// Padding is removed: 32 bytes encode to 44 characters with one '=' at the end, which leaves 43.
std::string Base64UrlUnpadded(const Zyl::Utils::ByteBuffer& bytes) {
  std::string text = Zyl::Utils::Base64::Base64(kBase64UrlAlphabet).Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace

int32_t GenerateRandomInteger(int32_t lower, int32_t upper) {
  LOG_MSG("Log enter.");
  std::mt19937 generator(SystemRandomSeed());
  // Both bounds are inclusive and lower must not exceed upper; upper = lower - 1 would give a span
  // of 0 and a division by zero below. The 64-bit arithmetic lets the full int32_t range give
  // 4294967296 without overflow.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(upper) - lower) + 1;
  if (span > UINT32_MAX) {
    return static_cast<int32_t>(static_cast<uint32_t>(lower) + static_cast<uint32_t>(generator()));
  }
  // Multiply and keep the high half; redraw the few low halves that would favour some values.
  const uint32_t range = static_cast<uint32_t>(span);
  // This is 2^32 modulo range. For the 36 state characters it is 4, so a product whose low half is
  // 0 to 3 is drawn again.
  const uint32_t threshold = static_cast<uint32_t>(-range) % range;
  uint64_t product = 0;
  do {
    product = static_cast<uint64_t>(generator()) * range;
  } while (static_cast<uint32_t>(product) < threshold);
  // The high half lies between 0 and range - 1: with range 36, a draw of 2147483649 gives a high
  // half of 18, hence lower + 18.
  return static_cast<int32_t>(static_cast<uint32_t>(lower) + static_cast<uint32_t>(product >> 32));
}

std::string BrowserWaitWithinDeadline(const std::string& seconds) {
  const std::optional<Zyl::Http::DeadlineClock::time_point> deadline =
      Zyl::Http::CurrentRequestDeadline();
  if (!deadline) return seconds;
  int64_t given = 0;
  const char* end = seconds.data() + seconds.size();
  const auto [stop, failure] = std::from_chars(seconds.data(), end, given);
  // Text that is not entirely a number, such as "60s", is returned unchanged.
  if (failure != std::errc() || stop != end) return seconds;
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(*deadline - Zyl::Http::DeadlineClock::now());
  // Remaining time is rounded up and counts as at least 1 second even past the deadline. A given
  // 120 with 44.2 seconds left becomes "45"; a given 0 stays "0".
  return std::to_string(std::min(given, std::max<int64_t>(left.count(), 1)));
}

std::string GenerateState() {
  LOG_MSG("Log enter.");
  const int32_t length = GenerateRandomInteger(kStateShortest, kStateLongest);
  std::string state;
  state.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    // sizeof counts the closing NUL, so 37 - 2 = 35 is the index of the last character, 'z'.
    state += kStateAlphabet[GenerateRandomInteger(0, sizeof(kStateAlphabet) - 2)];
  }
  return state;
}

void LaunchBrowser(const std::string& url) {
  LOG_MSG("Log enter.");
  // The test precedes the opener, so a refused URL never reaches it. Both failures throw the same
  // message, and the log tells them apart.
  if (!IsBrowsableUrl(url)) {
    LOG_ERROR("The URL is neither https nor http to this machine; it is not opened.");
    throw std::runtime_error(kBrowserLaunchFailure);
  }
  const int result = quarlo::platform::StartUrlOpener(url);
  LOG_MSG("Returned value:", result, "Error code:", result);
  if (result != 0) throw std::runtime_error(kBrowserLaunchFailure);
}

void WaitForServer(const WEBServer& server) {
  LOG_MSG("Log enter.");
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
  // A listener whose thread has ended without listening never will: no need to wait it out.
  while (!server.IsListening() && !server.HasEnded() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kServerStartPoll);
  }
  // Checked again after the loop, so a server that began listening during the last sleep still
  // counts as started.
  if (server.IsListening()) return;
  // The reason is requested only once the listener has ended. A listener still running at the
  // limit, or one that ended without a reason, gives the timeout message.
  const std::string reason = server.HasEnded() ? server.GetStartFailure() : std::string();
  throw std::runtime_error(reason.empty() ? kServerStartFailure : kServerStartRefused + reason);
}

std::string GenerateCodeVerifier() {
  LOG_MSG("Log enter.");
  Zyl::Utils::ByteBuffer bytes(kCodeVerifierBytes);
  if (!quarlo::platform::SecureRandomBytes(bytes.GetUnderlyingData(), bytes.GetLength())) {
    throw std::runtime_error("The system's random source is not available.");
  }
  return Base64UrlUnpadded(bytes);
}

std::string CodeChallengeOf(const std::string& verifier) {
  LOG_MSG("Log enter.");
  Zyl::Utils::Crypto::Sha256 sha256;
  // The digest covers the verifier's characters, not the 32 bytes behind them, as the S256 method
  // of RFC 7636 requires.
  const auto digest = sha256.Calculate(verifier);
  if (!digest.IsSuccess()) throw std::runtime_error("The code challenge could not be computed.");
  return Base64UrlUnpadded(digest.GetResult());
}
