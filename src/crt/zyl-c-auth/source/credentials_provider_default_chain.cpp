// The library's ready-made source: environment, profile and process, then web identity when its
// settings exist, the container endpoint and the instance metadata service where the environment
// points at them, in that order, behind a cached provider. Its teardown ends once every member
// has shut down.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/io/tls_channel_handler.h>

#include "credentials_provider_base.h"

namespace {

// Builds one credentials provider out of several: each member that can be constructed goes into an
// array, the array into a chain, and the chain into a cached provider that answers the requests. A
// get-credentials call wraps the caller's callback in a heap query, which holds a reference on the
// provider until the answer has been passed on. The members share one shutdown callback that
// counts down an atomic counter in the provider. The provider's memory goes only when that counter
// runs out, so the counter has to be set before the constructor gives up its own references to the
// members.
ZYL_STATIC_STRING_FROM_LITERAL(s_container_relative_uri_variable, "ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI");
ZYL_STATIC_STRING_FROM_LITERAL(s_container_full_uri_variable, "ZYL_CONTAINER_CREDENTIALS_FULL_URI");
ZYL_STATIC_STRING_FROM_LITERAL(s_container_token_variable, "ZYL_CONTAINER_AUTHORIZATION_TOKEN");
ZYL_STATIC_STRING_FROM_LITERAL(s_metadata_disabled_variable, "ZYL_JARN_METADATA_DISABLED");
// Used only with the relative variable. On that path the port and the TLS context keep the zero
// values of the options struct.
constexpr char kDefaultChainContainerHost[] = "169.254.170.2";

// Callers hold a pointer to `base`, whose impl points back at this struct. The members hold it
// too, as the user data of their shutdown callback, so it must outlive the last of them and not
// just the last caller's reference.
struct DefaultChainProvider {
  zyl_credentials_provider base;
  // Members constructed plus one for the provider itself: with three members it starts at 4.
  uint64_t shutdowns_remaining;  // changed atomically
  // Null until construction has succeeded, which is how the constructor recognises a failure.
  zyl_credentials_provider* cached_provider;
};

// Carries one request from the dispatch to its answer. It is freed once, either by the answer
// callback or by the dispatch when that fails at once.
struct DefaultChainQuery {
  // Kept apart from the provider because the provider's last reference may be dropped just before
  // the query is freed.
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
};

// One of the counted shutdowns: the member's, or the provider's own destroy. The last one ends
// the teardown.
void CountDefaultChainShutdown(void* user_data) {
  auto* self = static_cast<DefaultChainProvider*>(user_data);
  // fetch_sub returns the value before the subtraction, so with a start of 4 the calls see 4, 3, 2
  // and 1, and only the one that sees 1 goes on. The acquire-release order makes the other
  // threads' earlier writes visible to the thread that frees the memory.
  if (__atomic_fetch_sub(&self->shutdowns_remaining, 1, __ATOMIC_ACQ_REL) != 1) return;
  // The callback's settings live in `base`, so it has to run before the memory is released.
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  zyl_mem_release(self->base.allocator, self);
}

// Logs the outcome, hands the credentials and error code on unchanged, then undoes what the
// dispatch set up. Null credentials are what marks a failure here, not the error code.
void OnDefaultChainAnswered(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* query = static_cast<DefaultChainQuery*>(user_data);
  if (credentials != nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) Default chain credentials provider successfully sourced credentials",
                  static_cast<void*>(query->provider));
  } else {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Default chain credentials provider failed to source credentials with "
                   "error %d(%s)",
                   static_cast<void*>(query->provider), error_code, zyl_error_debug_str(error_code));
  }
  // The caller is answered while the query still holds its reference, so the provider exists for
  // the whole callback even if the caller drops its own reference inside it.
  query->caller_callback(credentials, error_code, query->caller_user_data);
  zyl_credentials_provider_release(query->provider);
  zyl_mem_release(query->allocator, query);
}

// An unset or empty variable is null.
zyl_string* DefaultChainVariable(zyl_allocator* allocator, const zyl_string* name) {
  zyl_string* value = nullptr;
  if (zyl_get_environment_value(allocator, name, &value) != 0 || value == nullptr) return nullptr;
  // A variable set to nothing counts as unset, so an empty relative URI still lets the full one be
  // considered.
  if (value->len == 0) {
    zyl_string_destroy(value);
    return nullptr;
  }
  return value;
}

// The container member when one of its variables is set: the relative form on the endpoint's
// link-local address, or the full form as written.
zyl_credentials_provider* NewDefaultChainContainerMember(
    zyl_allocator* allocator, const zyl_credentials_provider_chain_default_options* options,
    const zyl_credentials_provider_shutdown_options& shutdown) {
  // The relative form wins: the full variable is not even read when the relative one has a value,
  // so at most one of the two strings is non-null below.
  zyl_string* relative = DefaultChainVariable(allocator, s_container_relative_uri_variable);
  zyl_string* full = relative == nullptr ? DefaultChainVariable(allocator, s_container_full_uri_variable)
                                         : nullptr;
  if (relative == nullptr && full == nullptr) return nullptr;
  zyl_string* token = DefaultChainVariable(allocator, s_container_token_variable);
  zyl_credentials_provider_tuvo_options tuvo{};
  tuvo.shutdown_options = shutdown;
  tuvo.bootstrap = options->bootstrap;
  tuvo.function_table = options->function_table;
  // The cursor only points into `token`, as the host and path below point into the strings and the
  // parsed URI. These must therefore stay alive until the member's constructor has returned.
  if (token != nullptr) tuvo.auth_token = zyl_byte_cursor_from_string(token);
  zyl_credentials_provider* member = nullptr;
  zyl_uri uri{};
  zyl_tls_ctx* own_tls = nullptr;
  if (relative != nullptr) {
    tuvo.host = zyl_byte_cursor_from_c_str(kDefaultChainContainerHost);
    tuvo.path_and_query = zyl_byte_cursor_from_string(relative);
    member = zyl_credentials_provider_new_tuvo(allocator, &tuvo);
  } else {
    const zyl_byte_cursor text = zyl_byte_cursor_from_string(full);
    if (zyl_uri_init_parse(&uri, allocator, &text) == 0) {
      const bool https = zyl_byte_cursor_eq_c_str_ignore_case(&uri.scheme, "https");
      // A context is created only for an https URI when the caller gave none. It is kept in
      // `own_tls` so that the release at the end drops this one and not the caller's.
      if (https && options->tls_ctx == nullptr) {
        zyl_tls_ctx_options tls_options;
        zyl_tls_ctx_options_init_default_client(&tls_options, allocator);
        own_tls = zyl_tls_client_ctx_new(allocator, &tls_options);
        zyl_tls_ctx_options_clean_up(&tls_options);
      }
      tuvo.tls_ctx = https ? (options->tls_ctx != nullptr ? options->tls_ctx : own_tls) : nullptr;
      tuvo.host = *zyl_uri_host_name(&uri);
      tuvo.port = uri.port;
      tuvo.path_and_query = uri.path_and_query.len > 0 ? uri.path_and_query : zyl_byte_cursor_from_c_str("/");
      // With any other scheme, or https without a context to use, no member is made; https is not
      // downgraded to plain HTTP.
      if (https || zyl_byte_cursor_eq_c_str_ignore_case(&uri.scheme, "http")) {
        if (!https || tuvo.tls_ctx != nullptr) member = zyl_credentials_provider_new_tuvo(allocator, &tuvo);
      }
    }
  }
  // A container endpoint that cannot be used is logged and left out; the null result makes the
  // constructor carry on with the remaining members.
  if (member == nullptr) {
    ZYL_LOGF_WARN(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "static: default chain skips the container endpoint its variables name: %s",
                  zyl_error_str(zyl_last_error()));
  }
  zyl_tls_ctx_release(own_tls);
  zyl_uri_clean_up(&uri);
  zyl_string_destroy(relative);
  zyl_string_destroy(full);
  // The token is a secret, so it goes through the secure destroy, unlike the two URIs.
  zyl_string_destroy_secure(token);
  return member;
}

// Only the word "true", in upper or lower case, disables the metadata member. An unset or empty
// variable, or a value such as "1", leaves it enabled.
bool DefaultChainMetadataDisabled(zyl_allocator* allocator) {
  zyl_string* value = DefaultChainVariable(allocator, s_metadata_disabled_variable);
  if (value == nullptr) return false;
  const zyl_byte_cursor text = zyl_byte_cursor_from_string(value);
  const bool disabled = zyl_byte_cursor_eq_c_str_ignore_case(&text, "true");
  zyl_string_destroy(value);
  return disabled;
}

// Passes the caller's host, port, path prefix and retry strategy through as given; no defaults are
// filled in here.
zyl_credentials_provider* NewDefaultChainMetadataMember(
    zyl_allocator* allocator, const zyl_credentials_provider_chain_default_options* options,
    const zyl_credentials_provider_shutdown_options& shutdown) {
  zyl_credentials_provider_imds_options imds{};
  imds.shutdown_options = shutdown;
  imds.client.bootstrap = options->bootstrap;
  imds.client.host = options->imds_host;
  imds.client.port = options->imds_port;
  imds.client.path_prefix = options->imds_path_prefix;
  imds.client.retry_strategy = options->imds_retry_strategy;
  imds.client.function_table = options->function_table;
  return zyl_credentials_provider_new_imds(allocator, &imds);
}

// Sends the request to the cached provider with a query as user data, so that
// OnDefaultChainAnswered runs before the caller's own callback. On -1 the caller's callback has
// not been run by this code.
int DefaultChainGetCredentials(zyl_credentials_provider* provider,
                               zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<DefaultChainProvider*>(provider->impl);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) Credentials provider chain get credentials dispatch",
                 static_cast<void*>(provider));
  auto* query = static_cast<DefaultChainQuery*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(DefaultChainQuery)));
  query->allocator = provider->allocator;
  // Keeps the provider, and with it the cached provider below, alive while the answer is pending.
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  // A refused request is treated as one that will never be answered, so the reference and the
  // query are given back here instead of in the answer callback.
  if (zyl_credentials_provider_get_credentials(self->cached_provider, OnDefaultChainAnswered,
                                               query) != 0) {
    zyl_credentials_provider_release(query->provider);
    zyl_mem_release(query->allocator, query);
    return -1;
  }
  return 0;
}

// Starts the teardown but need not finish it: members may shut down later, on other threads.
// Releasing the cached provider first is fine even if their callbacks run at once, because the
// provider's own count is still outstanding and keeps `self` in memory until the last line.
void DefaultChainDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<DefaultChainProvider*>(provider->impl);
  self->cached_provider = zyl_credentials_provider_release(self->cached_provider);
  CountDefaultChainShutdown(self);
}

const zyl_credentials_provider_vtable kDefaultChainVtable = {DefaultChainGetCredentials,
                                                             DefaultChainDestroy};

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_chain_default(
    zyl_allocator* allocator, const zyl_credentials_provider_chain_default_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Zeroed memory matters: if the chain cannot be built, `cached_provider` is never assigned, and
  // the failure check below relies on it being null.
  auto* self = static_cast<DefaultChainProvider*>(
      zyl_mem_calloc(allocator, 1, sizeof(DefaultChainProvider)));
  zyl_credentials_provider_init_base(&self->base, allocator, &kDefaultChainVtable, self,
                                     &options->shutdown_options);
  const zyl_credentials_provider_shutdown_options member_shutdown = {CountDefaultChainShutdown,
                                                                      self};
  // Order in the array is the order of preference. At most six slots are filled. `count` advances
  // only past a non-null member, so the next one overwrites a failed slot: if the profile member
  // is null, the process member takes index 1.
  zyl_credentials_provider* members[8];
  size_t count = 0;
  zyl_credentials_provider_environment_options environment = {member_shutdown};
  members[count] = zyl_credentials_provider_new_environment(allocator, &environment);
  if (members[count] != nullptr) ++count;
  zyl_credentials_provider_profile_options profile{};
  profile.shutdown_options = member_shutdown;
  profile.profile_name_override = options->profile_name_override;
  members[count] = zyl_credentials_provider_new_profile(allocator, &profile);
  if (members[count] != nullptr) ++count;
  // Without a "credential_process" in the profile there is no process member.
  zyl_credentials_provider_process_options process{};
  process.shutdown_options = member_shutdown;
  process.profile_name_override = options->profile_name_override;
  members[count] = zyl_credentials_provider_new_process(allocator, &process);
  if (members[count] != nullptr) ++count;
  // The members that go over the network need a bootstrap or a substitute function table. With
  // neither, the chain consists of the local members only.
  if (options->bootstrap != nullptr || options->function_table != nullptr) {
    // Only when a role and a token file are configured: the kind refuses construction otherwise.
    zyl_credentials_provider_sts_web_identity_options web_identity{};
    web_identity.shutdown_options = member_shutdown;
    web_identity.bootstrap = options->bootstrap;
    web_identity.tls_ctx = options->tls_ctx;
    web_identity.profile_name_override = options->profile_name_override;
    web_identity.function_table = options->function_table;
    members[count] = zyl_credentials_provider_new_sts_web_identity(allocator, &web_identity);
    if (members[count] != nullptr) ++count;
    members[count] = NewDefaultChainContainerMember(allocator, options, member_shutdown);
    if (members[count] != nullptr) ++count;
    if (!DefaultChainMetadataDisabled(allocator)) {
      members[count] = NewDefaultChainMetadataMember(allocator, options, member_shutdown);
      if (members[count] != nullptr) ++count;
    }
  }
  // Each member notifies once; the provider's own destroy is the last count.
  self->shutdowns_remaining = count + 1;

  // The chain and the cached provider get no shutdown callback; only the members are counted, so
  // giving either one the callback would require raising the count.
  const zyl_credentials_provider_chain_options chain_options = {{}, members, count};
  zyl_credentials_provider* chain = zyl_credentials_provider_new_chain(allocator, &chain_options);
  // Runs whether or not the chain was built. On success the chain keeps the members alive; on
  // failure this starts their shutdown.
  for (size_t i = 0; i < count; ++i) zyl_credentials_provider_release(members[i]);
  if (chain != nullptr) {
    zyl_credentials_provider_cached_options cached{};
    cached.source = chain;
    self->cached_provider = zyl_credentials_provider_new_cached(allocator, &cached);
    // Leaves the cached provider as the chain's holder, so releasing it in DefaultChainDestroy
    // brings down the whole stack.
    zyl_credentials_provider_release(chain);
  }
  // Covers both failures, a chain that was not built and a cache that was not.
  if (self->cached_provider == nullptr) {
    // The members are gone (each counted down); what remains is the provider's own count, and
    // its creator's shutdown callback must not run for a provider it never got.
    self->base.shutdown_options = {};
    CountDefaultChainShutdown(self);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
