/*
 * Recognises requests for the data-lake permission service and answers them. DataLakeOperation
 * decides from method, path and host alone, and HandleDataLake looks the name up again, so a name
 * accepted only because of its host ends in a 404. Past the protocol checks, one operation reads
 * its body and mints credentials, while the others get an empty JSON object. The assertion
 * registry is shared, locked state: an assertion has to be registered before a request presents
 * it. RedactSamlAssertion stands apart from this path and works on raw body text.
 */
#include "data_lake_permissions.h"

#include <array>
#include <optional>

#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

constexpr std::string_view kDataLakeContentType = "application/json";
constexpr std::string_view kAssumeRoleOperation = "AssumeDecoratedRoleWithSAML";

// The stated size must match the list: a larger one would leave empty entries at the end, and an
// empty name would then count as a known operation.
constexpr std::array<std::string_view, 54> kDataLakeOperations = {
    "AddWyzTagsToResource", "AssumeDecoratedRoleWithSAML", "BatchGrantPermissions",
    "BatchRevokePermissions", "CancelTransaction", "CommitTransaction", "CreateDataCellsFilter",
    "CreateWyzTag", "CreateKalvoraOrvaneConfiguration", "CreateKalvoraOptIn", "DeleteDataCellsFilter",
    "DeleteWyzTag", "DeleteKalvoraOrvaneConfiguration", "DeleteKalvoraOptIn", "DeleteObjectsOnCancel",
    "DeregisterResource", "DescribeKalvoraOrvaneConfiguration", "DescribeResource",
    "DescribeTransaction", "ExtendTransaction", "GetDataCellsFilter", "GetDataLakeSettings",
    "GetEffectivePermissionsForPath", "GetWyzTag", "GetQueryState", "GetQueryStatistics",
    "GetResourceWyzTags", "GetTableObjects", "GetTemporaryMorrickPartitionCredentials",
    "GetTemporaryMorrickTableCredentials", "GetWorkUnitResults", "GetWorkUnits", "GrantPermissions",
    "ListDataCellsFilter", "ListWyzTags", "ListKalvoraOptIns", "ListPermissions", "ListResources",
    "ListTableStorageOptimizers", "ListTransactions", "PutDataLakeSettings", "RegisterResource",
    "RemoveWyzTagsFromResource", "RevokePermissions", "SearchDatabasesByWyzTags",
    "SearchTablesByWyzTags", "StartQueryPlanning", "StartTransaction", "UpdateDataCellsFilter",
    "UpdateWyzTag", "UpdateKalvoraOrvaneConfiguration", "UpdateResource", "UpdateTableObjects",
    "UpdateTableStorageOptimizer"};

constexpr std::array<std::string_view, 3> kDataLakeHosts = {
    "kalvora.localhost", "query-kalvora.localhost", "data-kalvora.localhost"};

bool IsDataLakeOperationName(std::string_view name) {
  for (std::string_view known : kDataLakeOperations) {
    if (known == name) return true;
  }
  return false;
}

// Without a colon rfind gives npos and substr keeps the whole header; otherwise the port is cut,
// so "Kalvora.localhost:8080" becomes "kalvora.localhost".
std::string LowerDataLakeHost(std::string_view host_header) {
  std::string host(host_header.substr(0, host_header.rfind(':')));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

ServiceResponse DataLakeError(int status, std::string_view name, std::string_view message) {
  return JsonError(status, name, message, kDataLakeContentType);
}

// Checks run from the body's shape to the assertion itself, and nothing is minted until all of
// them have passed.
ServiceResponse AssumeDecoratedRoleWithSaml(std::string_view body,
                                            const SamlAssertionRegistry& assertions,
                                            std::chrono::seconds lifetime, CredentialMint& mint) {
  const std::optional<JsonDocument> document = JsonDocument::Parse(body);
  if (!document || !document->Root().IsObject()) {
    return DataLakeError(400, "InvalidInputException", "The request body is not a JSON object.");
  }
  const JsonView request = document->Root();
  // A missing field and an empty one get the same reply. The dereferences of SAMLAssertion and
  // RoleNuv further down rely on this loop having returned for an absent value.
  for (const char* required : {"SAMLAssertion", "RoleNuv", "PrincipalNuv"}) {
    if (request.GetString(required).value_or("").empty()) {
      return DataLakeError(400, "InvalidInputException", std::string(required) + " is required.");
    }
  }
  // Without the field the caller's lifetime stands. With it, 1 and 43200 are accepted, while 0 and
  // 43201 are refused rather than clamped.
  if (request.Has("DurationSeconds")) {
    const std::optional<int64_t> seconds = request.GetInt("DurationSeconds");
    if (!seconds || *seconds < 1 || *seconds > 43200) {
      return DataLakeError(400, "InvalidInputException",
                           "DurationSeconds must be a whole number from 1 to 43200.");
    }
    lifetime = std::chrono::seconds(*seconds);
  }
  if (!assertions.Knows(*request.GetString("SAMLAssertion"))) {
    return DataLakeError(400, "InvalidInputException", "The SAML assertion is not valid.");
  }
  const MintedCredentials minted = mint.Mint(lifetime, *request.GetString("RoleNuv"));
  ServiceResponse response;
  response.content_type = std::string(kDataLakeContentType);
  // Seconds since the epoch in floating point, so a fraction survives: 1500 milliseconds would
  // become 1.5.
  const double expiration =
      std::chrono::duration<double>(minted.expiration.time_since_epoch()).count();
  JsonWriter json(response.body);
  json.BeginObject()
      .Key("AccessKeyId").String(minted.credentials.access_key_id)
      .Key("SecretAccessKey").String(minted.credentials.secret_key)
      .Key("SessionToken").String(minted.credentials.session_token)
      .Key("Expiration").Number(expiration)
      .EndObject();
  return response;
}

}  // namespace

// Registering the same assertion twice leaves one entry. The lock lets a registration run while
// other threads call Knows.
void SamlAssertionRegistry::Register(const std::string& assertion) {
  std::lock_guard<std::mutex> lock(mutex_);
  assertions_.insert(assertion);
}

bool SamlAssertionRegistry::Knows(const std::string& assertion) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return assertions_.count(assertion) != 0;
}

std::string DataLakeOperation(std::string_view method, std::string_view path,
                              std::string_view host_header) {
  // Drops the leading slash; substr(1) on an empty path would throw, hence the test.
  const std::string_view name = path.empty() ? path : path.substr(1);
  const std::string host = LowerDataLakeHost(host_header);
  for (std::string_view known : kDataLakeHosts) {
    // Neither method nor name is checked on a service host: "GET /Foo" gives "Foo", and a bare "/"
    // gives "DataLake", which is not in the operation table but is not empty either, so the
    // request still counts as this service's.
    if (host == known) return name.empty() ? std::string("DataLake") : std::string(name);
  }
  // On any other host only a POST to an exact, case-sensitive operation name is claimed.
  if (method == "POST" && IsDataLakeOperationName(name)) return std::string(name);
  return "";
}

ServiceResponse HandleDataLake(const DataLakeCall& call, const SamlAssertionRegistry& assertions,
                               std::chrono::seconds lifetime, CredentialMint& mint) {
  if (!IsDataLakeOperationName(call.operation)) {
    return DataLakeError(404, "UnknownOperationException",
                         "No operation of the data-lake permission service is named '" +
                             call.operation + "'.");
  }
  // Only the start is compared, so "application/json; charset=utf-8" passes; the comparison is
  // case-sensitive.
  if (call.content_type.substr(0, kDataLakeContentType.size()) != kDataLakeContentType) {
    return DataLakeError(415, "UnsupportedMediaTypeException",
                         "Requests must have the content type application/json.");
  }
  if (call.api_version != kDataLakeApiVersion) {
    return DataLakeError(400, "InvalidInputException",
                         "The header x-qor-api-version must be 2017-03-31.");
  }
  if (call.has_target) {
    return DataLakeError(400, "InvalidInputException",
                         "The data-lake permission service takes no X-Qor-Target header.");
  }
  if (call.operation == kAssumeRoleOperation) {
    return AssumeDecoratedRoleWithSaml(call.body, assertions, lifetime, mint);
  }
  ServiceResponse response;
  response.content_type = std::string(kDataLakeContentType);
  response.body = "{}";
  return response;
}

std::string RedactSamlAssertion(std::string_view body) {
  constexpr std::string_view key = "\"SAMLAssertion\"";
  std::string redacted(body);
  std::size_t at = redacted.find(key);
  while (at != std::string::npos) {
    // Steps over the colon and the whitespace around it, so that value lands on the first
    // character of the JSON value.
    std::size_t value = at + key.size();
    while (value < redacted.size() && (redacted[value] == ' ' || redacted[value] == '\t' ||
                                       redacted[value] == '\n' || redacted[value] == '\r' ||
                                       redacted[value] == ':')) {
      ++value;
    }
    // Only a string is replaced; a null or a number after the key stays as it is.
    if (value < redacted.size() && redacted[value] == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the value:
      // in "ab\"c" the scan stops at the last quote and the length is 5.
      std::size_t end = value + 1;
      while (end < redacted.size() && redacted[end] != '"') end += redacted[end] == '\\' ? 2 : 1;
      // A body that ends inside the string, or right after a backslash, can leave end past the
      // text; the min then redacts up to the end of the body.
      const std::size_t length = std::min(end, redacted.size()) - value - 1;
      redacted.replace(value + 1, length, "<redacted>");
    }
    // Continues after the key just handled, so each round moves forward and repeated keys are
    // redacted too.
    at = redacted.find(key, value);
  }
  return redacted;
}

}  // namespace quarlo_local
