/*
 * Compares the caller's authorization text with the configured token and, if it passes, mints new
 * credentials and writes them as one JSON object.
 */
#include "container_credentials.h"

#include "crypto.h"
#include "json_text.h"

namespace quarlo_local {

ServiceResponse HandleContainerCredentials(const std::string& authorization,
                                           const ContainerCredentialsOptions& options,
                                           std::chrono::seconds lifetime, CredentialMint& mint) {
  ServiceResponse response;
  response.content_type = "application/json";
  // An empty configured token turns the check off, whatever the caller sent. Otherwise the whole
  // value has to match, since no scheme word is stripped from it.
  if (!options.authorization_token.empty() &&
      !ConstantTimeEquals(authorization, options.authorization_token)) {
    response.status = 401;
    JsonWriter(response.body)
        .BeginObject()
        .Key("code")
        .String("Unauthorized")
        .Key("message")
        .String("The authorization token is missing or not valid.")
        .EndObject();
    return response;
  }
  // Minting waits until the token has passed, so a refused request never reaches the mint.
  const MintedCredentials minted = mint.Mint(lifetime, "container");
  JsonWriter writer(response.body);
  WriteMintedCredentialMembers(writer.BeginObject(), minted).EndObject();
  return response;
}

}  // namespace quarlo_local
