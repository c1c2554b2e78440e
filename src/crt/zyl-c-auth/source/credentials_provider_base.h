#pragma once
// What every provider constructor does to its handle.

#include <zyl/auth/credentials.h>

// Reference count 1, the kind's table, its data and the shutdown options.
void zyl_credentials_provider_init_base(struct zyl_credentials_provider* provider,
                                        struct zyl_allocator* allocator,
                                        const struct zyl_credentials_provider_vtable* vtable,
                                        void* impl,
                                        const struct zyl_credentials_provider_shutdown_options* shutdown);
