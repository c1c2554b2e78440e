#pragma once
// Who shows the dialogs. The logic lives in dialog procedures over a form; a host renders the
// form, runs the procedure modally and turns the user's actions into notifications. The library
// keeps no dialog templates: without an installed host nothing can be shown.

#include <sql.h>

#include "driver/win_config/form_model.h"

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Runs the dialog modally over its parent: a dialog of ours (`parent_form`, when one opens
  // another) or the caller's window (`parent_window`, passed on unread, never dereferenced).
  // kDialogOk, kDialogCancel, or kDialogCannotShow.
  virtual int RunModal(SQLHWND parent_window, const Form* parent_form, Form& form,
                       DialogProcedure& procedure) = 0;
};

// Shows nothing: every dialog "cannot be shown".
class NullDialogHost : public DialogHost {
 public:
  int RunModal(SQLHWND parent_window, const Form* parent_form, Form& form,
               DialogProcedure& procedure) override;
};

// The host dialogs are shown through: the installed one, else the setup library's when there is a
// display, else the null host. The caller keeps an
// installed host alive until it installs another (or null).
DialogHost& CurrentDialogHost();
void InstallDialogHost(DialogHost* host);
