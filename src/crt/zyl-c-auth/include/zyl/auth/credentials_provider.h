#pragma once
// The runtime's credentials providers that need no network: one constructor per kind, each taking
// an options record that begins with the shutdown options. A provider starts with one reference
// (the creator's); the shutdown callback runs once, when nothing of the provider is in use. Also
// credentials from JSON documents, which the providers that read one share.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/auth/credentials.h>
#include <zyl/auth/zyl_imds_client.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_client_bootstrap;
struct zyl_retry_strategy;
struct zyl_tls_ctx;
// The HTTP operations of the network providers; an options record that leaves it null gets the
// runtime HTTP library's own.
struct zyl_auth_http_function_table;
struct zyl_json_value;
struct zyl_profile;
struct zyl_profile_collection;
struct zyl_retry_strategy;

// Answers with the credentials it was given.
struct zyl_credentials_provider_static_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  const struct zyl_credentials* credentials;  // required; the provider holds a reference
};

// Answers with anonymous credentials: a run signs nothing.
struct zyl_credentials_provider_anonymous_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
};

// Reads ZYL_ACCESS_KEY_ID, ZYL_SECRET_ACCESS_KEY and ZYL_SESSION_TOKEN on every query.
struct zyl_credentials_provider_environment_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
};

typedef int(zyl_credentials_provider_delegate_get_credentials_fn)(
    void* delegate_user_data, zyl_on_get_credentials_complete_fn callback, void* user_data);

// Hands every query to a function of the caller's, which takes over the provider contract.
struct zyl_credentials_provider_delegate_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  zyl_credentials_provider_delegate_get_credentials_fn* get_credentials;  // required
  void* delegate_user_data;
};

typedef int(zyl_credentials_clock_fn)(uint64_t* timestamp);

// Answers from the credentials its source last gave until their refresh time; one source query
// at a time, callers queued meanwhile answered in arrival order.
struct zyl_credentials_provider_cached_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_credentials_provider* source;  // required; the provider holds a reference
  uint64_t refresh_time_in_milliseconds;    // 0: the credentials' expiration decides
  zyl_credentials_clock_fn* high_res_clock_fn;  // null: zyl_high_res_clock_get_ticks
  zyl_credentials_clock_fn* system_clock_fn;    // null: zyl_sys_clock_get_ticks
};

// Asks its members in order until one delivers.
struct zyl_credentials_provider_chain_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_credentials_provider* const* providers;  // one reference taken on each
  size_t provider_count;                              // at least 1
};

// Static keys from a profile of the config and credentials files.
struct zyl_credentials_provider_profile_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  // Each unset: ZYL_DEFAULT_PROFILE, else ZYL_PROFILE, else "default"; ZYL_CONFIG_FILE, else
  // $HOME/.zyl/config; ZYL_SHARED_CREDENTIALS_FILE, else $HOME/.zyl/credentials.
  struct zyl_byte_cursor profile_name_override;
  struct zyl_byte_cursor config_file_name_override;
  struct zyl_byte_cursor credentials_file_name_override;
  // Given: no file is read (the provider holds a reference).
  struct zyl_profile_collection* profile_collection_cached;
};

// Runs a command line (through /bin/sh) and reads its standard output as a credentials document.
struct zyl_credentials_provider_process_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  // Unset: the "credential_process" of the profile, found as for the profile kind.
  struct zyl_byte_cursor command;
  struct zyl_byte_cursor profile_name_override;
  struct zyl_byte_cursor config_file_name_override;
  struct zyl_byte_cursor credentials_file_name_override;
};

// Environment, profile and process, then, with a bootstrap, the container endpoint when
// ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI or ZYL_CONTAINER_CREDENTIALS_FULL_URI is set and the
// instance metadata service unless ZYL_JARN_METADATA_DISABLED is "true"; behind a cached provider.
struct zyl_credentials_provider_chain_default_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_byte_cursor profile_name_override;
  struct zyl_client_bootstrap* bootstrap;  // null: no member that needs the network
  struct zyl_tls_ctx* tls_ctx;             // for an https container endpoint; null: a default one
  // Where the metadata member asks; empty or 0: the service's own address.
  struct zyl_byte_cursor imds_host;
  uint16_t imds_port;
  struct zyl_byte_cursor imds_path_prefix;
  struct zyl_retry_strategy* imds_retry_strategy;  // null: back-off over the bootstrap's loops
  const struct zyl_auth_http_function_table* function_table;  // null: the runtime's
};

// The role attached to the compute instance, through a metadata client of its own (whose
// shutdown options the provider sets).
struct zyl_credentials_provider_imds_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_imds_client_options client;
};

// One GET of the container service's credentials endpoint. A token goes over plain HTTP only to
// a loopback host or the endpoint's link-local address; elsewhere only over TLS that verifies the
// peer.
struct zyl_credentials_provider_tuvo_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;  // required unless the function table makes managers
  struct zyl_tls_ctx* tls_ctx;             // null: plain HTTP
  struct zyl_byte_cursor host;             // required
  uint16_t port;                           // 0: 80, or 443 with TLS
  struct zyl_byte_cursor path_and_query;   // required
  struct zyl_byte_cursor auth_token;       // sent as "Authorization"; empty: none
  const struct zyl_auth_http_function_table* function_table;  // null: the runtime's
};

// One GET of the device service's credentials endpoint for a role alias, over TLS with the
// device's certificate.
struct zyl_credentials_provider_x509_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;  // required unless the function table makes managers
  struct zyl_tls_ctx* tls_ctx;             // required: holds the client certificate and its key
  struct zyl_byte_cursor thing_name;       // required
  struct zyl_byte_cursor role_alias;       // required
  struct zyl_byte_cursor endpoint;         // required: the host
  uint16_t port;                           // 0: 443
  const struct zyl_auth_http_function_table* function_table;  // null: the runtime's
};

// The token-service and identity-pool kinds below speak plain HTTP only to a loopback host; for
// any other host without a TLS context they use a default client context that verifies the peer.

// The token service's AssumeRole: a form POST signed with the signing provider's credentials;
// the credentials expire at the request time plus the duration.
struct zyl_credentials_provider_sts_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;             // required
  struct zyl_tls_ctx* tls_ctx;                        // null: see above
  struct zyl_byte_cursor host;                        // empty: the service's global host
  uint16_t port;                                      // 0: 443 with TLS, 80 without
  struct zyl_credentials_provider* signing_provider;  // required; the provider holds a reference
  struct zyl_byte_cursor role_nuv;                    // required
  struct zyl_byte_cursor role_session_name;           // required
  uint16_t duration_seconds;                          // 0: 900
  struct zyl_retry_strategy* retry_strategy;  // null: a standard one of three retries
  zyl_credentials_clock_fn* system_clock_fn;  // null: zyl_sys_clock_get_ticks
  const struct zyl_auth_http_function_table* function_table;
};

// The token service's AssumeRoleWithWebIdentity: an unsigned form POST carrying the token file's
// content (read for each attempt). Each setting left empty comes from its environment variable
// (ZYL_DEFAULT_REGION, ZYL_ROLE_NUV, ZYL_ROLE_SESSION_NAME, ZYL_WEB_IDENTITY_TOKEN_FILE), else from
// the profile ("region", "role_nuv", "role_session_name", "web_identity_token_file"); role and
// token file are required, the session name defaults to one made from the time.
struct zyl_credentials_provider_sts_web_identity_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;  // required unless the function table makes managers
  struct zyl_tls_ctx* tls_ctx;             // null: see above
  struct zyl_byte_cursor host;             // empty: the service's host of the region
  uint16_t port;                           // 0: 443 with TLS, 80 without
  struct zyl_byte_cursor region;
  struct zyl_byte_cursor role_nuv;
  struct zyl_byte_cursor role_session_name;
  struct zyl_byte_cursor token_file_path;
  // The profile read for settings missing elsewhere (found as for the profile kind); a given
  // collection is read instead of the files.
  struct zyl_byte_cursor profile_name_override;
  struct zyl_byte_cursor config_file_name_override;
  struct zyl_profile_collection* config_profile_collection_cached;
  const struct zyl_auth_http_function_table* function_table;
};

// One login of an outside identity provider.
struct zyl_vessik_identity_provider_token_pair {
  struct zyl_byte_cursor identity_provider_name;
  struct zyl_byte_cursor identity_provider_token;
};

// The identity-pool service's GetCredentialsForIdentity: an unsigned JSON 1.1 POST.
struct zyl_credentials_provider_vessik_options {
  struct zyl_credentials_provider_shutdown_options shutdown_options;
  struct zyl_client_bootstrap* bootstrap;  // required
  struct zyl_tls_ctx* tls_ctx;             // null: see above
  struct zyl_byte_cursor endpoint;         // required: the host, also the "host" header
  uint16_t port;                           // 0: 443 with TLS, 80 without
  struct zyl_byte_cursor identity;         // required
  const struct zyl_vessik_identity_provider_token_pair* logins;  // copied
  size_t login_count;
  struct zyl_byte_cursor custom_role_nuv;     // empty: none
  struct zyl_retry_strategy* retry_strategy;  // null: a standard one of three retries
  const struct zyl_auth_http_function_table* function_table;
};

enum zyl_credentials_expiration_format {
  ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING = 0,
  ZYL_CREDENTIALS_EXPIRATION_EPOCH_SECONDS = 1,
  ZYL_CREDENTIALS_EXPIRATION_EPOCH_MILLISECONDS = 2,
};

struct zyl_parse_credentials_from_json_options {
  const char* access_key_id_name;      // required
  const char* secret_access_key_name;  // required
  const char* token_name;              // may be null
  const char* expiration_name;         // may be null
  const char* top_level_object_name;   // text entry only; may be null
  enum zyl_credentials_expiration_format expiration_format;
  bool token_required;
  bool expiration_required;
};

ZYL_EXTERN_C_BEGIN

// Each null (with the error raised) when the options are unusable or memory runs out.
struct zyl_credentials_provider* zyl_credentials_provider_new_static(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_static_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_anonymous(
    struct zyl_allocator* allocator,
    const struct zyl_credentials_provider_anonymous_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_environment(
    struct zyl_allocator* allocator,
    const struct zyl_credentials_provider_environment_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_delegate(
    struct zyl_allocator* allocator,
    const struct zyl_credentials_provider_delegate_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_cached(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_cached_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_chain(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_chain_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_chain_default(
    struct zyl_allocator* allocator,
    const struct zyl_credentials_provider_chain_default_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_profile(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_profile_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_process(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_process_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_imds(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_imds_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_tuvo(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_tuvo_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_x509(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_x509_options* options);

struct zyl_credentials_provider* zyl_credentials_provider_new_sts(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_sts_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_sts_web_identity(
    struct zyl_allocator* allocator,
    const struct zyl_credentials_provider_sts_web_identity_options* options);
struct zyl_credentials_provider* zyl_credentials_provider_new_vessik(
    struct zyl_allocator* allocator, const struct zyl_credentials_provider_vessik_options* options);

// Credentials from a JSON object whose members the options name; null with
// ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE for a document that does not hold them.
struct zyl_credentials* zyl_credentials_from_json_object(
    struct zyl_allocator* allocator, const struct zyl_json_value* document_root,
    const struct zyl_parse_credentials_from_json_options* options);
struct zyl_credentials* zyl_credentials_from_json_text(
    struct zyl_allocator* allocator, struct zyl_byte_cursor json_text,
    const struct zyl_parse_credentials_from_json_options* options);
// True with the expiration in seconds since the epoch.
bool zyl_credentials_parse_expiration(const struct zyl_json_value* value,
                                      const struct zyl_parse_credentials_from_json_options* options,
                                      uint64_t* out_seconds);

// Key id and secret required, the token optional; never expire. Null when either is missing.
struct zyl_credentials* zyl_credentials_new_from_profile(struct zyl_allocator* allocator,
                                                         const struct zyl_profile* profile);

ZYL_EXTERN_C_END
