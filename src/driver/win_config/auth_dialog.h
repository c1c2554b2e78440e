#pragma once
// The authentication options dialog (103): for the chosen sign-in kind it shows the fields that
// kind uses, greys out the user name and password where it does not use them, and enables OK once
// the fields it cannot do without are filled in.

#include <string>
#include <vector>

#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/form_model.h"

// What the dialog shows for one sign-in kind.
struct AuthTypeFields {
  const char* type;
  bool user_name_enabled;
  std::vector<int> shown;     // besides the user name group
  std::vector<int> disabled;  // shown, but greyed out
  std::vector<int> required;  // must hold text before OK is enabled
};

// The fourteen kinds in the order of the dialog's list.
const std::vector<AuthTypeFields>& AuthTypeTable();

class AuthDialog : public DialogProcedure {
 public:
  explicit AuthDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};

void HideAuthFields(Form& form);
void ShowAuthFieldsForType(Form& form);
void UpdateAuthOkButton(Form& form);
