#include "driver/win_config/driver_connect.h"

#include "driver/zyl_logger.h"

// No window can be shown on this platform.
SQLRETURN HandleDialogWithUser(SQLHWND window, ConnectionSettings&) {
  if (window == nullptr) {
    LOG_MSG("Windows handler is nullptr!");
    return SQL_ERROR;
  }
  LOG_ERROR("No dialog can be shown on this platform.");
  return SQL_ERROR;
}
