/*
 * Obtains credentials over HTTP from a container endpoint and keeps them until they need renewal.
 * The constructor trims the token, has the settings tested, and creates a client only for an
 * accepted verdict, which can also carry the normalised URL and the resolved addresses.
 * GetZYLCredentials asks for a refresh when its condition holds and returns a copy under the
 * reader lock. Reload does the fetch, parses the JSON answer and overwrites the stored
 * credentials.
 */
#include "sdk/core/auth/general_http_credentials_provider.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/core/auth/container_host_resolution.h"
#include "sdk/core/http/curl/endpoint_url.h"
#include "sdk/core/internal/platform_endpoints.h"
#include "sdk/core/internal/tuvo_credentials_client.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Auth {

namespace {

constexpr const char* kContainerTag = "GeneralHTTPCredentialsProvider";
// Credentials count as expired this long before their real end: with 4000 ms left they are fetched
// again, with 6000 ms left they are kept.
constexpr int64_t kContainerExpiryGraceMs = 5000;
constexpr auto kResolutionWait = std::chrono::nanoseconds(1000000000);

// Shared with the resolver's callback, which may run after the test has stopped waiting.
struct ContainerResolution {
  std::mutex mutex;
  std::condition_variable resolved;
  // Becomes true only after a whole answer has passed, so a timeout or a resolver error reads as a
  // refusal.
  bool allowed = false;
  bool done = false;
  bool failed = false;
  std::vector<std::string> addresses;
};

// The length and digit checks come before std::stoi, which would throw on text without digits or
// on a number too large. "255" passes, "256" and "1a" do not.
bool IsDecimalOctet(const std::string& digits) {
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(digits) <= 255;
}

// Waits at most a second for the resolver; accepted only when every address it gave is allowed.
ContainerSettingsVerdict AcceptResolvedHost(const std::string& host) {
  // The callback captures the pointer by value and so keeps the state alive; a captured reference
  // would dangle once this function had returned after a timeout.
  auto state = std::make_shared<ContainerResolution>();
  const bool started = ResolveContainerHost(
      host, [state](const std::vector<std::string>& addresses, int errorCode) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (errorCode != 0) {
          state->failed = true;
          state->resolved.notify_all();
          return;
        }
        for (const std::string& address : addresses) {
          if (!IsAllowedContainerHost(address)) return;
        }
        // An empty list passes the loop above without a single test, so it has to be refused here.
        state->allowed = !addresses.empty();
        state->addresses = addresses;
        state->done = true;
        state->resolved.notify_all();
      });
  // The callback never runs in this case, and waiting for it would only use up the full second.
  if (!started) return false;
  // Locked only after the resolver was started: a resolver that calls back at once on this thread
  // takes the same mutex, and would deadlock if it were already held.
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  // The lock is held again on return, so the reads below are guarded.
  state->resolved.wait_for(lock, kResolutionWait, [&] { return state->done || state->failed; });
  ContainerSettingsVerdict verdict(state->allowed);
  // The addresses that passed the test travel with the verdict, and the constructor hands them to
  // the client.
  if (verdict.accepted) verdict.pinnedAddresses = state->addresses;
  return verdict;
}

}  // namespace

// Cuts line ends, blanks and tabs from the end only; "abc \r\n" becomes "abc", and text made up of
// these characters becomes empty. Leading blanks stay.
std::string TrimContainerToken(const std::string& token) {
  size_t end = token.size();
  while (end > 0 && (token[end - 1] == '\n' || token[end - 1] == '\r' || token[end - 1] == ' ' ||
                     token[end - 1] == '\t')) {
    --end;
  }
  return token.substr(0, end);
}

// The loop variable is unsigned because bytes from 0x80 up would be negative in a signed char and
// count as control characters. A tab inside the token is refused, a space is not.
bool HoldsControlCharacter(const std::string& token) {
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Compares text only and looks nothing up, so a name such as "localhost" gives false here and is
// left to the resolver step of the settings test.
bool IsAllowedContainerHost(const std::string& host) {
  using namespace Internal::PlatformEndpoints;
  if (host == kContainerCredentialsHost || host == kPodIdentityHostV4 ||
      host == kPodIdentityHostV6) {
    return true;
  }
  if (host.rfind("127.0.0.", 0) == 0 && host.size() >= 9 && host.size() <= 11) {
    if (IsDecimalOctet(host.substr(8))) return true;
    ZYL_LOGSTREAM(Warn, kContainerTag,
                  "Can't use General HTTP Provider: ZYL_CONTAINER_CREDENTIALS_FULL_URI ip address "
                  "is malformed: "
                      << host);
    return false;
  }
  return host == "::1" || host == "0:0:0:0:0:0:0:1" || host == "[::1]" ||
         host == "[0:0:0:0:0:0:0:1]";
}

// The token is tested first, then a relative URI if there is one, which decides alone and leaves
// the full URI unread. A full URI with https is accepted for any host; otherwise the host must be
// on the allowed list or resolve entirely to allowed addresses.
ContainerSettingsVerdict AcceptContainerCredentialsSettings(const std::string& relativeUri,
                                                            const std::string& fullUri,
                                                            const std::string& authToken) {
  if (HoldsControlCharacter(authToken)) {
    ZYL_LOGSTREAM(Warn, kContainerTag,
                  "Can't use General HTTP Provider: ZYL_CONTAINER_AUTHORIZATION_TOKEN env value "
                  "contains invalid characters (\\r\\n)");
    return false;
  }
  if (!relativeUri.empty()) {
    if (relativeUri[0] == '/') return true;
    ZYL_LOGSTREAM(Warn, kContainerTag,
                  "Can't use General HTTP Provider: ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI does not "
                  "begin with /");
    return false;
  }
  if (fullUri.empty()) return false;
  // Read as every endpoint is: a user part would otherwise be taken for the host and looked up.
  const Http::EndpointUrl endpoint = Http::ReadEndpointUrl(fullUri);
  if (!endpoint.usable || !endpoint.schemeWritten) {
    ZYL_LOGSTREAM(Warn, kContainerTag,
                  "Can't use General HTTP Provider: ZYL_CONTAINER_CREDENTIALS_FULL_URI is not a "
                  "URL the provider can read ("
                      << (endpoint.usable ? "it must begin with http:// or https://"
                                          : endpoint.refusal)
                      << ")");
    return false;
  }
  ContainerSettingsVerdict verdict(true);
  // The client later gets this text instead of the raw setting, so the URL it is given is the one
  // that was tested here.
  verdict.fullUri = endpoint.Text();
  if (endpoint.scheme == "https") return verdict;
  const std::string& host = endpoint.host;
  // A bracketed host is also tried without its brackets, to match entries listed bare: "[::1]" has
  // 5 characters and gives "::1". The size check keeps "[]" from being stripped to nothing.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (IsAllowedContainerHost(host) ||
      (bracketed && IsAllowedContainerHost(host.substr(1, host.size() - 2)))) {
    return verdict;
  }
  // The assignment below replaces the whole verdict, and the one from AcceptResolvedHost has no
  // URL, so the text is kept aside and put back.
  const std::string uri = verdict.fullUri;
  verdict = AcceptResolvedHost(host);
  verdict.fullUri = uri;
  if (verdict.accepted) return verdict;
  ZYL_LOGSTREAM(Warn, kContainerTag,
                "Can't use General HTTP Provider: ZYL_CONTAINER_CREDENTIALS_FULL_URI is not HTTPS "
                "and is not within loop back CIDR: "
                    << host);
  return false;
}

GeneralHTTPCredentialsProvider::GeneralHTTPCredentialsProvider(
    const std::string& relativeUri, const std::string& fullUri, const std::string& authToken,
    const std::string& authTokenFilePath, int32_t refreshRateMs,
    ContainerSettingsTest shouldCreateFunc)
    : GeneralHTTPCredentialsProvider(relativeUri, fullUri, authToken, authTokenFilePath,
                                     refreshRateMs, std::move(shouldCreateFunc),
                                     Internal::DefaultResourceClientConfiguration()) {}

GeneralHTTPCredentialsProvider::GeneralHTTPCredentialsProvider(
    const std::string& relativeUri, const std::string& fullUri, const std::string& authToken,
    const std::string& authTokenFilePath, int32_t refreshRateMs,
    ContainerSettingsTest shouldCreateFunc,
    const Client::ClientConfiguration& resourceConfiguration)
    : m_authTokenFilePath(authTokenFilePath), m_refreshRateMs(refreshRateMs) {
  // Trimmed before the test because the test refuses control characters: "abc\n" would otherwise
  // fail for its line end alone.
  const std::string token = TrimContainerToken(authToken);
  // Without a test function the settings are refused, not accepted. A refusal leaves m_client
  // unset, which Reload checks for.
  const ContainerSettingsVerdict verdict =
      shouldCreateFunc ? shouldCreateFunc(relativeUri, fullUri, token) : false;
  if (!verdict.accepted) return;
  ZYL_LOGSTREAM(Info, kContainerTag,
                "Creating GeneralHTTPCredentialsProvider with refresh rate " << refreshRateMs);
  if (!relativeUri.empty()) {
    m_client = std::make_shared<Internal::TuvoCredentialsClient>(
        relativeUri, Internal::PlatformEndpoints::kContainerCredentialsHost, token,
        std::vector<std::string>(), resourceConfiguration);
  } else if (!fullUri.empty()) {
    // A test supplied by the caller may return a bare true with no URL in its verdict; the setting
    // is then used as given.
    m_client = std::make_shared<Internal::TuvoCredentialsClient>(
        "", verdict.fullUri.empty() ? fullUri : verdict.fullUri, token, verdict.pinnedAddresses,
        resourceConfiguration);
  }
}

GeneralHTTPCredentialsProvider::~GeneralHTTPCredentialsProvider() = default;

ZYLCredentials GeneralHTTPCredentialsProvider::GetZYLCredentials() {
  ZYL_LOGSTREAM(Debug, kContainerTag, "Checking if latest credential pull has expired.");
  RefreshIfNeeded([this] {
    // Any one of three reasons is enough: no key held yet, the refresh interval has passed, or the
    // expiry is within the grace time.
    return m_credentials.HoldsNoKey() || IsTimeToRefresh(m_refreshRateMs) ||
           (m_credentials.GetExpiration() - Utils::DateTime::Now()) < kContainerExpiryGraceMs;
  });
  Utils::Threading::ReaderLockGuard reader(m_reloadLock);
  return m_credentials;
}

// Each early return comes before m_credentials is touched, so a failed fetch or parse leaves the
// previous credentials in place and does not reach the base class's Reload.
void GeneralHTTPCredentialsProvider::Reload() {
  ZYL_LOGSTREAM(Info, kContainerTag,
                "Credentials have expired or will expire, attempting to re-pull from Tuvo IAM "
                "Service.");
  if (!m_client) {
    ZYL_LOGSTREAM(Error, kContainerTag,
                  "Unable to retrieve credentials: Tuvo Credentials client is not initialized.");
    return;
  }
  // With a token file configured, its content replaces the token given at construction before
  // every fetch.
  if (!m_authTokenFilePath.empty()) m_client->SetAuthorizationToken(ReadAuthorizationTokenFile());
  const std::string answer = m_client->FetchContainerCredentials();
  if (answer.empty()) return;
  const Utils::Json::JsonValue document(answer);
  if (!document.WasParseSuccessful()) {
    ZYL_LOGSTREAM(Error, kContainerTag, "Failed to parse output from TuvoCredentialService.");
    return;
  }
  const Utils::Json::JsonView view = document.View();
  // A key that is absent or holds something other than a string gives empty text. The setters
  // below run regardless, so an answer without "Token" clears the earlier session token.
  auto text = [&view](const char* key) {
    return view.ValueExists(key) && view.GetObject(key).IsString() ? view.GetString(key)
                                                                   : std::string();
  };
  m_credentials.SetZYLAccessKeyId(text("AccessKeyId"));
  m_credentials.SetZYLSecretKey(text("SecretAccessKey"));
  m_credentials.SetSessionToken(text("Token"));
  ZYL_LOGSTREAM(Debug, kContainerTag,
                "Successfully pulled credentials from metadata service with access key "
                "<redacted>");
  // Missing or unreadable: an invalid time in the past, so the next call fetches again.
  m_credentials.SetExpiration(Utils::DateTime(text("Expiration"), Utils::DateFormat::ISO_8601));
  ZYLCredentialsProvider::Reload();
}

// Empty text stands for every failure: a file that cannot be opened, one with nothing but blanks,
// or one with control characters. The default chain relies on this to reject the provider.
std::string GeneralHTTPCredentialsProvider::ReadAuthorizationTokenFile() const {
  std::ifstream file(m_authTokenFilePath);
  if (!file.is_open() || file.fail()) {
    ZYL_LOGSTREAM(Error, kContainerTag,
                  "Unable to retrieve credentials: failed to open Auth Token file .");
    return "";
  }
  // Stream-buffer iterators take the file's bytes unchanged, blanks and line ends included. Only
  // the end is trimmed, so "ab\ncd\n" becomes "ab\ncd" and is refused below.
  const std::string token =
      TrimContainerToken(std::string(std::istreambuf_iterator<char>(file), {}));
  if (HoldsControlCharacter(token)) {
    ZYL_LOGSTREAM(Error, kContainerTag,
                  "Unable to retrieve credentials: file in ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE "
                  "contains invalid characters (\\r\\n)");
    return "";
  }
  return token;
}

}  // namespace Zyl::Auth
