/*
 * Imitates an instance metadata service: a PUT hands out a session token, and GETs read the role
 * list, the zone or a role's credentials. Handle lets Operation classify the request, then answers
 * in a fixed order: token issue, unknown path, token check, data. The mutex guards the options and
 * the issued tokens.
 */
#include "instance_metadata.h"

#include <cstdlib>
#include <optional>

#include "crypto.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

constexpr std::string_view kMetadataTokenPath = "/latest/api/token";
constexpr std::string_view kMetadataRolesPath = "/latest/meta-data/iam/security-credentials";
constexpr std::string_view kMetadataZonePath = "/latest/meta-data/placement/availability-zone";

ServiceResponse MetadataText(int status, std::string body) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "text/plain";
  response.body = std::move(body);
  return response;
}

// The role named below the role list path, or nothing when the path is not one.
std::optional<std::string> MetadataRoleOf(std::string_view path) {
  // The size must exceed the prefix and its slash, so the list path with a trailing "/" is not
  // taken for an empty role name, and the index below stays in range. A path ending in
  // "/security-credentials/app" gives "app".
  if (path.size() <= kMetadataRolesPath.size() + 1 ||
      path.substr(0, kMetadataRolesPath.size()) != kMetadataRolesPath ||
      path[kMetadataRolesPath.size()] != '/') {
    return std::nullopt;
  }
  return std::string(path.substr(kMetadataRolesPath.size() + 1));
}

}  // namespace

std::string InstanceMetadata::Operation(std::string_view method, std::string_view path) {
  if (path == kMetadataTokenPath && method == "PUT") return "MetadataToken";
  if (method != "GET") return "Metadata";
  if (path == kMetadataRolesPath || path == std::string(kMetadataRolesPath) + "/") {
    return "MetadataRoleList";
  }
  if (MetadataRoleOf(path)) return "MetadataRoleCredentials";
  if (path == kMetadataZonePath) return "MetadataZone";
  return "Metadata";
}

ServiceResponse InstanceMetadata::Handle(std::string_view method, std::string_view path,
                                         const std::string& token, const std::string& token_ttl,
                                         std::chrono::seconds lifetime, CredentialMint& mint) {
  const std::string operation = Operation(method, path);
  std::lock_guard<std::mutex> lock(mutex_);
  if (operation == "MetadataToken") {
    char* end = nullptr;
    const long seconds = std::strtol(token_ttl.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "60s" leaves `end` at "s" and is
    // refused. "21600" passes and "21601" does not.
    if (token_ttl.empty() || *end != '\0' || seconds < 1 || seconds > 21600) {
      return MetadataText(400, "The token lifetime header is missing or not 1 to 21600 seconds.");
    }
    const std::string issued = RandomHex(24);
    issued_tokens_.insert(issued);
    return MetadataText(200, issued);
  }
  if (operation == "Metadata") return MetadataText(404, "Not Found");
  // An empty token depends on the option alone; a non-empty one must have been issued here, even
  // where token-less calls are allowed.
  const bool token_ok = token.empty() ? options_.token_less_allowed
                                      : issued_tokens_.count(token) != 0;
  if (!token_ok) return MetadataText(401, "Unauthorized");
  if (operation == "MetadataRoleList") {
    std::string list;
    for (const std::string& role : options_.roles) list += role + "\n";
    return MetadataText(200, list);
  }
  if (operation == "MetadataZone") return MetadataText(200, options_.availability_zone);
  // The dereference holds because the other operations have returned by now, and Operation names
  // this one only when MetadataRoleOf finds a role. A new operation needs its own branch above.
  const std::string role = *MetadataRoleOf(path);
  bool known = false;
  for (const std::string& listed : options_.roles) known = known || listed == role;
  if (!known) return MetadataText(404, "Not Found");
  // Runs with mutex_ held, so the mint must not call back into this object.
  const MintedCredentials minted = mint.Mint(lifetime, "instance:" + role);
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter writer(response.body);
  writer.BeginObject().Key("Code").String("Success").Key("Type").String("ZYL-HMAC");
  WriteMintedCredentialMembers(writer, minted).EndObject();
  return response;
}

// Tokens issued earlier stay valid under the new options.
void InstanceMetadata::SetOptions(InstanceMetadataOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = std::move(options);
}

InstanceMetadataOptions InstanceMetadata::Options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

}  // namespace quarlo_local
