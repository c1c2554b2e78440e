/*
 * Checks that the settings an authentication kind needs are filled in, and builds the key list
 * that SQLBrowseConnect returns. Each validator passes a list of keys to one shared search, which
 * answers with an error text for the first empty one or with nothing. The prompt check and the
 * browse string both pick their keys by the AuthenticationType setting and use the same lists, so
 * what is listed and what is checked stay in step.
 */
#include "driver/auth/parameter_validation.h"

#include <mutex>

#include "driver/auth/auth.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"

namespace {

// The key name is appended directly, so the trailing space has to stay.
constexpr const char* kMissingPrefix = "Required connection parameter is missing: ";

// The keys SQLBrowseConnect offers besides the required ones, in the order listed.
constexpr const char* kOptionalBrowseKeys[] = {"ResultFetcher",
                                               "RowsToFetchPerBlock",
                                               "BrelkOutputEncOption",
                                               "role_session_name",
                                               "UseProxy",
                                               "UseProxyForIdP",
                                               "NonProxyHost",
                                               "KalvoraEnabled",
                                               "QueryExternalCatalogs",
                                               "ProxyUID",
                                               "ProxyPWD",
                                               "BrelkOutputEncKMSKey",
                                               "BrelkOutputLocation",
                                               "BrelkResultBlockSize",
                                               "UseSingleCatalogAndSchema"};

AuthenticationType ValidatedKindOf(const ConnectionSettings& settings) {
  return StringToAuthenticationType(settings.GetValue("AuthenticationType"));
}

// The per-kind check that the prompt and SQLBrowseConnect consult; none for the other kinds.
MissingParameter ValidateKindForPrompt(AuthenticationType kind,
                                       const ConnectionSettings& settings) {
  // A kind that is added here also needs its case in BrowseKeysOf, or the prompt would ask for
  // keys that were never listed. Kinds that reach the default, even those with a validator of
  // their own below, are not checked for the prompt.
  switch (kind) {
    case AuthenticationType::IAM_CREDENTIALS:
      return ValidateIAMRequiredParameters(settings);
    case AuthenticationType::ADFS:
      return ValidateAdfsRequiredParameters(settings);
    case AuthenticationType::AZURE_AD:
      return ValidateAzureAdRequiredParameters(settings);
    case AuthenticationType::JWT:
      return ValidateJwtRequiredParameters(settings);
    case AuthenticationType::JWT_TIP:
      return ValidateJwtTipRequiredParameters(settings);
    case AuthenticationType::OKTA:
      return ValidateOktaRequiredParameters(settings);
    case AuthenticationType::PING:
      return ValidatePingRequiredParameters(settings);
    default:
      return std::nullopt;
  }
}

// The required keys of the kinds that have them, in the order checked.
const KeyList kIamKeys = {"UID", "PWD"};
// The order decides which key is reported when several are empty: with neither value set, idp_host
// is named and idp_port only on the next attempt.
const KeyList kAdfsKeys = {"idp_host", "idp_port"};
const KeyList kAzureAdKeys = {"UID", "PWD", "idp_tenant", "client_id", "client_secret"};
const KeyList kJwtKeys = {"preferred_role", "role_session_name"};
const KeyList kJwtTipKeys = {"web_identity_token", "ApplicationRoleNuv", "WorkgroupNuv",
                             "role_session_name"};
const KeyList kOktaKeys = {"UID", "PWD", "idp_host", "idp_port", "app_id", "app_name"};
const KeyList kPingKeys = {"idp_host", "idp_port", "partner_spid"};
// Gives the default case below an object to refer to, since the function returns a reference.
const KeyList kNoKeys = {};

// The required keys SQLBrowseConnect lists for a kind: those the prompt checks, so that an
// application supplying every listed key is not asked again.
const KeyList& BrowseKeysOf(AuthenticationType kind) {
  // The references point to constants that last as long as the program, so callers may loop over
  // them without copying.
  switch (kind) {
    case AuthenticationType::IAM_CREDENTIALS:
      return kIamKeys;
    case AuthenticationType::AZURE_AD:
      return kAzureAdKeys;
    case AuthenticationType::OKTA:
      return kOktaKeys;
    case AuthenticationType::ADFS:
      return kAdfsKeys;
    case AuthenticationType::JWT:
      return kJwtKeys;
    case AuthenticationType::JWT_TIP:
      return kJwtTipKeys;
    case AuthenticationType::PING:
      return kPingKeys;
    default:
      return kNoKeys;
  }
}

// For "UID" this appends "UID:UID=?;": the key, its label, which is the same text, and the mark
// for a value still to be supplied.
void AppendBrowseEntry(std::string& out, const char* key) {
  out += key;
  out += ':';
  out += key;
  out += "=?;";
}

}  // namespace

MissingParameter IsParameterMissing(const ConnectionSettings& settings, const KeyList& keys) {
  for (const char* key : keys) {
    // A key that is present with an empty value counts as missing, just like an absent one.
    if (!settings.IsValueEmpty(key)) continue;
    // Logs the key's name only, never a value, since the lists include passwords and secrets.
    LOG_MSG("Required parameter is missing:", key);
    // Stops at the first gap. For kPingKeys with only idp_host set, the text is "Required
    // connection parameter is missing: idp_port", and partner_spid is not looked at.
    return std::string(kMissingPrefix) + key;
  }
  return std::nullopt;
}

MissingParameter ValidateBasicRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // The region is needed whatever the authentication kind, so it is kept out of the lists per
  // kind.
  return IsParameterMissing(settings, {"ZylRegion"});
}

MissingParameter ValidateIAMRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kIamKeys);
}

MissingParameter ValidateAdfsRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kAdfsKeys);
}

MissingParameter ValidateAzureAdRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kAzureAdKeys);
}

MissingParameter ValidateBrowserAzureAdRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // Shorter than kAzureAdKeys: the user name, password and client secret are not demanded for this
  // kind.
  return IsParameterMissing(settings, {"idp_tenant", "client_id"});
}

MissingParameter ValidateBrowserSamlRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, {"login_url"});
}

MissingParameter ValidateBrowserSSOOIDCRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // The keys are written in place because only this check uses them; the browse string does not
  // list them.
  return IsParameterMissing(settings, {"sso_oidc_region", "sso_oidc_start_url",
                                       "sso_oidc_account_id", "sso_oidc_role_name"});
}

MissingParameter ValidateExternalCredentialRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, {"ExecutablePath"});
}

MissingParameter ValidateJwtRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kJwtKeys);
}

MissingParameter ValidateJwtTipRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kJwtTipKeys);
}

MissingParameter ValidateOktaRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  // The Okta provider throws this result's text from its constructor, while the prompt only tests
  // whether there is one. A key added to kOktaKeys therefore affects both.
  return IsParameterMissing(settings, kOktaKeys);
}

MissingParameter ValidatePingRequiredParameters(const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  return IsParameterMissing(settings, kPingKeys);
}

bool ValidateRequiredParameters(ConnectionSettings& settings) {
  const AuthenticationType kind = ValidatedKindOf(settings);
  // True means that something is missing, not that the settings are valid. The region comes first,
  // so an empty one answers true before the kind's own keys are examined.
  if (ValidateBasicRequiredParameters(settings)) return true;
  return ValidateKindForPrompt(kind, settings).has_value();
}

std::string BuildBrowseConnectString(ConnectionSettings& settings) {
  std::string out;
  // The region leads, then the kind's required keys, then the optional ones. For IAM credentials
  // the text begins "ZylRegion:ZylRegion=?;UID:UID=?;PWD:PWD=?;*ResultFetcher:ResultFetcher=?;".
  // Keys are listed whether or not they already have a value.
  AppendBrowseEntry(out, "ZylRegion");
  for (const char* key : BrowseKeysOf(ValidatedKindOf(settings))) AppendBrowseEntry(out, key);
  for (const char* key : kOptionalBrowseKeys) {
    // In the ODBC browse format a leading asterisk marks a key as optional, so it must come
    // directly before the entry.
    out += '*';
    AppendBrowseEntry(out, key);
  }
  return out;
}
