#include "driver/win_config/driver_connect.h"

#include <sqlext.h>

#include "driver/auth/parameter_validation.h"
#include "driver/connection_settings.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/dsn_setup_dialog.h"
#include "driver/zyl_logger.h"

namespace {

constexpr int kPromptAttemptLimit = 10;

}  // namespace

SQLRETURN HandleDialogWithUser(SQLHWND window, ConnectionSettings& settings) {
  // The handle only says that the application allows a dialog; it is never read.
  if (window == nullptr) {
    LOG_MSG("Windows handler is nullptr!");
    return SQL_ERROR;
  }
  DsnConfigContext context(settings);
  context.parent_window = window;
  context.dsn_name = settings.GetValue("DSN");
  context.prompt = context.dsn_name.empty();

  for (int attempt = 0;; ++attempt) {
    if (attempt == kPromptAttemptLimit) {
      LOG_MSG("Reached the limit for the get parameters attempts.");
      return SQL_ERROR;
    }
    LOG_MSG("Get connection parameter from dialog box:", attempt);
    // A dialog that cannot be shown counts as an attempt like OK does.
    if (ShowDsnSetupDialog(context) == kDialogCancel) return SQL_NO_DATA;
    if (!ValidateRequiredParameters(context.settings)) break;
  }
  settings.ReplaceAll(context.settings);
  return SQL_SUCCESS;
}
