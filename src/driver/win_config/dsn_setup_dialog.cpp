/*
 * Drives the main set-up dialog: fills the form from the context, keeps its buttons in step with
 * what is entered, and copies the fields back on OK and on Test. The option dialogs and the test
 * run modally over this form and work on the same context, so they need no result passed back.
 */
#include "driver/win_config/dsn_setup_dialog.h"

#include <vector>

#include "driver/common/driver_constants.h"
#include "driver/win_config/auth_dialog.h"
#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dialog_fields.h"
#include "driver/win_config/option_dialogs.h"
#include "driver/win_config/show_dialog.h"
#include "driver/win_config/test_dialog.h"

namespace {

constexpr int kNameEdit = 1001;
constexpr int kDescriptionEdit = 1003;
constexpr int kEncryptionCombo = 1015;
constexpr int kKmsKeyEdit = 1017;
constexpr int kTestButton = 1024;
constexpr int kVersionStatic = 1137;

const std::vector<int> kSetupEdits = {1001, 1003, 1005, 1007, 1009, 1011, 1013, 1017};
// Notifications from these re-run the enabling rules.
const std::vector<int> kSetupRuleSources = {1001, 1005, 1007, 1009, 1013, 1015};

template <class Dialog>
void ShowOptionDialog(int dialog_id, const Form& parent, DsnConfigContext& context) {
  Dialog procedure(context);
  ShowDialog(dialog_id, context.parent_window, &parent, procedure);  // its result is not used
}

bool IsSetupRuleSource(int id) {
  for (const int source : kSetupRuleSources) {
    if (source == id) return true;
  }
  return false;
}

}  // namespace

void UpdateDsnSetupControls(Form& form, bool prompt) {
  const std::string option = GetTextFieldFromDialog(form, kEncryptionCombo);
  // The key can be edited for any other text, including an empty or a typed-in one; the comparison
  // is exact, so case matters.
  form.Enable(kKmsKeyEdit, option != "NOT_SET" && option != "SSE_BRELK");
  bool complete = true;
  for (const int id : {1001, 1005, 1007, 1009}) {
    // Under the prompt flag the name edit is disabled below, so requiring a name would leave the
    // user no way to enable OK.
    if (prompt && id == kNameEdit) continue;
    complete = complete && !GetTextFieldFromDialog(form, id).empty();
  }
  form.Enable(kDialogOk, complete);
  form.Enable(kTestButton, complete);
  if (prompt) {
    form.Enable(kNameEdit, false);
    form.Enable(kDescriptionEdit, false);
  }
}

void SaveDsnSetupFields(Form& form, DsnConfigContext& context) {
  SaveFields(context.settings, form, kSetupEdits);
  // The edit text, so an option typed in is stored as typed.
  SaveFields(context.settings, form, {kEncryptionCombo});
}

void InitEncryptionOptionCombo(Form& form, const ConnectionSettings& settings, bool prompt) {
  FillComboBox(form, kEncryptionCombo, kEncryptionOptionItems,
               settings.GetValue("BrelkOutputEncOption"));
  UpdateDsnSetupControls(form, prompt);
}

void DsnSetupDialog::OnInit(Form& form) {
  CenterDialog(form);
  LoadFields(context_.settings, form, kSetupEdits);
  // Has to follow LoadFields: it ends by running the enabling rules, which read the edits, so run
  // earlier it would judge OK and Test on fields not yet filled.
  InitEncryptionOptionCombo(form, context_.settings, context_.prompt);
  SetTextFieldInDialog(form, DsnSetupVersionText(), kVersionStatic);
}

void DsnSetupDialog::OnCommand(Form& form, int id, int) {
  switch (id) {
    case kDialogOk:
      SaveDsnSetupFields(form, context_);
      form.End(kDialogOk);
      return;
    case kDialogCancel:
      form.End(kDialogCancel);
      return;
    case kTestButton: {
      // The test is given the context, not the form, so the typed values must be saved first. They
      // stay in the context even if this dialog is then cancelled.
      SaveDsnSetupFields(form, context_);
      TestDialog test(context_);
      ShowDialog(102, context_.parent_window, &form, test);
      return;
    }
    case 1019:
      return ShowOptionDialog<AuthDialog>(103, form, context_);
    case 1020:
      return ShowOptionDialog<AdvancedDialog>(105, form, context_);
    case 1021:
      return ShowOptionDialog<LoggingDialog>(104, form, context_);
    case 1022:
      return ShowOptionDialog<EndpointDialog>(107, form, context_);
    case 1023:
      return ShowOptionDialog<ProxyDialog>(106, form, context_);
    default:
      // The notification code is not looked at. Fields outside the rules, such as 1003 and 1011,
      // change nothing here.
      if (IsSetupRuleSource(id)) UpdateDsnSetupControls(form, context_.prompt);
  }
}

std::string DsnSetupVersionText() { return "v" + std::string(kInfoDriverVersion) + " (64-bit)"; }

int ShowDsnSetupDialog(DsnConfigContext& context) {
  DsnSetupDialog procedure(context);
  return ShowDialog(101, context.parent_window, nullptr, procedure);
}
