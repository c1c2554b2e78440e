/*
 * Refuses an unverified peer with 403 and then an empty thing name with 400, and calls the mint
 * only once both checks have passed, so a refused request leaves no minted credentials behind.
 */
#include "x509_credentials.h"

#include "json_text.h"

namespace quarlo_local {
namespace {

ServiceResponse X509Refusal(int status, const std::string& message) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json";
  JsonWriter(response.body).BeginObject().Key("message").String(message).EndObject();
  return response;
}

}  // namespace

ServiceResponse HandleX509Credentials(bool peer_certificate_verified, const std::string& thing_name,
                                      std::chrono::seconds lifetime, CredentialMint& mint) {
  if (!peer_certificate_verified) {
    return X509Refusal(403, "A client certificate of a registered device is required.");
  }
  if (thing_name.empty()) return X509Refusal(400, "The thing name header is missing.");
  // The label ties the credentials to the device: "thing-1" is minted for "device:thing-1".
  const MintedCredentials minted = mint.Mint(lifetime, "device:" + thing_name);
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter writer(response.body);
  // The credentials object is still open after the key members, so the expiration joins them
  // before the two EndObject calls close it and the document.
  WriteMintedKeyMembersCamelCase(writer.BeginObject().Key("credentials").BeginObject(), minted)
      .Key("expiration")
      .String(Iso8601(minted.expiration))
      .EndObject()
      .EndObject();
  return response;
}

}  // namespace quarlo_local
