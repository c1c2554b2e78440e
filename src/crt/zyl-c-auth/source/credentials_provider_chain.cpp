// A chain asks its members in order until one delivers; the caller gets the first credentials,
// or the last member's error when none delivers.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include "credentials_provider_base.h"

namespace {

struct ChainProvider {
  zyl_credentials_provider base;
  zyl_array_list providers;  // of zyl_credentials_provider*, one reference each
};

// State of one walk along the chain. Each call to ChainGetCredentials makes its own, so several
// walks can run over the same members without sharing a position.
struct ChainQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;  // the chain, held for the query's life
  // Moves forward only after a member has failed, and stays below the number of members.
  uint64_t current_index;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
};

// The pointer is borrowed from the list, whose reference keeps the member alive. `index` must be
// below the list's length, since the result of the lookup is not checked.
zyl_credentials_provider* ChainMember(const ChainProvider* chain, uint64_t index) {
  zyl_credentials_provider* member = nullptr;
  zyl_array_list_get_at(&chain->providers, &member, static_cast<size_t>(index));
  return member;
}

// Declared ahead because this callback and AskChainMember call each other.
void OnChainMemberAnswered(zyl_credentials* credentials, int error_code, void* user_data);

// A member that refuses the query counts as having answered with the error it raised.
void AskChainMember(ChainQuery* query) {
  auto* chain = static_cast<ChainProvider*>(query->provider->impl);
  zyl_credentials_provider* member = ChainMember(chain, query->current_index);
  // The member may answer before this call returns, and the final answer frees `query`, so nothing
  // here may touch the query after a successful call.
  if (zyl_credentials_provider_get_credentials(member, OnChainMemberAnswered, query) != 0) {
    OnChainMemberAnswered(nullptr, zyl_last_error(), query);
  }
}

void OnChainMemberAnswered(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* query = static_cast<ChainQuery*>(user_data);
  auto* chain = static_cast<ChainProvider*>(query->provider->impl);
  void* id = query->provider;
  const size_t count = zyl_array_list_length(&chain->providers);
  // Moves on only while another member is left. With three members, failures at index 0 and 1 lead
  // to the next one, and a failure at index 2 falls through and passes its error to the caller.
  if (credentials == nullptr && query->current_index + 1 < count) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Credentials provider chain callback %zu invoked with %s credentials and "
                   "error code %d",
                   id, static_cast<size_t>(query->current_index + 1), "invalid", error_code);
    ++query->current_index;
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Credentials provider chain invoking chain member #%zu", id,
                   static_cast<size_t>(query->current_index));
    // Members that answer at once make these two functions nest, one level deeper for each
    // failure. The query may already be freed on return, hence the immediate exit.
    AskChainMember(query);
    return;
  }
  ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p) Credentials provider chain callback terminating on index %zu, with %s "
                "credentials and error code %d",
                id, static_cast<size_t>(query->current_index + 1),
                credentials != nullptr ? "valid" : "invalid", error_code);
  // The caller is answered first, while the query still holds the chain. Releasing the provider
  // may then destroy the chain, which is why the allocator is read from the query.
  query->caller_callback(credentials, error_code, query->caller_user_data);
  zyl_credentials_provider_release(query->provider);
  zyl_mem_release(query->allocator, query);
}

int ChainGetCredentials(zyl_credentials_provider* provider,
                        zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* chain = static_cast<ChainProvider*>(provider->impl);
  // An empty chain can be built but not queried: the error is returned and the callback is not
  // called.
  if (zyl_array_list_length(&chain->providers) == 0) return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
  auto* query =
      static_cast<ChainQuery*>(zyl_mem_calloc(provider->allocator, 1, sizeof(ChainQuery)));
  query->allocator = provider->allocator;
  // Keeps the chain and its member list alive until the walk ends, even if the caller drops its
  // own reference meanwhile.
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) Credentials provider chain get credentials dispatch",
                 static_cast<void*>(provider));
  // The whole walk may finish inside this call, so the query is not used afterwards. Failures of
  // members go to the callback, not to the return value.
  AskChainMember(query);
  return 0;
}

void ChainDestroy(zyl_credentials_provider* provider) {
  auto* chain = static_cast<ChainProvider*>(provider->impl);
  // Gives back the references taken by the constructor. This must precede the list clean-up, which
  // ends access to the stored pointers.
  for (size_t i = 0; i < zyl_array_list_length(&chain->providers); ++i) {
    zyl_credentials_provider_release(ChainMember(chain, i));
  }
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_array_list_clean_up(&chain->providers);
  zyl_mem_release(provider->allocator, chain);
}

const zyl_credentials_provider_vtable kChainVtable = {ChainGetCredentials, ChainDestroy};

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_chain(
    zyl_allocator* allocator, const zyl_credentials_provider_chain_options* options) {
  if (options == nullptr || (options->provider_count > 0 && options->providers == nullptr)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Every member is checked before any is acquired, so a null entry leaves no references to undo.
  for (size_t i = 0; i < options->provider_count; ++i) {
    if (options->providers[i] == nullptr) {
      zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
      return nullptr;
    }
  }
  auto* chain = static_cast<ChainProvider*>(zyl_mem_calloc(allocator, 1, sizeof(ChainProvider)));
  // The last step that can fail. It comes before the acquires, so only the chain's own memory has
  // to be freed.
  if (zyl_array_list_init_dynamic(&chain->providers, allocator, options->provider_count,
                                  sizeof(zyl_credentials_provider*)) != 0) {
    zyl_mem_release(allocator, chain);
    return nullptr;
  }
  for (size_t i = 0; i < options->provider_count; ++i) {
    // The chain takes a reference of its own, so the caller remains responsible for the ones it
    // passed in.
    zyl_credentials_provider* member = zyl_credentials_provider_acquire(options->providers[i]);
    zyl_array_list_push_back(&chain->providers, &member);  // room was reserved
  }
  zyl_credentials_provider_init_base(&chain->base, allocator, &kChainVtable, chain,
                                     &options->shutdown_options);
  return &chain->base;
}

}  // extern "C"
