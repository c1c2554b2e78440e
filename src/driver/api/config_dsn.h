#pragma once
// The installer's DSN set-up behind ConfigDSN and ConfigDSNW.

#include <sql.h>

// Attribute lists are double-NUL-terminated; the wide form passes SQLWCHAR text.
BOOL DriverConfigDsn(SQLHWND window, WORD request, const void* driver, const void* attributes,
                     bool wide);
