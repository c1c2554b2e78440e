#pragma once
// Start and stop of the common library: registers and unregisters its error table and log
// subjects, starts the JSON module with the allocator, and at clean-up joins every managed thread.
// Runs once (a second call does nothing) on the start-up thread, before any other runtime thread
// exists; the first clean-up ends the library for every user.

#include <zyl/common/c_linkage.h>

struct zyl_allocator;

ZYL_EXTERN_C_BEGIN

void zyl_common_library_init(struct zyl_allocator* allocator);
void zyl_common_library_clean_up(void);

ZYL_EXTERN_C_END
