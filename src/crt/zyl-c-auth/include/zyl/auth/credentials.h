#pragma once
// The runtime's immutable, reference-counted credentials: an access key id with a secret access
// key and an optional session token, an access key id with a P-256 key pair derived from such
// keys (the asymmetric signature), or the anonymous identity. Secrets and keys are wiped when the
// last reference goes. Also the handle that every credentials provider fills.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_list.h>
#include <zyl/io/retry_strategy.h>

struct zyl_allocator;
struct zyl_credentials;
struct zyl_credentials_provider;
struct zyl_ecc_key_pair;
struct zyl_string;

// Seconds since the epoch; this value never expires.
#define ZYL_CREDENTIALS_NEVER_EXPIRES UINT64_MAX

// The provider's answer. The callback gets no reference of its own: it acquires the credentials
// to keep them past the call. Null credentials come with the error code.
typedef void(zyl_on_get_credentials_complete_fn)(struct zyl_credentials* credentials,
                                                 int error_code, void* user_data);

typedef void(zyl_credentials_provider_shutdown_completed_fn)(void* user_data);

struct zyl_credentials_provider_shutdown_options {
  zyl_credentials_provider_shutdown_completed_fn* shutdown_callback;  // may be null
  void* shutdown_user_data;
};

struct zyl_credentials_provider_vtable {
  // 0 when the callback will run exactly once (maybe before this returns, maybe on another
  // thread), -1 with the error raised when it never will.
  int (*get_credentials)(struct zyl_credentials_provider* provider,
                         zyl_on_get_credentials_complete_fn callback, void* user_data);
  void (*destroy)(struct zyl_credentials_provider* provider);
};

struct zyl_credentials_provider {
  const struct zyl_credentials_provider_vtable* vtable;
  struct zyl_allocator* allocator;
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  void* impl;
  int64_t ref_count;  // changed only atomically; 1 at creation
};

// A request for credentials that a provider answers later.
struct zyl_credentials_query {
  struct zyl_list_node node;
  struct zyl_credentials_provider* provider;  // one reference held
  zyl_on_get_credentials_complete_fn* callback;
  void* user_data;
};

ZYL_EXTERN_C_BEGIN

// Null with ZYL_ERROR_INVALID_ARGUMENT when the key id or the secret is empty. An empty session
// token is stored as none.
struct zyl_credentials* zyl_credentials_new(struct zyl_allocator* allocator,
                                            struct zyl_byte_cursor access_key_id,
                                            struct zyl_byte_cursor secret_access_key,
                                            struct zyl_byte_cursor session_token,
                                            uint64_t expiration_timepoint_seconds);
// The same from runtime strings; the session token may be null.
struct zyl_credentials* zyl_credentials_new_from_string(
    struct zyl_allocator* allocator, const struct zyl_string* access_key_id,
    const struct zyl_string* secret_access_key, const struct zyl_string* session_token,
    uint64_t expiration_timepoint_seconds);
// Credentials that sign nothing: a run with them ends at once with an empty result.
struct zyl_credentials* zyl_credentials_new_anonymous(struct zyl_allocator* allocator);
// New credentials with the source's key id, session token and expiration and a P-256 key pair
// derived from its key id and secret; null when that cannot be done.
struct zyl_credentials* zyl_credentials_derive_ecc(struct zyl_allocator* allocator,
                                                   const struct zyl_credentials* credentials);

// Null is ignored.
void zyl_credentials_acquire(const struct zyl_credentials* credentials);
void zyl_credentials_release(const struct zyl_credentials* credentials);

// Empty cursors for what the kind has not or what is absent.
struct zyl_byte_cursor zyl_credentials_get_access_key_id(const struct zyl_credentials* credentials);
struct zyl_byte_cursor zyl_credentials_get_secret_access_key(
    const struct zyl_credentials* credentials);
struct zyl_byte_cursor zyl_credentials_get_session_token(const struct zyl_credentials* credentials);
uint64_t zyl_credentials_get_expiration_timepoint_seconds(const struct zyl_credentials* credentials);
// The derived key pair, no reference added; null for the other kinds.
struct zyl_ecc_key_pair* zyl_credentials_get_ecc_key_pair(const struct zyl_credentials* credentials);
bool zyl_credentials_is_anonymous(const struct zyl_credentials* credentials);

// The P-256 signing key of a key id and secret: counter-mode derivation over HMAC-SHA-256, the
// first candidate below the group order minus one taken. Deterministic; null when it fails.
struct zyl_ecc_key_pair* zyl_ecc_key_pair_derive_from_credentials(
    struct zyl_allocator* allocator, const struct zyl_credentials* credentials);

// Provider handle. Acquire passes null through; release ignores null, destroys the provider at
// the last reference and always returns null.
struct zyl_credentials_provider* zyl_credentials_provider_acquire(
    struct zyl_credentials_provider* provider);
struct zyl_credentials_provider* zyl_credentials_provider_release(
    struct zyl_credentials_provider* provider);
int zyl_credentials_provider_get_credentials(struct zyl_credentials_provider* provider,
                                             zyl_on_get_credentials_complete_fn callback,
                                             void* user_data);
// Calls the shutdown callback, when the provider has one.
void zyl_credentials_provider_invoke_shutdown_callback(struct zyl_credentials_provider* provider);

void zyl_credentials_query_init(struct zyl_credentials_query* query,
                                struct zyl_credentials_provider* provider,
                                zyl_on_get_credentials_complete_fn* callback, void* user_data);
// Null is ignored.
void zyl_credentials_query_clean_up(struct zyl_credentials_query* query);

// How to retry a failed credentials request, from the HTTP status and the runtime error code.
enum zyl_retry_error_type zyl_credentials_provider_compute_retry_error_type(int response_code,
                                                                           int error_code);

ZYL_EXTERN_C_END
