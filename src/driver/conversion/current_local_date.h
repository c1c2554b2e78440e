#pragma once
// Today's date in the machine's local time zone, from the process clock (tests replace it).

#include <sqltypes.h>

// Fails with the runtime error "Can't retrieve the current date." when the local date is not
// available.
DATE_STRUCT GetCurrentLocalDate();
