/*
 * Makes random temporary credential sets, keeps them in a map by access key id so that Find can
 * give back the secret for an id, and writes them as JSON members. Mint fills a set before taking
 * the mutex and stores a copy under it; Find and Count read the same map under the same mutex.
 */
#include "minted_credentials.h"

#include <ctime>

#include "crypto.h"
#include "json_text.h"

namespace quarlo_local {

MintedCredentials CredentialMint::Mint(std::chrono::seconds lifetime,
                                       const std::string& issued_for) {
  MintedCredentials minted;
  minted.credentials.access_key_id = "QTEMP" + RandomHex(8);
  minted.credentials.secret_key = RandomHex(20);
  // Token text with the characters that must be encoded in a header or a form.
  minted.credentials.session_token = "QTOKEN/" + RandomHex(24) + "+=";
  minted.expiration = std::chrono::system_clock::now() + lifetime;
  minted.issued_for = issued_for;
  std::lock_guard<std::mutex> lock(mutex_);
  // Bounded: a long test run keeps the latest ones.
  if (minted_.size() > 10000) minted_.clear();
  minted_[minted.credentials.access_key_id] = minted;
  return minted;
}

// Gives a copy, which stays valid when the map is cleared later. The expiration is not looked at
// here, so a caller to whom it matters must compare it itself.
std::optional<MintedCredentials> CredentialMint::Find(const std::string& access_key_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = minted_.find(access_key_id);
  if (found == minted_.end()) return std::nullopt;
  return found->second;
}

std::size_t CredentialMint::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minted_.size();
}

std::string Iso8601(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // gmtime_r fills this function's own tm, so threads formatting at the same time share no buffer.
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

JsonWriter& WriteMintedKeyMembersCamelCase(JsonWriter& writer, const MintedCredentials& minted) {
  return writer.Key("accessKeyId")
      .String(minted.credentials.access_key_id)
      .Key("secretAccessKey")
      .String(minted.credentials.secret_key)
      .Key("sessionToken")
      .String(minted.credentials.session_token);
}

// The writer must already be inside an open object; it is returned so that the caller can chain
// further members before closing it.
JsonWriter& WriteMintedCredentialMembers(JsonWriter& writer, const MintedCredentials& minted) {
  return writer.Key("AccessKeyId")
      .String(minted.credentials.access_key_id)
      .Key("SecretAccessKey")
      .String(minted.credentials.secret_key)
      .Key("Token")
      .String(minted.credentials.session_token)
      .Key("Expiration")
      .String(Iso8601(minted.expiration));
}

}  // namespace quarlo_local
