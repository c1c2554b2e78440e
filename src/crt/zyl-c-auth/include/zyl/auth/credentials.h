#pragma once
// The runtime's immutable, reference-counted credentials: an access key id, a secret access key,
// an optional session token and an expiration. The secret and the token are wiped when the last
// reference goes.

#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_credentials;

// Seconds since the epoch; this value never expires.
#define ZYL_CREDENTIALS_NEVER_EXPIRES UINT64_MAX

ZYL_EXTERN_C_BEGIN

// Null with ZYL_ERROR_INVALID_ARGUMENT when the key id or the secret is empty. An empty session
// token is stored as none.
struct zyl_credentials* zyl_credentials_new(struct zyl_allocator* allocator,
                                            struct zyl_byte_cursor access_key_id,
                                            struct zyl_byte_cursor secret_access_key,
                                            struct zyl_byte_cursor session_token,
                                            uint64_t expiration_timepoint_seconds);
// Null is ignored.
void zyl_credentials_acquire(const struct zyl_credentials* credentials);
void zyl_credentials_release(const struct zyl_credentials* credentials);

// Empty cursors for what is absent.
struct zyl_byte_cursor zyl_credentials_get_access_key_id(const struct zyl_credentials* credentials);
struct zyl_byte_cursor zyl_credentials_get_secret_access_key(
    const struct zyl_credentials* credentials);
struct zyl_byte_cursor zyl_credentials_get_session_token(const struct zyl_credentials* credentials);
uint64_t zyl_credentials_get_expiration_timepoint_seconds(const struct zyl_credentials* credentials);

ZYL_EXTERN_C_END
