#pragma once
// The data-protection service for secrets stored in DSN entries: AES-256-GCM under a random key
// kept in a file of its own, bound to the user (a key only the user can read) or to the machine (a
// key every local account can read, which only root writes).
//
//   user key:     $XDG_CONFIG_HOME/veltro-quarlo/ (default ~/.config/veltro-quarlo/)
//   machine key:  /etc/veltro-quarlo/
//   $QUARLO_SECRET_KEY_DIR names one folder for both instead (tests).
//
// Protected text: "~QDP1", the scope letter ('U' or 'M'), then the Base64 of nonce, ciphertext
// and tag. '~' lies outside the Base64 alphabet, so no Base64 or empty value reads as protected.
// The purpose (the setting's key) is authenticated with it: a value moved to another key, or to
// another scope's letter, does not unprotect.

#include <optional>
#include <string>
#include <string_view>

namespace quarlo::platform {

enum class SecretScope { kUser, kMachine };

inline constexpr const char* kSecretKeyFolderVariable = "QUARLO_SECRET_KEY_DIR";

// The protected text, creating the scope's key when it is missing (the machine key only as root,
// or in the folder the variable names). None when no key can be had or the cipher fails.
std::optional<std::string> ProtectSecret(SecretScope scope, std::string_view purpose,
                                         std::string_view secret);

// True when the text has the protected form's prefix (it may still fail to unprotect).
bool IsProtectedSecretText(std::string_view text);

// The secret, or none: not the protected form, no readable key of its scope, a key file that is
// a link, not a regular file or writable by others, or text that fails authentication.
std::optional<std::string> UnprotectSecret(std::string_view purpose, std::string_view text);

// A key of another use bound to the user: HMAC-SHA-256 of `label` under the user key (created when
// missing), 32 bytes. None when no user key can be had. Callers wipe it after use.
std::optional<std::string> DeriveUserSecretKey(std::string_view label);

// Where the key of a scope lives (whether or not it exists).
std::string SecretKeyFile(SecretScope scope);

}  // namespace quarlo::platform
