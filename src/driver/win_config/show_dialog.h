#pragma once
// Shows one of the set-up dialogs from its description through the current dialog host.

#include <sql.h>

#include "driver/win_config/form_model.h"

// Over our own dialog `parent_form`, or over the caller's `parent_window` when it is null.
// kDialogOk, kDialogCancel or kDialogCannotShow (also for an id without a description).
int ShowDialog(int dialog_id, SQLHWND parent_window, const Form* parent_form,
               DialogProcedure& procedure);
