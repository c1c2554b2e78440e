#pragma once
// The installer's DSN set-up behind ConfigDSN and ConfigDSNW.

#include <sql.h>

// The installer's TRUE and FALSE.
inline constexpr BOOL kInstallerTrue = 1;
inline constexpr BOOL kInstallerFalse = 0;

// Attribute lists are double-NUL-terminated; the wide form passes SQLWCHAR text. Requests 1/4 add,
// 2/5 configure, 3/6 remove a DSN; anything else is refused. Never throws.
BOOL DriverConfigDsn(SQLHWND window, WORD request, const void* driver, const void* attributes,
                     bool wide);
