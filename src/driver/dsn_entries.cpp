/*
 * Turns the stored entries of a DSN into connection settings. ReadDsnEntry walks a fixed list of
 * key names, reads each through ReadDsnValue, unprotects the secret ones and collects those that
 * have a value. A secret that does not unprotect is noted by name only, and
 * RefuseUnreadableSecrets turns it into an error unless the connection brings its own. The
 * remaining functions convert Base64 text and copy the driver-level values between a settings
 * object and the machine-wide store.
 */
#include "driver/dsn_entries.h"

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/encoding.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "driver/driver_level_settings.h"
#include "driver/sql_exception.h"
#include "driver/win_config/dsn_field_map.h"
#include "driver/zyl_logger.h"
#include "platform/odbc_installer.h"
#include "platform/secret_protector.h"
#include "platform/wiped_text.h"

namespace {

// Only keys listed here are read from a DSN. The size has to follow the list: a name too many does
// not compile, while a size larger than the list leaves null pointers at its end, which
// ReadDsnEntry would make strings from.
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

// Passed as the default for an absent key and compared afterwards, so a stored value with exactly
// this text also reads as empty.
constexpr const char* kMissing = "unknown";
constexpr int kValueBufferSize = 4096;
constexpr const char* kDriverLevelNames[] = {"LogPath", "LogLevel", "UseZylLogger"};
// A secret in the protected form (as the set-up writes it) unprotected; any other form as written.
// None when the protected form does not unprotect.
std::optional<std::string> ReadStoredSecret(const char* key, const std::string& stored) {
  // Text without the protected form is passed through unchanged, so a password typed into the DSN
  // as plain text works too.
  if (!quarlo::platform::IsProtectedSecretText(stored)) return stored;
  auto secret = quarlo::platform::UnprotectSecret(key, stored);
  if (!secret) LOG_ERROR("The stored value could not be unprotected; it is ignored. Key:", key);
  return secret;
}

}  // namespace

std::string ReadDsnValue(const std::string& dsn, const std::string& key) {
  // An empty name is no section: the installer would read it from the first one.
  if (dsn.empty()) return std::string();
  std::vector<char> buffer(kValueBufferSize, '\0');
  const int copied = quarlo::platform::ReadOdbcProfileString(
      dsn.c_str(), key.c_str(), kMissing, buffer.data(), kValueBufferSize, "ODBC.INI");
  std::string value;
  // The count sets the length, so nothing behind the copied text gets in; zero or a negative
  // result leaves the value empty.
  if (copied > 0) value.assign(buffer.data(), static_cast<size_t>(copied));
  // The buffer may hold a password.
  quarlo::platform::WipeMemory(buffer.data(), buffer.size());
  // For an absent key the buffer holds the default: 7 characters are copied, they equal kMissing,
  // and the caller gets an empty string.
  if (value == kMissing) value.clear();
  return value;
}

DsnEntry ReadDsnEntry(const std::string& dsn) {
  LOG_MSG("Retrieving information from DSN:", dsn);
  DsnEntry entry;
  for (const char* key : kDsnKeys) {
    std::string value = ReadDsnValue(dsn, key);
    if (value.empty()) continue;
    if (IsProtectedDsnKey(key)) {
      std::optional<std::string> secret = ReadStoredSecret(key, value);
      if (!secret) {
        // One unreadable secret does not end the read: the key stays out of the values, its name
        // is kept for RefuseUnreadableSecrets, and the loop goes on with the next key.
        entry.unreadableSecrets.emplace_back(key);
        continue;
      }
      value = std::move(*secret);
      // The check above saw the protected text, which is not empty even when the secret inside it
      // is; an empty secret counts as not set.
      if (value.empty()) continue;
    }
    LogConnectionAttributes(key, value);
    entry.values.emplace(key, std::move(value));
  }
  return entry;
}

// Drops the list of unreadable secrets, so a caller that has to report them needs ReadDsnEntry
// itself.
SettingsMap CreateAttrFromDSN(const std::string& dsn) { return ReadDsnEntry(dsn).values; }

// Throws for the first unreadable secret that `given` does not contain, and returns normally when
// there is none. Kept apart from the read, because only the caller knows which values the
// connection supplies itself.
void RefuseUnreadableSecrets(const std::string& dsn, const DsnEntry& entry,
                             const SettingsMap& given) {
  for (const std::string& key : entry.unreadableSecrets) {
    if (given.count(key) != 0) continue;  // the connection's own value replaces the stored one
    THROW_SQL_EXCEPTION("The " + key + " stored in the DSN \"" + dsn +
                            "\" could not be unprotected: no key of this user or machine "
                            "opens it, or its text was changed. Enter it again in the DSN "
                            "set-up, or give it in the connection string.",
                        "HY000");
  }
}

// Keys that the DSN leaves out or leaves empty never reach Set, so it is not called to blank a
// setting.
void LoadAttrFromDSN(ConnectionSettings& settings, const std::string& dsn) {
  for (const auto& [key, value] : CreateAttrFromDSN(dsn)) settings.Set(key, value);
}

std::vector<std::string> DsnEntryKeys() { return {kDsnKeys.begin(), kDsnKeys.end()}; }

std::string DecodeBase64String(const std::string& text) {
  const zyl_byte_cursor input = zyl_byte_cursor_from_array(text.data(), text.size());
  size_t decoded_length = 0;
  // Empty input ends here, before a buffer is allocated. Otherwise the length sizes the buffer:
  // "QUJD", 4 characters, needs 3 bytes and decodes to "ABC".
  if (zyl_base64_compute_decoded_len(&input, &decoded_length) != 0 || decoded_length == 0) {
    return std::string();
  }
  zyl_byte_buf output;
  if (zyl_byte_buf_init(&output, zyl_default_allocator(), decoded_length) != 0) {
    return std::string();
  }
  std::string decoded;
  if (zyl_base64_decode(&input, &output) == 0) {
    // Copied by length, so zero bytes within the decoded data are kept.
    decoded.assign(reinterpret_cast<const char*>(output.buffer), output.len);
  } else {
    LOG_ERROR("The text is not valid Base64; it decodes to nothing.");
  }
  // Reached after a failed decode as well, so the buffer is released on both paths. The caller
  // sees an empty string for invalid text just as for empty text.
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

// Calls Set for a missing value too, with empty text, so the settings show the store as it is now.
void GetDriverAttributesFromReg(ConnectionSettings& settings) {
  for (const char* name : kDriverLevelNames) settings.Set(name, GetDriverAttributeFromReg(name));
}

void SetDriverAttributesInReg(const ConnectionSettings& settings) {
  for (const char* name : kDriverLevelNames) {
    // A value left as it is stored is not written: confirming a dialog adds no empty keys, and
    // makes no file where there was none.
    const std::string value = settings.GetValue(name);
    // A missing value reads as empty, so an empty setting matches it and nothing is written. With
    // "4" stored, a setting of "6" is written, and an empty one overwrites the "4" with empty
    // text.
    if (value != GetDriverAttributeFromReg(name)) SetDriverAttributeInReg(name, value);
  }
}
