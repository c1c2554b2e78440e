/*
 * Keeps signed-in credentials in an encrypted file set so that later connections can skip the
 * sign-in. CacheKeyHmac turns a settings hash into the number in the file names and, from its
 * padded form, into the AES key. WithCredentialsFileCache holds the three locks while the set is
 * decrypted, parsed and checked for remaining life. Text that fails one of these steps counts as a
 * miss, which runs the sign-in callback and rewrites the set. A missing user key or profile
 * directory is no miss: it throws.
 */
#include "driver/auth/credentials_file_cache.h"

#include <openssl/crypto.h>

#include <array>
#include <memory>
#include <optional>
#include <sstream>

#include "driver/auth/file_lock/win_file_lock.h"
#include "driver/auth/saml_credentials_provider.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"
#include "platform/profile_directory.h"
#include "platform/secret_protector.h"
#include "sdk/core/utils/crypto/crypto_stream.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

constexpr uint64_t kCacheFnvOffsetBasis = 14695981039346656037ULL;
constexpr uint64_t kCacheFnvPrime = 1099511628211ULL;
constexpr uint64_t kCacheGoldenRatio = 0x9e3779b9ULL;
constexpr size_t kCacheKeyMaterialLength = 64;
constexpr size_t kCacheStreamBuffer = 1024;
constexpr int64_t kCacheMinimumLifetimeMs = 119999;
// Whole seconds with a literal Z: an expiration of 12:00:00.900 is stored as 12:00:00, so the time
// read back can be up to 999 ms early but not late.
constexpr char kCacheExpirationPattern[] = "%Y-%m-%dT%H:%M:%SZ";
// Same order as the values array in CredentialsToJson, which pairs the two by index.
constexpr std::array<const char*, 4> kCacheTextKeys = {"AccessKeyId", "SecretAccessKey",
                                                        "SessionToken", "Expiration"};

uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = kCacheFnvOffsetBasis;
  for (const char c : text) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, flipping
    // the upper 56 bits and giving another hash for the same text.
    hash ^= static_cast<unsigned char>(c);
    hash *= kCacheFnvPrime;
  }
  return hash;
}

Zyl::Utils::CryptoBuffer BufferOf(const std::string& bytes) {
  return Zyl::Utils::CryptoBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
}

// HMAC-SHA-256 of `text` under the cache key.
Zyl::Utils::CryptoBuffer CacheKeyHmac(const std::string& text) {
  std::optional<std::string> cacheKey = quarlo::platform::DeriveUserSecretKey(kCredentialsCacheKeyLabel);
  if (!cacheKey) THROW_SQL_EXCEPTION("Couldn't get the user's key of the credentials cache.", "HY000");
  const Zyl::Utils::CryptoBuffer secret = BufferOf(*cacheKey);
  // Wiped once BufferOf has read it, since freeing a string leaves its bytes in memory.
  OPENSSL_cleanse(cacheKey->data(), cacheKey->size());
  Zyl::Utils::Crypto::Sha256HMAC hmac;
  const auto result = hmac.Calculate(BufferOf(text), secret);
  // CacheFileNumber indexes the first 8 bytes without a check, and an AES-256 key needs all 32.
  if (!result.IsSuccess() || result.GetResult().GetLength() != 32) {
    THROW_SQL_EXCEPTION("Couldn't derive the key of the credentials cache.", "HY000");
  }
  return Zyl::Utils::CryptoBuffer(result.GetResult());
}

}  // namespace

uint64_t HashSettingValues(const std::vector<std::string>& keys,
                           const ConnectionSettings& settings) {
  uint64_t h = 0;
  for (const std::string& key : keys) {
    // The shifts of the running value make the result depend on the order of the keys, so
    // reordering the list renames the files and changes their key. Sums wrap modulo 2^64. A single
    // empty value gives the offset basis plus the golden ratio, 14695981042001091806; an empty
    // list gives 0.
    h ^= Fnv1a64(settings.GetValue(key)) + kCacheGoldenRatio + (h << 6) + (h >> 2);
  }
  return h;
}

std::string PadKeyMaterial(std::string text) {
  // Reads from the text while it grows, so the copy repeats by itself: 20 digits become three full
  // copies and the first 4 digits again.
  for (size_t i = 0; text.size() < kCacheKeyMaterialLength; ++i) text += text[i];
  return text;
}

Zyl::Utils::CryptoBuffer CacheEncryptionKey(const std::string& keyMaterial) {
  return CacheKeyHmac(keyMaterial);
}

// Hashes the bare decimal number, at most 20 digits, while the key material is padded to 64
// characters. The two inputs must stay different: with equal ones the file name would show the
// first 8 bytes of the AES key.
uint64_t CacheFileNumber(uint64_t hash) {
  const Zyl::Utils::CryptoBuffer mac = CacheKeyHmac(std::to_string(hash));
  uint64_t number = 0;
  // Big-endian: the bytes 0 0 0 0 0 0 1 2 give 258. Another byte order would look for existing
  // sets under other names.
  for (size_t i = 0; i < 8; ++i) number = (number << 8) | mac[i];
  return number;
}

std::string CacheFileBasePath(uint64_t hash, const std::string& suffix) {
  const std::optional<std::string> path =
      quarlo::platform::ProfileFilePath(std::to_string(CacheFileNumber(hash)) + suffix);
  if (!path) THROW_SQL_EXCEPTION("Couldn't find the user's profile directory.", "HY000");
  return *path;
}

CacheCipherParameters::CacheCipherParameters(const std::string& keyMaterial,
                                             const std::string& iv, const std::string& tag,
                                             std::string data)
    : key(CacheEncryptionKey(keyMaterial)),
      iv(BufferOf(iv)),
      tag(BufferOf(tag)),
      data(std::move(data)) {}

// For EncryptString, which has already derived the key and need not run the HMAC again.
CacheCipherParameters::CacheCipherParameters(Zyl::Utils::CryptoBuffer key,
                                             Zyl::Utils::CryptoBuffer iv,
                                             Zyl::Utils::CryptoBuffer tag, std::string data)
    : key(std::move(key)), iv(std::move(iv)), tag(std::move(tag)), data(std::move(data)) {}

CacheCipherParameters EncryptString(const std::string& plainText, const std::string& keyMaterial) {
  LOG_MSG("Log enter.");
  Zyl::Utils::CryptoBuffer key = CacheEncryptionKey(keyMaterial);
  const auto cipher = Zyl::Utils::Crypto::CreateAES_GCMImplementation(key);
  std::ostringstream sink;
  {
    Zyl::Utils::Crypto::SymmetricCryptoStream stream(
        sink, Zyl::Utils::Crypto::CipherMode::Encrypt, *cipher, kCacheStreamBuffer);
    stream << plainText;
    // GCM has its tag only after the last block, so GetTag and the sink are read after this.
    stream.Finalize();
  }
  if (!cipher || !*cipher) THROW_SQL_EXCEPTION("Couldn't encrypt the credentials cache.", "HY000");
  return CacheCipherParameters(std::move(key), cipher->GetIV(), cipher->GetTag(), sink.str());
}

std::string DecryptString(const CacheCipherParameters& parameters) {
  LOG_MSG("Log enter.");
  const auto cipher = Zyl::Utils::Crypto::CreateAES_GCMImplementation(
      parameters.key, parameters.iv, parameters.tag, Zyl::Utils::CryptoBuffer());
  if (!cipher || !*cipher) return std::string();
  std::ostringstream sink;
  bool authenticated = false;
  {
    Zyl::Utils::Crypto::SymmetricCryptoStream stream(
        sink, Zyl::Utils::Crypto::CipherMode::Decrypt, *cipher, kCacheStreamBuffer);
    stream << parameters.data;
    stream.Finalize();
    // Read after Finalize, because the tag can be checked only when all the cipher text has gone
    // through, and kept in a variable that outlives the stream.
    authenticated = stream.IsAuthenticated();
  }
  // Bytes that the tag did not vouch for are never used.
  return authenticated ? sink.str() : std::string();
}

std::string CacheJsonString(const std::string& value) {
  Zyl::Utils::Json::JsonValue json;
  return json.AsString(value).View().WriteCompact(false);
}

std::string CredentialsToJson(const Zyl::Auth::ZYLCredentials& credentials) {
  const std::array<std::string, 4> values = {
      credentials.GetZYLAccessKeyId(), credentials.GetZYLSecretKey(),
      credentials.GetSessionToken(), credentials.GetExpiration().ToGmtString(kCacheExpirationPattern)};
  std::string text = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    text += std::string("\n\t\"") + kCacheTextKeys[i] + "\" : " + CacheJsonString(values[i]) + ",";
  }
  // Drops the comma after the last pair, which JSON does not allow.
  text.pop_back();
  text += "\n}";
  return text;
}

// Members are initialised in the order the class declares them, so that declaration order is the
// lock order. If a later lock throws, those already taken are destroyed again. Each lock gets the
// full timeout, not a share of it.
LockedCacheFiles::LockedCacheFiles(const std::string& base, int32_t timeout)
    : cache(std::make_unique<WindowsFileLock>(base + ".cache", timeout)),
      iv(std::make_unique<WindowsFileLock>(base + ".iv", timeout)),
      tag(std::make_unique<WindowsFileLock>(base + ".tag", timeout)) {}

// Members go in reverse: .tag, .iv, .cache.
LockedCacheFiles::~LockedCacheFiles() = default;

std::string LockedCacheFiles::Decrypt(const std::string& keyMaterial) {
  const std::string cipherText = cache->GetFileContent();
  const std::string ivBytes = iv->GetFileContent();
  const std::string tagBytes = tag->GetFileContent();
  return DecryptString(CacheCipherParameters(keyMaterial, ivBytes, tagBytes, cipherText));
}

void LockedCacheFiles::Write(const CacheCipherParameters& written) {
  // If the process stops between these writes, the new nonce or tag stands beside old cipher text;
  // the tag then fails to verify and the next reader signs in again. The explicit lengths keep
  // zero bytes inside the binary values.
  iv->SetFileContent(std::string(reinterpret_cast<const char*>(written.iv.GetUnderlyingData()),
                                 written.iv.GetLength()));
  tag->SetFileContent(std::string(reinterpret_cast<const char*>(written.tag.GetUnderlyingData()),
                                  written.tag.GetLength()));
  cache->SetFileContent(written.data);
}

CachedCredentialsResult ExtractCredentialsFromFile(const std::string& text) {
  LOG_MSG("Log enter.");
  const Zyl::Utils::Json::JsonValue json(text);
  if (!json.WasParseSuccessful()) {
    LOG_ERROR("Couldn't parse the JSON file.");
    return {};
  }
  const Zyl::Utils::Json::JsonView view = json.View();
  for (const char* key : kCacheTextKeys) {
    if (!view.ValueExists(key)) {
      LOG_ERROR("The expected key doesn't exist:", key);
      return {};
    }
  }
  const std::string expirationText = view.GetString("Expiration");
  const Zyl::Utils::DateTime expiration(expirationText, Zyl::Utils::DateFormat::ISO_8601);
  if (!expiration.WasParseSuccessful()) {
    LOG_ERROR("Couldn't parse expiration:", expirationText);
    return {};
  }
  // With 119999 ms left the set is a miss, with 120000 ms it is used; a time already past gives a
  // negative difference and is a miss too.
  if (expiration - Zyl::Utils::DateTime::Now() <= kCacheMinimumLifetimeMs) {
    LOG_ERROR("Credentials expired:", expirationText);
    return {};
  }
  CachedCredentialsResult result;
  result.found = true;
  result.credentials =
      Zyl::Auth::ZYLCredentials(view.GetString("AccessKeyId"), view.GetString("SecretAccessKey"),
                                view.GetString("SessionToken"), expiration);
  return result;
}

Zyl::Auth::ZYLCredentials WithCredentialsFileCache(
    const std::string& basePath, const std::string& keyMaterial, int32_t timeout,
    const std::function<Zyl::Auth::ZYLCredentials()>& signIn) {
  LOG_MSG("Log enter.");
  LockedCacheFiles files(basePath, timeout);
  const CachedCredentialsResult cached = ExtractCredentialsFromFile(files.Decrypt(keyMaterial));
  if (cached.found) return cached.credentials;

  // Runs with the locks still held, so another process wanting the same set waits and can then
  // read this result instead of signing in as well.
  Zyl::Auth::ZYLCredentials fresh = signIn();
  // An exception from here reaches the caller in place of the fresh credentials. Their remaining
  // life is not checked, so short-lived ones are returned now and missed at the next read.
  files.Write(EncryptString(CredentialsToJson(fresh), keyMaterial));
  return fresh;
}

Zyl::Auth::ZYLCredentials SamlCredentialsProvider::GetZYLCredentialsWithFileCache() {
  LOG_MSG("Log enter.");
  const std::string keyMaterial = PadKeyMaterial(std::to_string(GeneratePluginHashCode(settings)));
  // The assertion is fetched inside the callback, so a hit starts no SAML sign-in.
  return WithCredentialsFileCache(GetCredentialsCacheFileName(), keyMaterial,
                                  settings.GetAsInteger("timeout"),
                                  [this] { return GetZYLCredentialsWithSaml(GetSamlAssertion()); });
}
