#include "sso_portal.h"

#include "json_text.h"

namespace quarlo_local {

ServiceResponse HandleSsoRoleCredentials(const std::string& bearer_token,
                                         const std::string& account_id,
                                         const std::string& role_name, const SsoSessions& sessions,
                                         std::chrono::seconds lifetime, CredentialMint& mint) {
  if (bearer_token.empty() || !sessions.AccessTokenValid(bearer_token)) {
    return JsonError(401, "UnauthorizedException", "Session token not found or invalid",
                     "application/json");
  }
  const SsoOptions options = sessions.Options();
  if (account_id != options.account_id || role_name != options.role_name) {
    return JsonError(403, "ForbiddenException", "No access", "application/json");
  }
  const MintedCredentials minted = mint.Mint(lifetime, "sso:" + role_name);
  const int64_t expiration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    minted.expiration.time_since_epoch())
                                    .count();
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter(response.body)
      .BeginObject()
      .Key("roleCredentials")
      .BeginObject()
      .Key("accessKeyId")
      .String(minted.credentials.access_key_id)
      .Key("secretAccessKey")
      .String(minted.credentials.secret_key)
      .Key("sessionToken")
      .String(minted.credentials.session_token)
      .Key("expiration")
      .Int(expiration_ms)
      .EndObject()
      .EndObject();
  return response;
}

}  // namespace quarlo_local
