#pragma once
// The DSN set-up dialog (101): the main settings, the five option dialogs and the connection test,
// shown over the context's parent window through the current dialog host.

#include <string>

#include "driver/win_config/dialog_host.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/form_model.h"

// "v2.0.5.0 (64-bit)": the driver's version.
std::string DsnSetupVersionText();

class DsnSetupDialog : public DialogProcedure {
 public:
  explicit DsnSetupDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};

// The KMS key field, OK and Test, and under the prompt flag the name and description fields.
void UpdateDsnSetupControls(Form& form, bool prompt);
void SaveDsnSetupFields(Form& form, DsnConfigContext& context);
void InitEncryptionOptionCombo(Form& form, const ConnectionSettings& settings, bool prompt);

// kDialogOk, kDialogCancel or kDialogCannotShow.
int ShowDsnSetupDialog(DsnConfigContext& context);
