#pragma once
// The prompt of SQLDriverConnect: the dialog that asks the user for the missing settings.

#include <sql.h>

class ConnectionSettings;

// 0 when the user completed the settings (written into `settings`), SQL_NO_DATA when the user
// cancelled, SQL_ERROR when no dialog could be shown or the settings stayed incomplete. Posts no
// diagnostic record.
SQLRETURN HandleDialogWithUser(SQLHWND window, ConnectionSettings& settings);
