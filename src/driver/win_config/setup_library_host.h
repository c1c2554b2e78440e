#pragma once
// The dialog host of the setup library beside the driver.

#include "driver/win_config/dialog_host.h"

// Null without a display (then nothing is loaded and nothing waits) or when the library is
// missing or of another version (logged). Loaded once, on the first call with a display.
DialogHost* SetupLibraryDialogHost();
