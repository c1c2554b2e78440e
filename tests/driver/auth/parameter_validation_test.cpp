#include "driver/auth/parameter_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/connection_settings.h"

namespace {

std::string Missing(const MissingParameter& result) { return result ? *result : "none"; }

constexpr const char* kPrefix = "Required connection parameter is missing: ";

TEST(RequiredSettings, EachKindReportsItsFirstMissingKey) {
  const struct {
    const char* settings;
    MissingParameter (*validate)(const ConnectionSettings&);
    const char* missing;  // null: nothing is missing
  } cases[] = {
      {"uid=u;pwd=p", ValidateIAMRequiredParameters, nullptr},      // keys ignore case
      {"UID=u;PWD=", ValidateIAMRequiredParameters, "PWD"},         // empty counts as missing
      {"UID={ };PWD={ }", ValidateIAMRequiredParameters, nullptr},  // blanks count as present
      {"PWD=p;client_id=c", ValidateAzureAdRequiredParameters, "UID"},
      {"UID=u;PWD=p;idp_tenant=t;client_id=c", ValidateAzureAdRequiredParameters, "client_secret"},
      {"idp_host=h", ValidateAdfsRequiredParameters, "idp_port"},
      {"client_id=c", ValidateBrowserAzureAdRequiredParameters, "idp_tenant"},
      {"", ValidateBrowserSamlRequiredParameters, "login_url"},
      {"sso_oidc_region=r;sso_oidc_start_url=s;sso_oidc_account_id=a",
       ValidateBrowserSSOOIDCRequiredParameters, "sso_oidc_role_name"},
      {"", ValidateExternalCredentialRequiredParameters, "ExecutablePath"},
      {"preferred_role=r", ValidateJwtRequiredParameters, "role_session_name"},
      {"web_identity_token=t;ApplicationRoleNuv=a;role_session_name=s",
       ValidateJwtTipRequiredParameters, "WorkgroupNuv"},
      {"UID=u;PWD=p;idp_host=h;idp_port=1;app_id=a", ValidateOktaRequiredParameters, "app_name"},
      {"idp_host=h;idp_port=1;partner_spid=s", ValidatePingRequiredParameters, nullptr},
      {"", ValidateBasicRequiredParameters, "ZylRegion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const ConnectionSettings settings(CreateAttrFromString(c.settings), SettingsMap());
    EXPECT_EQ(Missing(c.validate(settings)),
              c.missing ? std::string(kPrefix) + c.missing : std::string("none"));
  }
}

// Whether the prompt and SQLBrowseConnect must ask for more: the region first, then the
// kind's keys, only for the kinds that prompt for them.
TEST(RequiredSettings, ThePromptChecksTheRegionAndThePromptingKindsOnly) {
  const struct {
    const char* settings;
    bool missing;
  } cases[] = {
      {"UID=u;PWD=p", true},  // no region: the kind is not looked at
      {"ZylRegion=r;UID=u;PWD=p", false},
      {"ZylRegion=r;UID=u", true},
      {"ZylRegion=r;AuthenticationType=Azure AD;UID=u", true},   // unknown kind: static keys
      {"ZylRegion=r;AuthenticationType=BrowserAzureAD", false},  // its provider checks later
      {"ZylRegion=r;AuthenticationType=JWT_TIP;web_identity_token=t", true},
      {"ZylRegion=r;AuthenticationType=default credentials", false},
      {"ZylRegion=r;AuthenticationType=Ping;idp_host=h;idp_port=1", true},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings(CreateAttrFromString(c.settings), SettingsMap());
    EXPECT_EQ(ValidateRequiredParameters(settings), c.missing) << c.settings;
  }
}

TEST(RequiredSettings, BrowseConnectListsTheRegionTheKindsKeysAndTheOptionalOnes) {
  const std::string optional =
      "*ResultFetcher:ResultFetcher=?;*RowsToFetchPerBlock:RowsToFetchPerBlock=?;"
      "*BrelkOutputEncOption:BrelkOutputEncOption=?;*role_session_name:role_session_name=?;"
      "*UseProxy:UseProxy=?;*UseProxyForIdP:UseProxyForIdP=?;*NonProxyHost:NonProxyHost=?;"
      "*KalvoraEnabled:KalvoraEnabled=?;*QueryExternalCatalogs:QueryExternalCatalogs=?;"
      "*ProxyUID:ProxyUID=?;*ProxyPWD:ProxyPWD=?;*BrelkOutputEncKMSKey:BrelkOutputEncKMSKey=?;"
      "*BrelkOutputLocation:BrelkOutputLocation=?;*BrelkResultBlockSize:BrelkResultBlockSize=?;"
      "*UseSingleCatalogAndSchema:UseSingleCatalogAndSchema=?;";
  const struct {
    const char* kind;
    const char* required;
  } cases[] = {
      {"IAM Credentials", "UID:UID=?;PWD:PWD=?;"},
      {"Default Credentials", ""},
      {"IAM Profile", ""},
      {"ADFS", "idp_host:idp_host=?;idp_port:idp_port=?;"},
      {"AzureAD",
       "UID:UID=?;PWD:PWD=?;idp_tenant:idp_tenant=?;client_id:client_id=?;"
       "client_secret:client_secret=?;"},
      {"JWT", "preferred_role:preferred_role=?;role_session_name:role_session_name=?;"},
      // The keys the prompt checks, or an application that supplies what is listed is asked
      // again with nothing new to give.
      {"JWT_TIP",
       "web_identity_token:web_identity_token=?;ApplicationRoleNuv:ApplicationRoleNuv=?;"
       "WorkgroupNuv:WorkgroupNuv=?;role_session_name:role_session_name=?;"},
      {"Okta",
       "UID:UID=?;PWD:PWD=?;idp_host:idp_host=?;idp_port:idp_port=?;app_id:app_id=?;"
       "app_name:app_name=?;"},
      {"Ping", "idp_host:idp_host=?;idp_port:idp_port=?;partner_spid:partner_spid=?;"},
      {"Instance Profile", ""},
      // The browser kinds and the external program are checked by their providers only.
      {"BrowserAzureAD", ""},
      {"BrowserSAML", ""},
      {"BrowserSSOOIDC", ""},
      {"External Credentials", ""},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings;
    settings.Set("AuthenticationType", c.kind);
    settings.Set("UID", "already given");  // listed whether or not it has a value
    const std::string answer = BuildBrowseConnectString(settings);
    EXPECT_EQ(answer, std::string("ZylRegion:ZylRegion=?;") + c.required + optional) << c.kind;

    // An application that gives a value to every required key listed is not asked again.
    for (size_t at = 0; at < answer.size() && answer[at] != '*';) {
      const size_t colon = answer.find(':', at);
      settings.Set(answer.substr(at, colon - at), "given");
      at = answer.find(';', colon) + 1;
    }
    EXPECT_FALSE(ValidateRequiredParameters(settings)) << c.kind;
  }
}

}  // namespace
