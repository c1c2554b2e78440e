/*
 * Drives the authentication dialog from one table that lists, for each sign-in type, the controls
 * to show, grey out and require. On opening, the fields are hidden, filled from the settings and
 * then revealed for the selected type; picking another type repeats the hide and reveal steps. A
 * notification from one of the listed source controls re-runs only the rule that enables OK. The
 * settings in the shared context are written only when OK is pressed, so cancelling leaves them as
 * they were.
 */
#include "driver/win_config/auth_dialog.h"

#include "driver/auth/auth.h"
#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dialog_fields.h"

namespace {

// The user name group.
constexpr int kUserName = 1074;
constexpr int kPassword = 1076;
// Left out of kAuthEdits: its value is the selected item, so OnInit and OnCommand load and save it
// separately.
constexpr int kTypeCombo = 1072;
constexpr int kMfaTypeCombo = 1100;

// 1132, 1133 and 1134 are the identity-provider group: proxy, data-lake and TLS check boxes.
const std::vector<AuthTypeFields> kAuthTypes = {
    {"IAM Credentials", true, {1078}, {}, {}},
    {"Default Credentials", false, {}, {}, {}},
    {"IAM Profile", false, {1078, 1080, 1082, 1119}, {1078}, {1119}},
    {"External Credentials", false, {1148, 1150, 1080}, {}, {1148}},
    {"AzureAD", true, {1080, 1082, 1088, 1090, 1092, 1132, 1133, 1134}, {}, {1088, 1090, 1092}},
    {"BrowserAzureAD", false, {1080, 1082, 1088, 1090, 1109, 1153, 1132, 1133, 1134}, {}, {}},
    {"BrowserSAML", false, {1080, 1082, 1104, 1106, 1109, 1133}, {}, {}},
    {"Okta",
     true,
     {1080, 1082, 1084, 1086, 1094, 1096, 1098, 1100, 1102, 1154, 1132, 1133, 1134},
     {},
     {}},
    {"JWT", false, {1080, 1082, 1115, 1117}, {}, {1080, 1115, 1117}},
    {"JWT_TIP",
     false,
     {1173, 1175, 1082, 1115, 1117, 1177, 1179, 1181},
     {},
     {1173, 1175, 1115, 1117}},
    {"Ping", true, {1080, 1082, 1084, 1086, 1113, 1161, 1132, 1133, 1134}, {}, {1084, 1086, 1113}},
    {"Instance Profile", false, {}, {}, {}},
    {"ADFS", true, {1080, 1082, 1084, 1086, 1111, 1132, 1133, 1134}, {}, {}},
    {"BrowserSSOOIDC",
     false,
     {1120, 1122, 1124, 1127, 1129, 1131, 1152},
     {},
     {1120, 1122, 1127, 1129}},
};

// Saved in this order, hidden ones included; 1100's edit text is replaced by its item after.
const std::vector<int> kAuthEdits = {1074, 1076, 1078, 1080, 1082, 1119, 1088, 1090, 1092,
                                     1084, 1086, 1094, 1096, 1115, 1117, 1104, 1106, 1109,
                                     1113, 1111, 1161, 1122, 1120, 1124, 1127, 1129, 1131,
                                     1098, 1100, 1102, 1148, 1150, 1173, 1175, 1177, 1179};
const std::vector<int> kAuthCheckBoxes = {1132, 1133, 1134, 1152, 1153, 1154, 1181};
// Controls whose notifications re-run the OK rule.
const std::vector<int> kAuthOkRuleSources = {
    1080, 1082, 1084, 1086, 1088, 1090, 1092, 1104, 1106, 1109, 1111, 1113, 1115, 1117, 1119,
    1120, 1122, 1124, 1127, 1129, 1148, 1152, 1153, 1154, 1173, 1175, 1177, 1179, 1181};

// The row of the chosen type: the selected list item only, through the connect path's reading
// of the text (an empty or unknown text is "IAM Credentials", logged).
const AuthTypeFields& ChosenAuthType(const Form& form) {
  const std::string chosen =
      AuthenticationTypeToString(StringToAuthenticationType(GetTextFromComboBox(form, kTypeCombo)));
  for (const AuthTypeFields& row : kAuthTypes) {
    if (chosen == row.type) return row;
  }
  return kAuthTypes.front();
}

bool IsAuthOkRuleSource(int id) {
  for (const int source : kAuthOkRuleSources) {
    if (source == id) return true;
  }
  return false;
}

}  // namespace

const std::vector<AuthTypeFields>& AuthTypeTable() { return kAuthTypes; }

// Hides the fields of every type, not just those last shown, so the earlier choice need not be
// remembered. Ids shared by several rows are simply hidden again.
void HideAuthFields(Form& form) {
  form.Show(kUserName, false);
  form.Show(kPassword, false);
  for (const AuthTypeFields& row : kAuthTypes) {
    for (const int id : row.shown) form.Show(id, false);
  }
}

void ShowAuthFieldsForType(Form& form) {
  const AuthTypeFields& row = ChosenAuthType(form);
  for (const int id : {kUserName, kPassword}) {
    form.Show(id, true);
    form.Enable(id, row.user_name_enabled);
  }
  // Each field is enabled again because another type may have left it greyed out: 1078 is off for
  // IAM Profile but in use for IAM Credentials.
  for (const int id : row.shown) {
    form.Show(id, true);
    form.Enable(id, true);
  }
  // Must come after the loop above, which enables everything shown; the disabled ids are among
  // them, so the other order would undo the greying.
  for (const int id : row.disabled) form.Enable(id, false);
  UpdateAuthOkButton(form);
}

// OK needs text in every required field of the chosen type. JWT waits for 1080, 1115 and 1117,
// while Okta lists none, so OK is enabled at once. Only emptiness is tested: a single space counts
// as text.
void UpdateAuthOkButton(Form& form) {
  bool complete = true;
  for (const int id : ChosenAuthType(form).required) {
    complete = complete && !GetTextFieldFromDialog(form, id).empty();
  }
  form.Enable(kDialogOk, complete);
}

void AuthDialog::OnInit(Form& form) {
  HideAuthFields(form);
  CenterDialog(form);
  // The texts and the selected type must be in place before ShowAuthFieldsForType at the end,
  // which reads both to pick the fields and to set the state of OK.
  LoadFields(context_.settings, form, kAuthEdits);
  LoadCheckBoxes(context_.settings, form, kAuthCheckBoxes);
  FillComboBox(form, kTypeCombo, kAuthenticationTypeItems,
               context_.settings.GetValue("AuthenticationType"));
  FillComboBox(form, kMfaTypeCombo, kOktaMfaTypeItems, context_.settings.GetValue("okta_mfa_type"));
  ShowAuthFieldsForType(form);
}

void AuthDialog::OnCommand(Form& form, int id, int code) {
  if (id == kTypeCombo) {
    if (code == kComboSelectionChanged || code == kButtonClicked || code == kEditChanged) {
      HideAuthFields(form);
      ShowAuthFieldsForType(form);
    }
  } else if (IsAuthOkRuleSource(id)) {
    UpdateAuthOkButton(form);
  } else if (id == kDialogOk) {
    SaveFields(context_.settings, form, kAuthEdits);
    SaveCheckBoxes(context_.settings, form, kAuthCheckBoxes);
    context_.settings.Set("AuthenticationType", GetTextFromComboBox(form, kTypeCombo));
    context_.settings.Set("okta_mfa_type", GetTextFromComboBox(form, kMfaTypeCombo));
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}
