#pragma once
// The DSN set-up dialog, shown over the context's parent window through the current dialog host.

#include <functional>

#include "driver/win_config/dialog_host.h"
#include "driver/win_config/dsn_config_context.h"

// kDialogOk, kDialogCancel or kDialogCannotShow.
int ShowDsnSetupDialog(DsnConfigContext& context);

// The dialog that ShowDsnSetupDialog runs; empty puts the built-in one back.
using DsnSetupDialogRunner = std::function<int(DialogHost&, DsnConfigContext&)>;
void ReplaceDsnSetupDialog(DsnSetupDialogRunner runner);
