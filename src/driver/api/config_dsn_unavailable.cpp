// Until the DSN set-up dialogs exist, the installer's request is refused: DSNs are written to
// odbc.ini with the installer's own tools.
#include "driver/api/config_dsn.h"
#include "driver/zyl_logger.h"

BOOL DriverConfigDsn(SQLHWND, WORD request, const void*, const void*, bool wide) {
  LOG_ERROR("DSN set-up is not available; request:", request, "wide:", wide);
  return 0;  // FALSE
}
