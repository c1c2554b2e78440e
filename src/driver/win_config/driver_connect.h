#pragma once
// The prompt of SQLDriverConnect: the set-up dialog over a copy of the connection's settings,
// shown until they are complete.

#include <sql.h>

class ConnectionSettings;

// 0 when the user completed the settings (they replace `settings` whole), SQL_NO_DATA when the
// user cancelled, SQL_ERROR without a window or when ten dialogs left a setting missing (a dialog
// that cannot be shown counts as one). On anything but 0 `settings` is left as it was. Writes no
// DSN entry and no driver-level value, and posts no diagnostic record.
SQLRETURN HandleDialogWithUser(SQLHWND window, ConnectionSettings& settings);
