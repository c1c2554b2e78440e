#include "driver/dsn_entries.h"

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/encoding.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/driver_level_settings.h"
#include "driver/win_config/dsn_field_map.h"
#include "driver/zyl_logger.h"
#include "platform/odbc_installer.h"
#include "platform/secret_protector.h"

namespace {

constexpr std::array<const char*, 88> kDsnKeys = {
    "UID",
    "PWD",
    "SessionToken",
    "Catalog",
    "Schema",
    "Workgroup",
    "ZylRegion",
    "EndpointOverride",
    "StreamingEndpointOverride",
    "StsEndpointOverride",
    "KalvoraEndpointOverride",
    "BrelkEndpointOverride",
    "SSOEndpointOverride",
    "SSOOIDCEndpointOverride",
    "SSOAdminEndpointOverride",
    "UseMultipleBrelkThreads",
    "QueryExternalCatalogs",
    "UseSingleCatalogAndSchema",
    "BrelkOutputLocation",
    "ResultFetcher",
    "UseResultsetStreaming",
    "EnableBrelkFetcher",
    "RowsToFetchPerBlock",
    "Description",
    "BrelkOutputEncOption",
    "BrelkOutputEncKMSKey",
    "AuthenticationType",
    "MinQueryExecutionPollingInterval",
    "MaxQueryExecutionPollingInterval",
    "QueryExecutionPollingIntervalMultiplier",
    "MaxPollDuration",
    "preferred_role",
    "duration",
    "ZylProfile",
    "idp_tenant",
    "client_id",
    "client_secret",
    "login_url",
    "listen_port",
    "timeout",
    "ProxyHost",
    "ProxyPort",
    "ProxyUID",
    "ProxyPWD",
    "NonProxyHost",
    "UseProxy",
    "UseProxyForIdP",
    "KalvoraEnabled",
    "idp_host",
    "idp_port",
    "app_id",
    "app_name",
    "web_identity_token",
    "role_session_name",
    "partner_spid",
    "ping_uri_param",
    "LoginToRP",
    "EnableResultReuse",
    "ReusedResultMaxAgeInMinutes",
    "sso_oidc_region",
    "sso_oidc_start_url",
    "sso_oidc_timeout",
    "sso_oidc_account_id",
    "sso_oidc_role_name",
    "sso_oidc_scopes",
    "sso_oidc_cache",
    "browser_azure_cache",
    "okta_cache",
    "VerifySSL",
    "SSL_Insecure",
    "TrustedCerts",
    "ConnectionTimeout",
    "RequestTimeout",
    "okta_mfa_wait_time",
    "okta_mfa_type",
    "okta_mfa_phone_number",
    "BrelkResultBlockSize",
    "ExecutablePath",
    "ArgumentList",
    "StringColumnLength",
    "ComplexTypeColumnLength",
    "UseQueryToListTables",
    "UseWCharForStringTypes",
    "ApplicationRoleNuv",
    "WorkgroupNuv",
    "CustomerYolApplicationNuv",
    "AccessRoleNuv",
    "JwtTipFileCache",
};

constexpr const char* kMissing = "unknown";
constexpr int kValueBufferSize = 4096;
constexpr const char* kDriverLevelNames[] = {"LogPath", "LogLevel", "UseZylLogger"};
// The stored form of a secret: protected (as the set-up writes it), else the older forms, PWD in
// Base64 and the others in the clear. Empty when it cannot be read.
std::string ReadStoredSecret(const char* key, const std::string& stored) {
  if (quarlo::platform::IsProtectedSecretText(stored)) {
    auto secret = quarlo::platform::UnprotectSecret(key, stored);
    if (!secret) {
      LOG_ERROR("The stored value could not be unprotected; it is ignored. Key:", key);
      return std::string();
    }
    return std::move(*secret);
  }
  return std::string_view(key) == "PWD" ? DecodeBase64String(stored) : stored;
}

}  // namespace

std::string ReadDsnValue(const std::string& dsn, const std::string& key) {
  std::vector<char> buffer(kValueBufferSize, '\0');
  const int copied = quarlo::platform::ReadOdbcProfileString(
      dsn.c_str(), key.c_str(), kMissing, buffer.data(), kValueBufferSize, "ODBC.INI");
  if (copied <= 0) return std::string();
  std::string value(buffer.data(), static_cast<size_t>(copied));
  return value == kMissing ? std::string() : value;
}

SettingsMap CreateAttrFromDSN(const std::string& dsn) {
  LOG_MSG("Retrieving information from DSN:", dsn);
  SettingsMap map;
  for (const char* key : kDsnKeys) {
    std::string value = ReadDsnValue(dsn, key);
    if (value.empty()) continue;
    if (IsProtectedDsnKey(key)) {
      value = ReadStoredSecret(key, value);
      if (value.empty()) continue;
    }
    LogConnectionAttributes(key, value);
    map.emplace(key, std::move(value));
  }
  return map;
}

void LoadAttrFromDSN(ConnectionSettings& settings, const std::string& dsn) {
  for (const auto& [key, value] : CreateAttrFromDSN(dsn)) settings.Set(key, value);
}

std::vector<std::string> DsnEntryKeys() { return {kDsnKeys.begin(), kDsnKeys.end()}; }

std::string DecodeBase64String(const std::string& text) {
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
  size_t decoded_length = 0;
  if (zyl_base64_compute_decoded_len(&input, &decoded_length) != 0 || decoded_length == 0) {
    return std::string();
  }
  zyl_byte_buf output;
  if (zyl_byte_buf_init(&output, zyl_default_allocator(), decoded_length) != 0) {
    return std::string();
  }
  std::string decoded;
  if (zyl_base64_decode(&input, &output) == 0) {
    decoded.assign(reinterpret_cast<const char*>(output.buffer), output.len);
  } else {
    LOG_ERROR("The stored password is not valid Base64; it is ignored.");
  }
  zyl_byte_buf_clean_up_secure(&output);
  return decoded;
}

std::string EncodeBase64String(const std::string& text) {
  size_t encoded_length = 0;
  if (zyl_base64_compute_encoded_len(text.size(), &encoded_length) != 0) return std::string();
  zyl_byte_buf output;
  if (zyl_byte_buf_init(&output, zyl_default_allocator(), encoded_length) != 0) {
    return std::string();
  }
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
  std::string encoded;
  if (zyl_base64_encode(&input, &output) == 0) {
    encoded.assign(reinterpret_cast<const char*>(output.buffer), output.len);
  }
  zyl_byte_buf_clean_up(&output);
  return encoded;
}

void GetDriverAttributesFromReg(ConnectionSettings& settings) {
  for (const char* name : kDriverLevelNames) settings.Set(name, GetDriverAttributeFromReg(name));
}

void SetDriverAttributesInReg(const ConnectionSettings& settings) {
  for (const char* name : kDriverLevelNames) SetDriverAttributeInReg(name, settings.GetValue(name));
}
