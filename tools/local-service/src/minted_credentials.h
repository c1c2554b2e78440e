#pragma once
// Temporary credentials the service hands out (container credentials, the token service): each
// set is accepted by the signature check until it expires.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "signature.h"

namespace quarlo_local {

struct MintedCredentials {
  SigningCredentials credentials;
  std::chrono::system_clock::time_point expiration;
  std::string issued_for;  // what they were minted for, e.g. "container" or the role
};

class CredentialMint {
 public:
  MintedCredentials Mint(std::chrono::seconds lifetime, const std::string& issued_for);
  std::optional<MintedCredentials> Find(const std::string& access_key_id) const;
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MintedCredentials> minted_;
};

class JsonWriter;
// The document members of a minted set, in the container endpoint's form: "AccessKeyId",
// "SecretAccessKey", "Token" and "Expiration" (ISO 8601).
JsonWriter& WriteMintedCredentialMembers(JsonWriter& writer, const MintedCredentials& minted);
// The key members in the portal's and the device endpoint's form: "accessKeyId",
// "secretAccessKey" and "sessionToken" (each writes its own expiration).
JsonWriter& WriteMintedKeyMembersCamelCase(JsonWriter& writer, const MintedCredentials& minted);

// ISO 8601 in UTC with seconds: "2026-01-02T03:04:05Z".
std::string Iso8601(std::chrono::system_clock::time_point time);

}  // namespace quarlo_local
