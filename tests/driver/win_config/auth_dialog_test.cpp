/*
 * Plays scripted user actions on the authentication dialog and checks what it shows, greys out,
 * requires and stores. A script is a list of steps that Run carries out in order on an AuthDialog
 * over the shared context_.settings, with Look steps reading the form in between. A step on a
 * control that cannot take it is noted in host_.refused() instead of being carried out. Entered
 * values reach the settings with OK and not with Cancel, so the tests read the settings after Run
 * returns.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/win_config/auth_dialog.h"
#include "driver/win_config/dialog_test_support.h"

namespace {

using quarlo::testing::Check;
using quarlo::testing::Look;
using quarlo::testing::Press;
using quarlo::testing::Select;
using quarlo::testing::Type;

using Keys = std::set<std::string>;

// The ids of the input controls shown, and of those shown greyed out.
Keys ShownKeys(const Form& form, bool greyed) {
  // Controls are named by their setting's key, which lets the table below list keys instead of
  // ids.
  Keys keys;
  for (const DsnField& field : DsnFieldList()) {
    // 103 is the dialog these tests run. 1072 is the authentication type selector, which belongs
    // to no single type and would turn up in every set.
    if (field.dialog != 103 || field.id == 1072) continue;
    const Control* control = form.Find(field.id);
    // With greyed false each visible control counts, enabled or not; with greyed true only the
    // visible ones that are disabled. The second set is therefore always part of the first.
    if (control != nullptr && control->visible && (!greyed || !control->enabled)) {
      keys.insert(field.key);
    }
  }
  return keys;
}

TEST_F(DialogTest, EveryAuthenticationTypeShowsItsFieldsAndRequiresItsOwn) {
  const Keys idp = {"UseProxyForIdP", "KalvoraEnabled", "SSL_Insecure"};
  const Keys user = {"UID", "PWD"};
  // Takes the first set by value, so idp and user stay unchanged when they are extended for one
  // case.
  auto with = [](Keys keys, const Keys& more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  const struct {
    std::string type;
    Keys shown;  // the user name group besides
    Keys greyed;
    // Filled in this order by the script, with OK checked before each entry.
    std::vector<std::string> required;
  } cases[] = {
      {"IAM Credentials", {"SessionToken"}, {}, {}},
      {"Default Credentials", {}, user, {}},
      {"IAM Profile",
       {"SessionToken", "preferred_role", "duration", "ZylProfile"},
       with(user, {"SessionToken"}),
       {"ZylProfile"}},
      {"ADFS",
       with(idp, {"preferred_role", "duration", "idp_host", "idp_port", "LoginToRP"}),
       {},
       {}},
      {"AzureAD",
       with(idp, {"preferred_role", "duration", "idp_tenant", "client_id", "client_secret"}),
       {},
       {"idp_tenant", "client_id", "client_secret"}},
      {"JWT",
       {"preferred_role", "duration", "web_identity_token", "role_session_name"},
       user,
       {"preferred_role", "web_identity_token", "role_session_name"}},
      {"JWT_TIP",
       {"ApplicationRoleNuv", "WorkgroupNuv", "duration", "web_identity_token", "role_session_name",
        "CustomerYolApplicationNuv", "AccessRoleNuv", "JwtTipFileCache"},
       user,
       {"ApplicationRoleNuv", "WorkgroupNuv", "web_identity_token", "role_session_name"}},
      {"Okta",
       with(idp, {"preferred_role", "duration", "idp_host", "idp_port", "app_id", "app_name",
                  "okta_mfa_wait_time", "okta_mfa_type", "okta_mfa_phone_number", "okta_cache"}),
       {},
       {}},
      {"Ping",
       with(idp, {"preferred_role", "duration", "idp_host", "idp_port", "partner_spid",
                  "ping_uri_param"}),
       {},
       {"idp_host", "idp_port", "partner_spid"}},
      {"Instance Profile", {}, user, {}},
      {"BrowserAzureAD",
       with(idp, {"preferred_role", "duration", "idp_tenant", "client_id", "timeout",
                  "browser_azure_cache"}),
       user,
       {}},
      {"BrowserSAML",
       {"preferred_role", "duration", "login_url", "listen_port", "timeout", "KalvoraEnabled"},
       user,
       {}},
      {"BrowserSSOOIDC",
       {"sso_oidc_start_url", "sso_oidc_region", "sso_oidc_timeout", "sso_oidc_account_id",
        "sso_oidc_role_name", "sso_oidc_scopes", "sso_oidc_cache"},
       user,
       {"sso_oidc_start_url", "sso_oidc_region", "sso_oidc_account_id", "sso_oidc_role_name"}},
      {"External Credentials",
       {"ExecutablePath", "ArgumentList", "preferred_role"},
       user,
       {"ExecutablePath"}},
  };
  // Stops the test when a case is added or dropped without this number.
  ASSERT_EQ(std::size(cases), 14u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The cases share the settings, so values saved by one would fill the required fields of the
    // next and enable OK too early.
    context_.settings.Clear();
    // All cases but the first thus reach their type by a change in the open dialog, not by opening
    // with it.
    context_.settings.Set("AuthenticationType", "IAM Credentials");
    quarlo::testing::ScriptedDialogHost::Script script = {
        Select(1072, c.type), Look([&](const Form& form) {
          EXPECT_EQ(ShownKeys(form, false), with(c.shown, user));
          EXPECT_EQ(ShownKeys(form, true), c.greyed);
          // OK is available at once only for types that require nothing, such as "Default
          // Credentials".
          EXPECT_EQ(form.IsEnabled(kDialogOk), c.required.empty());
          EXPECT_TRUE(LayoutFaults(form).empty()) << ::testing::PrintToString(LayoutFaults(form));
        })};
    for (size_t i = 0; i < c.required.size(); ++i) {
      // The step runs after this loop has ended, so i is captured by value; a reference would
      // point to a variable that is gone. For "JWT" OK is found disabled before each of the three
      // entries and enabled after the last.
      script.push_back(
          Look([&, i](const Form& form) { EXPECT_FALSE(form.IsEnabled(kDialogOk)) << i; }));
      script.push_back(Type(IdOf(c.required[i]), "x"));
    }
    script.push_back(Look([](const Form& form) { EXPECT_TRUE(form.IsEnabled(kDialogOk)); }));
    script.push_back(Press(kDialogOk));
    AuthDialog dialog(context_);
    EXPECT_EQ(Run(103, dialog, script), kDialogOk);
    EXPECT_EQ(context_.settings.GetValue("AuthenticationType"), c.type);
    // Nothing refused means that each required field was shown and could be typed into.
    EXPECT_TRUE(host_.refused().empty()) << ::testing::PrintToString(host_.refused());
  }
}

TEST_F(DialogTest, AuthValuesSurviveTypeChangesAndOnlyItemsAreStored) {
  context_.settings.Set("AuthenticationType", "AzureAD");
  context_.settings.Set("UID", "ann");
  context_.settings.Set("PWD", "pw");
  context_.settings.Set("okta_mfa_type", "smsauthentication");
  context_.settings.Set("KalvoraEnabled", "1");
  AuthDialog dialog(context_);
  // This script ends without pressing OK, which closes the dialog as cancelled.
  ASSERT_EQ(Run(103, dialog,
                {Look([](const Form& form) {
                   EXPECT_EQ(form.Find(1100)->selected, 2);  // "smsauthentication"
                   EXPECT_TRUE(form.Find(1076)->masked);
                 }),
                 Type(1092, "typed-secret"), Select(1072, "Okta"), Type(1084, "idp.example"),
                 Type(1100, "custom"),  // the edit part: never stored
                 Select(1072, "External Credentials"), Type(1148, "/bin/creds"),
                 Type(1072, "Okta"),    // likewise
                 Check(1133, false)}),  // hidden now: refused
            kDialogCancel);
  // The refusal also proves that typing "Okta" into the selector did not switch the type: Okta
  // shows KalvoraEnabled, so the check would have gone through.
  EXPECT_EQ(host_.refused(), (std::vector<std::string>{"check 1133"}));
  EXPECT_EQ(context_.settings.GetValue("client_secret"), "");  // Cancel saved nothing

  // The same dialog object runs again. After the cancel the stored type is still "AzureAD", so the
  // client secret is shown and can be typed once more.
  ASSERT_EQ(Run(103, dialog,
                {Type(1092, "typed-secret"), Select(1072, "Okta"), Type(1100, "custom"),
                 Select(1072, "BrowserSAML"), Check(1133, false),
                 Select(1072, "Default Credentials"), Press(kDialogOk)}),
            kDialogOk);
  // The final type does not show this field; what was entered while it was visible is saved all
  // the same.
  EXPECT_EQ(context_.settings.GetValue("client_secret"), "typed-secret");
  // "Default Credentials" greys out the user name and password but does not clear them.
  EXPECT_EQ(context_.settings.GetValue("UID"), "ann");
  EXPECT_EQ(context_.settings.GetValue("PWD"), "pw");
  EXPECT_EQ(context_.settings.GetValue("AuthenticationType"), "Default Credentials");
  EXPECT_EQ(context_.settings.GetValue("okta_mfa_type"), "smsauthentication");
  // Unchecked while "BrowserSAML" was selected, as that type shows the box and the final one does
  // not.
  EXPECT_EQ(context_.settings.GetValue("KalvoraEnabled"), "0");
  EXPECT_EQ(context_.settings.GetValue("SSL_Insecure"), "0");  // an absent box's key is saved too
}

TEST_F(DialogTest, AnUnknownTypeShowsTheFirstRowAndStoresNoType) {
  context_.settings.Set("AuthenticationType", "Kerberos");
  // Not an item of its list either, so OK replaces it with an empty value, as the last check
  // shows.
  context_.settings.Set("okta_mfa_type", "pager");
  AuthDialog dialog(context_);
  ASSERT_EQ(Run(103, dialog,
                {Look([](const Form& form) {
                   // The selector stays without a selection although the form shows the fields of
                   // the first type, and OK can still be pressed.
                   EXPECT_EQ(form.Find(1072)->selected, kNoItem);
                   EXPECT_TRUE(form.IsVisible(1078));  // "IAM Credentials": the session token
                   EXPECT_TRUE(form.IsEnabled(1074));
                 }),
                 Press(kDialogOk)}),
            kDialogOk);
  EXPECT_TRUE(Logged("Valid authentication type is not found."));
  // The unknown name is not carried over: saving clears it.
  EXPECT_EQ(context_.settings.GetValue("AuthenticationType"), "");
  EXPECT_EQ(context_.settings.GetValue("okta_mfa_type"), "");
}

}  // namespace
