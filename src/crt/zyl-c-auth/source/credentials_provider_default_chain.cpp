// The library's ready-made source: environment, profile and process, then web identity when its
// settings exist, in that order, behind a cached provider. Its teardown ends once every member has shut down.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "credentials_provider_base.h"

namespace {

struct DefaultChainProvider {
  zyl_credentials_provider base;
  uint64_t shutdowns_remaining;  // changed atomically
  zyl_credentials_provider* cached_provider;
};

struct DefaultChainQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
};

// One of the counted shutdowns: the member's, or the provider's own destroy. The last one ends
// the teardown.
void CountDefaultChainShutdown(void* user_data) {
  auto* self = static_cast<DefaultChainProvider*>(user_data);
  if (__atomic_fetch_sub(&self->shutdowns_remaining, 1, __ATOMIC_ACQ_REL) != 1) return;
  zyl_credentials_provider_invoke_shutdown_callback(&self->base);
  zyl_mem_release(self->base.allocator, self);
}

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
  query->caller_callback(credentials, error_code, query->caller_user_data);
  zyl_credentials_provider_release(query->provider);
  zyl_mem_release(query->allocator, query);
}

int DefaultChainGetCredentials(zyl_credentials_provider* provider,
                               zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<DefaultChainProvider*>(provider->impl);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) Credentials provider chain get credentials dispatch",
                 static_cast<void*>(provider));
  auto* query = static_cast<DefaultChainQuery*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(DefaultChainQuery)));
  query->allocator = provider->allocator;
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  if (zyl_credentials_provider_get_credentials(self->cached_provider, OnDefaultChainAnswered,
                                               query) != 0) {
    zyl_credentials_provider_release(query->provider);
    zyl_mem_release(query->allocator, query);
    return -1;
  }
  return 0;
}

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
  auto* self = static_cast<DefaultChainProvider*>(
      zyl_mem_calloc(allocator, 1, sizeof(DefaultChainProvider)));
  zyl_credentials_provider_init_base(&self->base, allocator, &kDefaultChainVtable, self,
                                     &options->shutdown_options);
  const zyl_credentials_provider_shutdown_options member_shutdown = {CountDefaultChainShutdown,
                                                                      self};
  zyl_credentials_provider* members[4];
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
  if (options->bootstrap != nullptr) {
    // Only when a role and a token file are configured: the kind refuses construction otherwise.
    zyl_credentials_provider_sts_web_identity_options web_identity{};
    web_identity.shutdown_options = member_shutdown;
    web_identity.bootstrap = options->bootstrap;
    web_identity.tls_ctx = options->tls_ctx;
    web_identity.profile_name_override = options->profile_name_override;
    web_identity.function_table = options->function_table;
    members[count] = zyl_credentials_provider_new_sts_web_identity(allocator, &web_identity);
    if (members[count] != nullptr) ++count;
  }
  // Each member notifies once; the provider's own destroy is the last count.
  self->shutdowns_remaining = count + 1;

  const zyl_credentials_provider_chain_options chain_options = {{}, members, count};
  zyl_credentials_provider* chain = zyl_credentials_provider_new_chain(allocator, &chain_options);
  for (size_t i = 0; i < count; ++i) zyl_credentials_provider_release(members[i]);
  if (chain != nullptr) {
    zyl_credentials_provider_cached_options cached{};
    cached.source = chain;
    self->cached_provider = zyl_credentials_provider_new_cached(allocator, &cached);
    zyl_credentials_provider_release(chain);
  }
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
