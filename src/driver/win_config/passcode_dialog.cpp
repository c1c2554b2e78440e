/*
 * Asks for a passcode in a modal dialog and hands the text back through a string reference that
 * PasscodeDialog writes only on OK.
 */
#include "driver/win_config/passcode_dialog.h"

#include "driver/win_config/dialog_fields.h"
#include "driver/win_config/show_dialog.h"

namespace {

constexpr int kPasscodeEdit = 1138;

}  // namespace

void PasscodeDialog::OnInit(Form& form) {
  CenterDialog(form);
  SetTextFieldInDialog(form, "", kPasscodeEdit);
}

void PasscodeDialog::OnCommand(Form& form, int id, int) {
  if (id == kDialogOk) {
    passcode_ = GetTextFieldFromDialog(form, kPasscodeEdit);
    form.End(kDialogOk);
  } else if (id == kDialogCancel) {
    form.End(kDialogCancel);
  }
}

std::string ShowPasscodeDialog() {
  // Stays empty unless OK is pressed, which is why ShowDialog's result can be ignored.
  std::string passcode;
  PasscodeDialog procedure(passcode);
  // Over the desktop: the sign-in has no window of the application to hand.
  ShowDialog(108, nullptr, nullptr, procedure);
  return passcode;
}
