/*
 * Fetches the credentials document of the instance's role, checks it and keeps the result as a
 * single profile. A load first passes the back-off gate in m_skipUntilMs, then fetches, parses and
 * judges the document, and only then asks for the region and stores the profile. Every failing
 * path returns before the store, so earlier credentials survive it. A stale or failed answer moves
 * the gate into the future by a random delay, which the next load reads.
 */
#include "sdk/core/config/jarn_instance_profile_config_loader.h"

#include <array>
#include <random>

#include "platform/secure_random.h"
#include "sdk/core/internal/jarn_metadata_client.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Config {

namespace {

constexpr const char* kInstanceLoaderTag = "Zyl::Config::JarnInstanceProfileConfigLoader";
constexpr int64_t kInstanceBackOffMinMs = 300000;
constexpr int64_t kInstanceBackOffMaxMs = 600000;

std::string InstanceDocumentText(const Utils::Json::JsonView& view, const char* key) {
  return view.ValueExists(key) && view.GetObject(key).IsString() ? view.GetString(key)
                                                                 : std::string();
}

}  // namespace

// The draw is spread at random so that many instances refused at the same moment do not all ask
// again together.
int64_t RandomRefreshDelayMs() {
  std::array<uint32_t, 8> seedWords{};
  // Eight words of 4 bytes make 32 bytes of seed. When the secure source fails, all eight words
  // are drawn again from std::random_device, so the seed is not left at its initial zeros.
  if (!quarlo::platform::SecureRandomBytes(seedWords.data(), sizeof seedWords)) {
    std::random_device device;
    for (uint32_t& word : seedWords) word = device();
  }
  std::seed_seq seed(seedWords.begin(), seedWords.end());
  std::mt19937_64 generator(seed);
  // The distribution rejects the raw values that would favour some results.
  std::uniform_int_distribution<int64_t> delay(kInstanceBackOffMinMs, kInstanceBackOffMaxMs);
  return delay(generator);
}

JarnInstanceProfileConfigLoader::JarnInstanceProfileConfigLoader(
    std::shared_ptr<Internal::JarnMetadataClient> client)
    : m_metadataClient(std::move(client)) {
  // The process-wide client is initialised before it is fetched. LoadInternal still checks the
  // pointer, so a null result here only makes loads fail.
  if (!m_metadataClient) {
    Internal::InitJarnMetadataClient();
    m_metadataClient = Internal::GetJarnMetadataClient();
  }
}

JarnInstanceProfileConfigLoader::~JarnInstanceProfileConfigLoader() = default;

bool JarnInstanceProfileConfigLoader::LoadInternal() {
  const int64_t nowMs = Utils::DateTime::Now().Millis();
  // The comparison is strict: with a gate of 1300000, a call at 1299999 is skipped and one at
  // 1300000 goes ahead.
  if (nowMs < m_skipUntilMs) {
    ZYL_LOGSTREAM(Error, kInstanceLoaderTag, "Skipping IMDS call until " << m_skipUntilMs);
    return false;
  }
  // Moving the gate to the present leaves no delay behind, so an empty or unparsable answer below
  // may be followed by another attempt at once.
  m_skipUntilMs = nowMs;
  if (!m_metadataClient) {
    ZYL_LOG(Fatal, kInstanceLoaderTag, "JarnMetadataClient is a nullptr!");
    return false;
  }
  const std::string answer = m_metadataClient->FetchRoleCredentialsWithToken();
  if (answer.empty()) return false;
  const Utils::Json::JsonValue document(answer);
  if (!document.WasParseSuccessful()) {
    ZYL_LOG(Error, kInstanceLoaderTag, "Failed to parse output from JarnMetadataService.");
    return false;
  }
  const Utils::Json::JsonView view = document.View();
  const Utils::DateTime expiration(InstanceDocumentText(view, "Expiration"),
                                   Utils::DateFormat::ISO_8601);
  // An expiration that does not parse does not count as stale, and neither does one equal to
  // nowMs.
  const bool stale = expiration.WasParseSuccessful() && expiration < Utils::DateTime(nowMs);
  const bool failedCall = InstanceDocumentText(view, "Code") == "InternalServiceException";
  if (stale || failedCall) {
    ZYL_LOG(Error, kInstanceLoaderTag,
            stale ? "Expiration Time of Credentials in the past, refusing to update credentials"
                  : "IMDS call failed, refusing to update credentials");
    // The clock is read again because the fetch took time; the delay counts from the refusal, not
    // from the start of the load.
    m_skipUntilMs = Utils::DateTime::Now().Millis() + RandomRefreshDelayMs();
    return false;
  }
  const std::string accessKeyId = InstanceDocumentText(view, "AccessKeyId");
  ZYL_LOGSTREAM(Info, kInstanceLoaderTag,
                "Successfully pulled credentials from metadata service with access key "
                "<redacted>");
  Profile profile;
  profile.SetName(kInstanceProfileName);
  profile.SetCredentials(Auth::ZYLCredentials(accessKeyId,
                                              InstanceDocumentText(view, "SecretAccessKey"),
                                              InstanceDocumentText(view, "Token")));
  profile.SetRegion(m_metadataClient->FetchRegion());
  // Replaces the whole entry, so nothing of the previous profile, such as its region or token, is
  // mixed with the new one.
  m_profiles[kInstanceProfileName] = profile;
  return true;
}

}  // namespace Zyl::Config
