/*
 * Encrypts short secrets into printable text with AES-GCM and turns such text back, using a random
 * key kept in a file per scope (user or machine). Protecting reads the scope's key file, creating
 * it on first use, then seals the secret under a fresh nonce and encodes the result. Unprotecting
 * picks the scope from a letter in the text and only reads the key, so it fails where no usable
 * key file exists. The user key also serves as the root from which labelled keys are derived.
 * Failures come back as an empty optional, without a cause.
 */
#include "platform/secret_protector.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/crypto/openssl_cipher.h"
#include "platform/home_directory.h"
#include "platform/machine_folder.h"
#include "platform/owner_only_file.h"
#include "platform/secure_random.h"

namespace quarlo::platform {
namespace {

// Stored form: this prefix, one scope letter, then the base64 of nonce, ciphertext and tag. A
// 5-byte secret gives 12 + 5 + 16 = 33 bytes, hence 44 base64 characters and 50 characters in
// total.
constexpr std::string_view kProtectedPrefix = "~QDP1";
// Also the exact size a key file must have, and the SHA-256 output length that DeriveUserSecretKey
// relies on.
constexpr size_t kSecretKeyLength = 32;
constexpr size_t kSecretNonceLength = 12;
constexpr size_t kSecretTagLength = 16;
constexpr const char* kSecretKeyFolderName = "veltro-quarlo";

// Wiped when released: key bytes and plaintexts.
struct WipedSecretBytes {
  // The destructor wipes only the buffer held at that moment, so size the vector before filling
  // it: growth would leave the old buffer behind unwiped.
  std::vector<uint8_t> bytes;
  explicit WipedSecretBytes(size_t length = 0) : bytes(length) {}
  ~WipedSecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  WipedSecretBytes(const WipedSecretBytes&) = delete;
  WipedSecretBytes& operator=(const WipedSecretBytes&) = delete;
};

struct SecretAesKeyCloser {
  void operator()(AesKey* key) const { AesKeyDestroy(key); }
};

// The letter is written into stored texts and authenticated with them, so changing it makes
// existing texts unreadable.
char SecretScopeLetter(SecretScope scope) { return scope == SecretScope::kUser ? 'U' : 'M'; }

// Unset and empty both mean no test folder. When one is set, both scopes use it, and their keys
// differ by file name only.
std::string SecretKeyTestFolder() {
  const char* folder = std::getenv(kSecretKeyFolderVariable);
  return folder != nullptr ? std::string(folder) : std::string();
}

std::string SecretUserConfigBase() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Relative values are to be ignored, as the base directory rules say.
  if (config != nullptr && config[0] == '/') return config;
  const std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  // A home of "/" yields "/.config", not "//.config". An unknown home yields an empty base, which
  // SecretKeyFolder and SecretKeyFile pass on as empty paths.
  return (home == "/" ? std::string() : home) + "/.config";
}

std::string SecretKeyFolder(SecretScope scope) {
  const std::string test_folder = SecretKeyTestFolder();
  if (!test_folder.empty()) return test_folder;
  if (scope == SecretScope::kMachine) return std::string("/etc/") + kSecretKeyFolderName;
  const std::string base = SecretUserConfigBase();
  return base.empty() ? std::string() : base + "/" + kSecretKeyFolderName;
}

// The machine key may only be made by root, except in a test folder.
bool MayCreateSecretKey(SecretScope scope) {
  return scope == SecretScope::kUser || geteuid() == 0 || !SecretKeyTestFolder().empty();
}

// The user key must belong to the effective user with no group or other bits: 0600 passes, 0640
// does not. The machine key may be readable by others but not writable: 0644 passes, 0664 does
// not.
bool SecretKeyFileTrusted(SecretScope scope, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) != kSecretKeyLength) return false;
  if (scope == SecretScope::kUser) {
    return info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  }
  const bool owner_ok =
      info.st_uid == 0 || (!SecretKeyTestFolder().empty() && info.st_uid == geteuid());
  return owner_ok && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReadSecretKey(SecretScope scope, WipedSecretBytes& key) {
  UniqueFile file = OpenFileNoFollow(SecretKeyFile(scope));
  if (!file) return false;
  struct stat info {};
  // The checks run on the open descriptor, so they describe the same file that is then read, even
  // if the path is replaced meanwhile.
  if (fstat(fileno(file.get()), &info) != 0 || !SecretKeyFileTrusted(scope, info)) return false;
  key.bytes.assign(kSecretKeyLength, 0);
  return std::fread(key.bytes.data(), 1, kSecretKeyLength, file.get()) == kSecretKeyLength;
}

bool EnsureSecretKeyFolder(SecretScope scope) {
  const std::string folder = SecretKeyFolder(scope);
  if (folder.empty()) return false;
  if (scope == SecretScope::kUser && SecretKeyTestFolder().empty()) {
    const std::string base = SecretUserConfigBase();
    // The base comes first because the key folder lies inside it.
    if (!EnsureOwnerOnlyDirectory(base)) return false;
    return EnsureOwnerOnlyDirectory(folder);
  }
  if (scope == SecretScope::kMachine && SecretKeyTestFolder().empty()) {
    // Every local account reads the machine key, so its folder must be open to them.
    return EnsureMachineFolder(folder);
  }
  struct stat info {};
  // A test folder is not created here and must already exist; lstat does not follow links, so a
  // link to a directory is refused.
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadOrCreateSecretKey(SecretScope scope, WipedSecretBytes& key) {
  // Reading comes before the permission check, so a process that is not root can use an existing
  // machine key though it may not make one.
  if (ReadSecretKey(scope, key)) return true;
  if (!MayCreateSecretKey(scope) || !EnsureSecretKeyFolder(scope)) return false;
  WipedSecretBytes fresh(kSecretKeyLength);
  if (!SecureRandomBytes(fresh.bytes.data(), kSecretKeyLength)) return false;
  std::string contents(reinterpret_cast<const char*>(fresh.bytes.data()), kSecretKeyLength);
  // These modes must stay within what SecretKeyFileTrusted accepts, or the read below would refuse
  // the new file.
  const unsigned mode = scope == SecretScope::kUser ? 0600u : 0644u;
  const CreateOnceResult created = CreateFileOnce(SecretKeyFile(scope), contents, mode);
  // This string is a second copy of the key outside WipedSecretBytes, so it is wiped by hand
  // before either outcome returns.
  OPENSSL_cleanse(contents.data(), contents.size());
  // Whoever won a race to create it, the key is the one in the file.
  return created != CreateOnceResult::kFailed && ReadSecretKey(scope, key);
}

std::string EncodeSecretBase64(const std::vector<uint8_t>& bytes) {
  // The extra byte holds the terminator EVP_EncodeBlock writes; the resize drops it. For 28 bytes
  // the buffer is 4 * 10 + 1 = 41 and the text 40 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return text;
}

// Only the canonical text of some bytes is accepted: it must encode back to itself.
std::optional<std::vector<uint8_t>> DecodeSecretBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: 40
  // characters ending in "==" decode to 30, leaving 28.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<size_t>(written) - padding);
  if (EncodeSecretBase64(bytes) != text) return std::nullopt;
  return bytes;
}

// Binds a text to its scope and purpose: user scope with "Db.Password" gives "U:db.password", and
// decrypting under another purpose fails. Only ASCII letters are folded. Both directions must
// build the same bytes, so a change here invalidates stored texts.
std::string SecretAssociatedData(char scope_letter, std::string_view purpose) {
  // Setting keys compare ignoring case, so the stored entry's spelling must not matter.
  std::string aad(1, scope_letter);
  aad += ':';
  for (const char c : purpose) aad += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return aad;
}

std::unique_ptr<AesKey, SecretAesKeyCloser> SecretGcmKey(const WipedSecretBytes& key,
                                                         const uint8_t* nonce,
                                                         const std::string& aad) {
  AesKey* raw = nullptr;
  if (AesKeyImport(AesMode::kGcm, key.bytes.data(), key.bytes.size(), &raw) != 0) return nullptr;
  // Owned from here on, so a failure to set the nonce or associated data still destroys the key.
  std::unique_ptr<AesKey, SecretAesKeyCloser> aes(raw);
  if (AesKeySetIv(raw, nonce, kSecretNonceLength) != 0 ||
      AesKeySetAad(raw, reinterpret_cast<const uint8_t*>(aad.data()), aad.size()) != 0) {
    return nullptr;
  }
  return aes;
}

}  // namespace

std::string SecretKeyFile(SecretScope scope) {
  const std::string folder = SecretKeyFolder(scope);
  if (folder.empty()) return std::string();
  return folder +
         (scope == SecretScope::kUser ? "/dsn-protection-user.key" : "/dsn-protection-machine.key");
}

std::optional<std::string> ProtectSecret(SecretScope scope, std::string_view purpose,
                                         std::string_view secret) {
  WipedSecretBytes key;
  if (!ReadOrCreateSecretKey(scope, key)) return std::nullopt;
  std::vector<uint8_t> blob(kSecretNonceLength + secret.size() + kSecretTagLength);
  // The nonce is drawn anew for every call because the same key seals many secrets, and GCM breaks
  // down when a nonce repeats under one key.
  if (!SecureRandomBytes(blob.data(), kSecretNonceLength)) return std::nullopt;
  const char letter = SecretScopeLetter(scope);
  auto aes = SecretGcmKey(key, blob.data(), SecretAssociatedData(letter, purpose));
  if (!aes) return std::nullopt;
  size_t written = 0;
  // Ciphertext goes right after the nonce and the tag after that. The tag is fetched last, since
  // it covers the whole ciphertext.
  if (AesKeyTransform(aes.get(), true, reinterpret_cast<const uint8_t*>(secret.data()),
                      secret.size(), blob.data() + kSecretNonceLength, &written, true) != 0 ||
      written != secret.size() ||
      AesKeyGetTag(aes.get(), blob.data() + kSecretNonceLength + secret.size(), kSecretTagLength) !=
          0) {
    return std::nullopt;
  }
  std::string text(kProtectedPrefix);
  text += letter;
  text += EncodeSecretBase64(blob);
  return text;
}

// HMAC-SHA256 of the label, keyed with the user key: the same label gives the same 32 bytes while
// the key file stays unchanged. The key file is created if absent.
std::optional<std::string> DeriveUserSecretKey(std::string_view label) {
  WipedSecretBytes key;
  if (!ReadOrCreateSecretKey(SecretScope::kUser, key)) return std::nullopt;
  std::string derived(kSecretKeyLength, '\0');
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
           reinterpret_cast<const unsigned char*>(label.data()), label.size(),
           reinterpret_cast<unsigned char*>(derived.data()), &length) == nullptr ||
      length != kSecretKeyLength) {
    OPENSSL_cleanse(derived.data(), derived.size());
    return std::nullopt;
  }
  return derived;
}

// Looks at the prefix only and requires one more character, which makes reading the scope letter
// in UnprotectSecret in range. "~QDP1x" passes here but is refused there.
bool IsProtectedSecretText(std::string_view text) {
  return text.size() > kProtectedPrefix.size() &&
         text.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::optional<std::string> UnprotectSecret(std::string_view purpose, std::string_view text) {
  if (!IsProtectedSecretText(text)) return std::nullopt;
  const char letter = text[kProtectedPrefix.size()];
  if (letter != 'U' && letter != 'M') return std::nullopt;
  const SecretScope scope = letter == 'U' ? SecretScope::kUser : SecretScope::kMachine;
  const auto blob = DecodeSecretBase64(text.substr(kProtectedPrefix.size() + 1));
  // 28 bytes is the blob of an empty secret; anything shorter would make the length subtraction
  // below wrap around.
  if (!blob || blob->size() < kSecretNonceLength + kSecretTagLength) return std::nullopt;
  WipedSecretBytes key;
  // No key is created here: a fresh one could not open a text sealed under another.
  if (!ReadSecretKey(scope, key)) return std::nullopt;
  auto aes = SecretGcmKey(key, blob->data(), SecretAssociatedData(letter, purpose));
  const size_t length = blob->size() - kSecretNonceLength - kSecretTagLength;
  if (!aes ||
      AesKeySetTag(aes.get(), blob->data() + kSecretNonceLength + length, kSecretTagLength) != 0) {
    return std::nullopt;
  }
  WipedSecretBytes plain(length + 1);  // never empty, so the cipher always has somewhere to write
  size_t written = 0;
  if (AesKeyTransform(aes.get(), false, blob->data() + kSecretNonceLength, length,
                      plain.bytes.data(), &written, true) != 0 ||
      written != length) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(plain.bytes.data()), length);
}

}  // namespace quarlo::platform
