#pragma once
// The one-time passcode dialog (108) of the multi-factor sign-in.

#include <string>

#include "driver/win_config/form_model.h"

class PasscodeDialog : public DialogProcedure {
 public:
  explicit PasscodeDialog(std::string& passcode) : passcode_(passcode) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  std::string& passcode_;
};

// The text typed, as typed (blanks kept); empty when the dialog was cancelled, closed or could
// not be shown.
std::string ShowPasscodeDialog();
