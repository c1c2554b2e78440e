/*
 * Runs the four option dialogs by copying values between the context's settings and the form's
 * controls. Each OnInit centres the form and loads its controls; each OnCommand saves them on OK
 * and then ends the form, while Cancel ends it with the settings untouched. The proxy dialog also
 * ties its edits and its OK button to a check box.
 */
#include "driver/win_config/option_dialogs.h"

#include <vector>

#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dialog_fields.h"

namespace {

// The same lists drive loading and saving, so an id added here is handled in both directions.
const std::vector<int> kAdvancedEdits = {1027, 1029, 1031, 1033, 1035, 1037,
                                         1039, 1041, 1043, 1142, 1162, 1164};
const std::vector<int> kAdvancedCheckBoxes = {1045, 1047, 1046, 1145, 1166, 1151, 1167};
const std::vector<int> kProxyEdits = {1053, 1055, 1057, 1059, 1061};
const std::vector<int> kEndpointEdits = {1064, 1066, 1068, 1070, 1143, 1156, 1158, 1169};

bool ProxyFieldHoldsText(const Form& form, int id) {
  return !GetTextFieldFromDialog(form, id).empty();
}

// OK is available when 1063 is unchecked, or when 1053 and 1055 both hold text. With 1063 checked,
// 1053 filled and 1055 empty, it is disabled.
void ApplyProxyOkRule(Form& form) {
  form.Enable(kDialogOk, !IsCheckBoxChecked(form, 1063) ||
                             (ProxyFieldHoldsText(form, 1053) && ProxyFieldHoldsText(form, 1055)));
}

// The check box switches the edits on or off together, then OK is worked out again because its
// rule depends on the same box.
void ApplyProxyEnablingRule(Form& form) {
  const bool on = IsCheckBoxChecked(form, 1063);
  for (const int id : kProxyEdits) form.Enable(id, on);
  ApplyProxyOkRule(form);
}

bool IsEndpointEdit(int id) {
  for (const int candidate : kEndpointEdits) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

void LoggingDialog::OnInit(Form& form) {
  CenterDialog(form);
  LoadFields(context_.settings, form, {1050});
  LoadCheckBoxes(context_.settings, form, {1052});
  // The stored level is read as a yes or no, so the combo box is handed "1" or "0" and not the
  // stored text.
  FillComboBox(form, 1048, kLogLevelItems, context_.settings.GetAsBool("LogLevel") ? "1" : "0");
}

void LoggingDialog::OnCommand(Form& form, int id, int) {
  if (id == kDialogOk) {
    // The combo box's edit text: a level typed in is stored as typed.
    SaveFields(context_.settings, form, {1050, 1048});
    SaveCheckBoxes(context_.settings, form, {1052});
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}

void AdvancedDialog::OnInit(Form& form) {
  CenterDialog(form);
  const std::string fetcher = context_.settings.GetValue("ResultFetcher");
  // An unset fetcher is offered as "auto"; OK then stores whatever text the combo box holds.
  FillComboBox(form, 1025, kResultFetcherItems, fetcher.empty() ? "auto" : fetcher);
  LoadFields(context_.settings, form, kAdvancedEdits);
  LoadCheckBoxes(context_.settings, form, kAdvancedCheckBoxes);
}

void AdvancedDialog::OnCommand(Form& form, int id, int) {
  if (id == kDialogOk) {
    context_.settings.Set("ResultFetcher", GetTextFromComboBox(form, 1025));
    SaveFields(context_.settings, form, kAdvancedEdits);
    SaveCheckBoxes(context_.settings, form, kAdvancedCheckBoxes);
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}

void ProxyDialog::OnInit(Form& form) {
  CenterDialog(form);
  LoadFields(context_.settings, form, kProxyEdits);
  LoadCheckBoxes(context_.settings, form, {1063});
  // Must follow both loads, since the rule reads the check box and the two edits.
  ApplyProxyEnablingRule(form);
}

void ProxyDialog::OnCommand(Form& form, int id, int) {
  if (id == 1063) {
    ApplyProxyEnablingRule(form);
  } else if (id == 1053 || id == 1055) {
    // A change of text can affect only OK; which edits are enabled depends on the check box alone.
    ApplyProxyOkRule(form);
  } else if (id == kDialogOk) {
    // Disabled edits keep their values and are saved with the rest.
    SaveFields(context_.settings, form, kProxyEdits);
    SaveCheckBoxes(context_.settings, form, {1063});
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}

void EndpointDialog::OnInit(Form& form) {
  CenterDialog(form);
  LoadFields(context_.settings, form, kEndpointEdits);
  // No endpoint is required, so OK is enabled from the start and stays so after an edit, even one
  // that empties a field.
  form.Enable(kDialogOk, true);
}

void EndpointDialog::OnCommand(Form& form, int id, int) {
  if (IsEndpointEdit(id)) {
    form.Enable(kDialogOk, true);
  } else if (id == kDialogOk) {
    SaveFields(context_.settings, form, kEndpointEdits);
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}
