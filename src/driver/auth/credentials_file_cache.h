#pragma once
// The encrypted credentials cache files that several sign-in kinds share: three files beside each
// other (".cache" the cipher text, ".iv" the 12-byte nonce, ".tag" the 16-byte GCM tag) in the
// user's profile directory, read and rewritten under their three file locks.
//
// The key: a cache key is derived from the user key of the secret protector; the AES key is
// HMAC-SHA-256(cache key, the padded decimal settings hash) and the number that names the files is
// the first 8 bytes, big-endian, of HMAC-SHA-256(cache key, the decimal settings hash). Neither is
// a function of the settings alone, so a listing of the files gives no key and no hint of a
// password.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/utils/crypto_buffer.h"

class ConnectionSettings;
class WindowsFileLock;

// FNV-1a 64 of each value, folded in with the golden-ratio combining step, in the keys' order.
uint64_t HashSettingValues(const std::vector<std::string>& keys, const ConnectionSettings& settings);
// The text repeated from its start until it holds 64 characters; longer texts unchanged.
std::string PadKeyMaterial(std::string text);

// The AES-256 key of a cache for its key material. SqlException HY000 without a user key.
Zyl::Utils::CryptoBuffer CacheEncryptionKey(const std::string& keyMaterial);
// The number that names the files of the cache whose settings hash is `hash`.
uint64_t CacheFileNumber(uint64_t hash);
// The profile directory, "/", CacheFileNumber(hash) in decimal and the kind's suffix. SqlException
// HY000 "Couldn't find the user's profile directory." when there is none.
std::string CacheFileBasePath(uint64_t hash, const std::string& suffix);

struct CacheCipherParameters {
  // The key is derived from the key material; the other three are taken byte for byte.
  CacheCipherParameters(const std::string& keyMaterial, const std::string& iv,
                        const std::string& tag, std::string data);
  CacheCipherParameters(Zyl::Utils::CryptoBuffer key, Zyl::Utils::CryptoBuffer iv,
                        Zyl::Utils::CryptoBuffer tag, std::string data);

  Zyl::Utils::CryptoBuffer key;
  Zyl::Utils::CryptoBuffer iv;
  Zyl::Utils::CryptoBuffer tag;
  std::string data;
};

// A fresh nonce every call; no additional data.
CacheCipherParameters EncryptString(const std::string& plainText, const std::string& keyMaterial);
// "" when the tag does not verify or the cipher fails: the caller treats it as a miss.
std::string DecryptString(const CacheCipherParameters& parameters);

// The six-line text: "{", four "\t\"Key\" : \"value\"" lines, "}".
std::string CredentialsToJson(const Zyl::Auth::ZYLCredentials& credentials);

// `value` as a JSON string, quotes included, escaped by the JSON library: the cache files keep
// their line layout while a quote, backslash or control character in a value still reads back.
std::string CacheJsonString(const std::string& value);

// The three files of a set, locked in the order .cache, .iv, .tag (the order every user of a set
// keeps, so two never deadlock) and released in reverse; read once, then maybe rewritten.
class LockedCacheFiles {
 public:
  LockedCacheFiles(const std::string& base, int32_t timeout);
  ~LockedCacheFiles();
  // The decrypted text of the set; "" when it does not decrypt.
  std::string Decrypt(const std::string& keyMaterial);
  // Writes .iv, .tag and then .cache.
  void Write(const CacheCipherParameters& written);

 private:
  std::unique_ptr<WindowsFileLock> cache;
  std::unique_ptr<WindowsFileLock> iv;
  std::unique_ptr<WindowsFileLock> tag;
};

struct CachedCredentialsResult {
  bool found = false;
  Zyl::Auth::ZYLCredentials credentials;
};
// Found only with all four keys, a readable expiration and more than 119999 ms left.
CachedCredentialsResult ExtractCredentialsFromFile(const std::string& text);

// The credentials of the file set at `basePath` (".cache", ".iv", ".tag" appended): those found
// there with more than 120 s left, else what `signIn` returns, encrypted and written back. All of
// it under the three file locks, taken in that order by every user of a set (so two never
// deadlock) with `timeout` as their wait; a sign-in that throws leaves the files as they were.
Zyl::Auth::ZYLCredentials WithCredentialsFileCache(
    const std::string& basePath, const std::string& keyMaterial, int32_t timeout,
    const std::function<Zyl::Auth::ZYLCredentials()>& signIn);

// Names the cache key among the keys derived from the user key; changing it orphans every cache.
inline constexpr char kCredentialsCacheKeyLabel[] = "quarlo-odbc credentials cache key 1";

// The suffixes of the file sets.
inline constexpr char kOktaCacheSuffix[] = "_odbc_okta";
inline constexpr char kAzureCacheSuffix[] = "_odbc_azure";
inline constexpr char kOidcCacheSuffix[] = "_odbc_oidc";
