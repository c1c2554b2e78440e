/*
 * Holds the one table that ties control ids to setting keys, and answers lookups against it.
 * Dialog code goes from an id to its key, while WriteDsn walks the whole table, so a row added
 * here both gives a control its key and puts that key into the entries written from then on. The
 * id index is built from the table on first use and points into it. The secret keys sit in a list
 * of their own, which has to be kept in step with the masked rows by hand.
 */
#include "driver/win_config/dsn_field_map.h"

#include <array>
#include <unordered_map>

#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"

namespace {

constexpr ControlKind kEdit = ControlKind::kEdit;
constexpr ControlKind kCombo = ControlKind::kComboBox;
constexpr ControlKind kCheck = ControlKind::kCheckBox;

// The columns follow DsnField: id, dialog, kind, editable, masked, label, key. The row for 1025 is
// thus a combo box in dialog 105 that is list only and not masked. Ids must be unique across all
// dialogs, because lookups go by id alone. The set-up dialog's code also names its ids by number
// (1001 to 1017), so renumbering a row of dialog 101 means changing the lists there too. The key
// is the exact name written to a DSN entry, so renaming one changes what new entries contain.
const std::vector<DsnField> kDsnFields = {
    {1001, 101, kEdit, true, false, "Data Source Name:", "DSN"},
    {1003, 101, kEdit, true, false, "Description:", "Description"},
    {1005, 101, kEdit, true, false, "Region:", "ZylRegion"},
    {1007, 101, kEdit, true, false, "Catalog:", "Catalog"},
    {1009, 101, kEdit, true, false, "Database:", "Schema"},
    {1011, 101, kEdit, true, false, "Workgroup:", "Workgroup"},
    {1013, 101, kEdit, true, false, "Brelk Output Location:", "BrelkOutputLocation"},
    {1015, 101, kCombo, true, false, "Encryption options:", "BrelkOutputEncOption"},
    {1017, 101, kEdit, true, false, "KMS Key:", "BrelkOutputEncKMSKey"},
    {1072, 103, kCombo, true, false, "Authentication Type:", "AuthenticationType"},
    {1074, 103, kEdit, true, false, "Username:", "UID"},
    {1076, 103, kEdit, true, true, "Password:", "PWD"},
    {1078, 103, kEdit, true, true, "Session Token:", "SessionToken"},
    {1080, 103, kEdit, true, false, "Preferred Role:", "preferred_role"},
    {1082, 103, kEdit, true, false, "Session Duration:", "duration"},
    {1084, 103, kEdit, true, false, "Idp Host:", "idp_host"},
    {1086, 103, kEdit, true, false, "Idp Port:", "idp_port"},
    {1088, 103, kEdit, true, false, "Tenant ID:", "idp_tenant"},
    {1090, 103, kEdit, true, false, "Client ID:", "client_id"},
    {1092, 103, kEdit, true, true, "Client Secret:", "client_secret"},
    {1094, 103, kEdit, true, false, "Okta App ID:", "app_id"},
    {1096, 103, kEdit, true, false, "Okta App Name:", "app_name"},
    {1098, 103, kEdit, true, false, "Okta Wait Time:", "okta_mfa_wait_time"},
    {1100, 103, kCombo, true, false, "Okta MFA Type:", "okta_mfa_type"},
    {1102, 103, kEdit, true, false, "Okta Phone No:", "okta_mfa_phone_number"},
    {1104, 103, kEdit, true, false, "Login URL:", "login_url"},
    {1106, 103, kEdit, true, false, "Listen Port:", "listen_port"},
    {1109, 103, kEdit, true, false, "Timeout (sec):", "timeout"},
    {1111, 103, kEdit, true, false, "LoginToRP:", "LoginToRP"},
    {1113, 103, kEdit, true, false, "Partner SPID:", "partner_spid"},
    {1115, 103, kEdit, true, true, "JSON Web Token:", "web_identity_token"},
    {1117, 103, kEdit, true, false, "Role Session Name:", "role_session_name"},
    {1119, 103, kEdit, true, false, "ZYL Profile:", "ZylProfile"},
    {1120, 103, kEdit, true, false, "SSO Start URL:", "sso_oidc_start_url"},
    {1122, 103, kEdit, true, false, "SSO Region:", "sso_oidc_region"},
    {1124, 103, kEdit, true, false, "Timeout:", "sso_oidc_timeout"},
    {1127, 103, kEdit, true, false, "Account id:", "sso_oidc_account_id"},
    {1129, 103, kEdit, true, false, "Role name:", "sso_oidc_role_name"},
    {1131, 103, kEdit, true, false, "Scopes:", "sso_oidc_scopes"},
    {1132, 103, kCheck, true, false, "Use Proxy for IdP", "UseProxyForIdP"},
    {1133, 103, kCheck, true, false, "Use Kalvora", "KalvoraEnabled"},
    {1134, 103, kCheck, true, false, "SSL Insecure (IdP)", "SSL_Insecure"},
    {1148, 103, kEdit, true, false, "Executable path:", "ExecutablePath"},
    {1150, 103, kEdit, true, false, "Argument list:", "ArgumentList"},
    {1152, 103, kCheck, true, false, "Enable File Cache", "sso_oidc_cache"},
    {1153, 103, kCheck, true, false, "Enable Azure File Cache", "browser_azure_cache"},
    {1154, 103, kCheck, true, false, "Enable Okta File Cache", "okta_cache"},
    {1161, 103, kEdit, true, false, "Ping URI Param:", "ping_uri_param"},
    {1173, 103, kEdit, true, false, "Application Role NUV:", "ApplicationRoleNuv"},
    {1175, 103, kEdit, true, false, "Workgroup NUV:", "WorkgroupNuv"},
    {1177, 103, kEdit, true, false, "YOL Application NUV:", "CustomerYolApplicationNuv"},
    {1179, 103, kEdit, true, false, "Access Role NUV:", "AccessRoleNuv"},
    {1181, 103, kCheck, true, false, "Enable JWT TIP File Cache", "JwtTipFileCache"},
    {1048, 104, kCombo, true, false, "Log Level:", "LogLevel"},
    {1050, 104, kEdit, true, false, "Log Path:", "LogPath"},
    {1052, 104, kCheck, true, false, "Enable ZYL Logger", "UseZylLogger"},
    {1025, 105, kCombo, false, false, "Result fetcher:", "ResultFetcher"},
    {1027, 105, kEdit, true, false, "Fetch size:", "RowsToFetchPerBlock"},
    {1029, 105, kEdit, true, false, "Min poll period:", "MinQueryExecutionPollingInterval"},
    {1031, 105, kEdit, true, false, "Max poll period:", "MaxQueryExecutionPollingInterval"},
    {1033, 105, kEdit, true, false, "Poll multiplier:", "QueryExecutionPollingIntervalMultiplier"},
    {1035, 105, kEdit, true, false, "Max poll duration:", "MaxPollDuration"},
    {1037, 105, kEdit, true, false, "Connection Timeout:", "ConnectionTimeout"},
    {1039, 105, kEdit, true, false, "Request Timeout:", "RequestTimeout"},
    {1041, 105, kEdit, true, false, "Result Reuse Max Age:", "ReusedResultMaxAgeInMinutes"},
    {1043, 105, kEdit, true, false, "Trusted CA Certificate:", "TrustedCerts"},
    {1045, 105, kCheck, true, false, "Enable Result Reuse", "EnableResultReuse"},
    {1046, 105, kCheck, true, false, "Query External Catalogs", "QueryExternalCatalogs"},
    {1047, 105, kCheck, true, false, "Verify SSL (ZYL-SDK)", "VerifySSL"},
    {1142, 105, kEdit, true, false, "Brelk Result Block Size:", "BrelkResultBlockSize"},
    {1145, 105, kCheck, true, false, "Use Single Catalog And Schema", "UseSingleCatalogAndSchema"},
    {1151, 105, kCheck, true, false, "Use Multiple Brelk threads", "UseMultipleBrelkThreads"},
    {1162, 105, kEdit, true, false, "String Column Length:", "StringColumnLength"},
    {1164, 105, kEdit, true, false, "Complex Column Length:", "ComplexTypeColumnLength"},
    {1166, 105, kCheck, true, false, "Use Query To List Tables", "UseQueryToListTables"},
    {1167, 105, kCheck, true, false, "Use WChar Types", "UseWCharForStringTypes"},
    {1053, 106, kEdit, true, false, "Proxy Host:", "ProxyHost"},
    {1055, 106, kEdit, true, false, "Proxy Port:", "ProxyPort"},
    {1057, 106, kEdit, true, false, "Proxy Username:", "ProxyUID"},
    {1059, 106, kEdit, true, true, "Proxy Password:", "ProxyPWD"},
    {1061, 106, kEdit, true, false, "Non-Proxy Host:", "NonProxyHost"},
    {1063, 106, kCheck, true, false, "Enable Proxy", "UseProxy"},
    {1064, 107, kEdit, true, false, "Quarlo Endpoint Override:", "EndpointOverride"},
    {1066, 107, kEdit, true, false, "Streaming Endpoint Override:", "StreamingEndpointOverride"},
    {1068, 107, kEdit, true, false, "STS Endpoint Override:", "StsEndpointOverride"},
    {1070, 107, kEdit, true, false, "Kalvora Endpoint Override:", "KalvoraEndpointOverride"},
    {1143, 107, kEdit, true, false, "Brelk Endpoint Override:", "BrelkEndpointOverride"},
    {1156, 107, kEdit, true, false, "SSO Endpoint Override:", "SSOEndpointOverride"},
    {1158, 107, kEdit, true, false, "SSO OIDC Endpoint Override:", "SSOOIDCEndpointOverride"},
    {1169, 107, kEdit, true, false, "SSO ADMIN Endpoint Override:", "SSOAdminEndpointOverride"},
};

// Each key here also has a masked row in the table, but the two do different jobs: the masked flag
// concerns what a control shows, while this list makes WriteDsn protect the value before it is
// stored. A new secret therefore needs both. The array size is written out, so a sixth key does
// not compile until the 5 is raised.
constexpr std::array<const char*, 5> kProtectedDsnKeys = {"PWD", "ProxyPWD", "client_secret",
                                                          "SessionToken", "web_identity_token"};

// Built on first use (thread-safe) and never changed, so it is read without a lock.
const std::unordered_map<int, const DsnField*>& FieldsById() {
  // Holds pointers into kDsnFields instead of copies; they stay valid because that vector is const
  // and so never reallocates. The table is filled during static initialisation and the index is
  // built just once, so the first lookup has to come after that point: an index built earlier
  // would not contain the rows and would not be rebuilt.
  static const std::unordered_map<int, const DsnField*> by_id = [] {
    std::unordered_map<int, const DsnField*> map;
    // emplace leaves an existing entry alone, so if two rows had the same id, the earlier one
    // would win and the later one could not be found by id, although DsnFieldList would still give
    // it out.
    for (const DsnField& field : kDsnFields) map.emplace(field.id, &field);
    return map;
  }();
  return by_id;
}

}  // namespace

// Gives out the table itself, not a copy. WriteDsn iterates it, so the row order is also the order
// in which the keys of an entry are written.
const std::vector<DsnField>& DsnFieldList() { return kDsnFields; }

// The result points at the table's own row, so callers must not free it. Controls that stand for
// no setting have no row and give null, for example the Test button 1024 or the version text 1137.
const DsnField* FindDsnField(int id) {
  const auto& by_id = FieldsById();
  const auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->second;
}

// Turns the lookup into a string that callers can test for emptiness: 1076 gives "PWD", while 1024
// gives an empty string and a log line. Since no row has an empty key, an empty result can only
// mean an unknown id.
std::string GetDsnNameField(int id) {
  const DsnField* field = FindDsnField(id);
  if (field == nullptr) {
    LOG_MSG("Couldn't find dsn name from dialog field:", id);
    return std::string();
  }
  return field->key;
}

bool IsProtectedDsnKey(const std::string& key) {
  const CaseInsensitiveLess less;
  for (const char* protected_key : kProtectedDsnKeys) {
    // CaseInsensitiveLess gives only an order, so two keys count as equal when neither sorts
    // before the other; "pwd" then matches "PWD". Whole keys are compared, which is why "ProxyPWD"
    // needs its own place in the list besides "PWD".
    if (!less(key, protected_key) && !less(protected_key, key)) return true;
  }
  return false;
}
