/*
 * Looks up a dialog's description, builds a fresh form from it and runs it modally, so no control
 * state carries over between showings except through the procedure.
 */
#include "driver/win_config/show_dialog.h"

#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dialog_host.h"
#include "driver/zyl_logger.h"

int ShowDialog(int dialog_id, SQLHWND parent_window, const Form* parent_form,
               DialogProcedure& procedure) {
  const DialogDescription* description = FindDialogDescription(dialog_id);
  if (description == nullptr) {
    LOG_ERROR("No description of the dialog:", dialog_id);
    return kDialogCannotShow;
  }
  Form form = BuildForm(*description);
  return CurrentDialogHost().RunModal(parent_window, parent_form, form, procedure);
}
