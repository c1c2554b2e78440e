// What every credentials provider shares: its reference count, the query hand-over, the shutdown
// callback, pending queries and the retry classification of a failed fetch.
#include <zyl/auth/credentials.h>
#include <zyl/http/http.h>
#include <zyl/io/io.h>

#include "credentials_provider_base.h"

// Manages a provider's life by an atomic count that starts at one for the creator. Queries add
// references, and the release that drops the last one calls destroy in the kind's vtable. The kind
// then invokes the shutdown callback itself when its teardown is done. shutdown is copied through
// the pointer, so it must not be null.
void zyl_credentials_provider_init_base(zyl_credentials_provider* provider,
                                        zyl_allocator* allocator,
                                        const zyl_credentials_provider_vtable* vtable, void* impl,
                                        const zyl_credentials_provider_shutdown_options* shutdown) {
  provider->vtable = vtable;
  provider->allocator = allocator;
  provider->shutdown_options = *shutdown;
  provider->impl = impl;
  provider->ref_count = 1;
}

extern "C" {

// Relaxed order is enough, because the caller must already hold a reference.
zyl_credentials_provider* zyl_credentials_provider_acquire(zyl_credentials_provider* provider) {
  if (provider != nullptr) __atomic_fetch_add(&provider->ref_count, 1, __ATOMIC_RELAXED);
  return provider;
}

// fetch_sub yields the count before the subtraction, so 1 means this was the last holder. The
// acquire-release order makes the other holders' earlier writes visible before destroy runs. The
// null result lets callers clear their pointer in the same statement.
zyl_credentials_provider* zyl_credentials_provider_release(zyl_credentials_provider* provider) {
  if (provider != nullptr &&
      __atomic_fetch_sub(&provider->ref_count, 1, __ATOMIC_ACQ_REL) == 1) {
    provider->vtable->destroy(provider);
  }
  return nullptr;
}

int zyl_credentials_provider_get_credentials(zyl_credentials_provider* provider,
                                             zyl_on_get_credentials_complete_fn callback,
                                             void* user_data) {
  return provider->vtable->get_credentials(provider, callback, user_data);
}

void zyl_credentials_provider_invoke_shutdown_callback(zyl_credentials_provider* provider) {
  if (provider != nullptr && provider->shutdown_options.shutdown_callback != nullptr) {
    provider->shutdown_options.shutdown_callback(provider->shutdown_options.shutdown_user_data);
  }
}

// Takes a provider reference that zyl_credentials_query_clean_up gives back.
void zyl_credentials_query_init(zyl_credentials_query* query, zyl_credentials_provider* provider,
                                zyl_on_get_credentials_complete_fn* callback, void* user_data) {
  zyl_list_node_reset(&query->node);
  query->provider = zyl_credentials_provider_acquire(provider);
  query->callback = callback;
  query->user_data = user_data;
}

void zyl_credentials_query_clean_up(zyl_credentials_query* query) {
  if (query == nullptr) return;
  query->provider = zyl_credentials_provider_release(query->provider);
}

// The status sets the class first, then a listed connection error overrides it: 404 with
// ZYL_IO_SOCKET_CLOSED is transient, 404 alone a client error. Status 0 without a listed error
// counts as a server error.
zyl_retry_error_type zyl_credentials_provider_compute_retry_error_type(int response_code,
                                                                       int error_code) {
  zyl_retry_error_type type = response_code >= 400 && response_code < 500
                                  ? ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR
                                  : ZYL_RETRY_ERROR_TYPE_SERVER_ERROR;
  switch (error_code) {
    case ZYL_IO_SOCKET_CONNECTION_REFUSED:
    case ZYL_IO_SOCKET_TIMEOUT:
    case ZYL_IO_SOCKET_NETWORK_DOWN:
    case ZYL_IO_SOCKET_CLOSED:
    case ZYL_IO_SOCKET_CONNECT_ABORTED:
    case ZYL_IO_DNS_QUERY_FAILED:
    case ZYL_IO_DNS_NO_ADDRESS_FOR_HOST:
    case ZYL_IO_TLS_NEGOTIATION_TIMEOUT:
    case ZYL_ERROR_HTTP_CONNECTION_CLOSED:
    case ZYL_ERROR_HTTP_SERVER_CLOSED:
      type = ZYL_RETRY_ERROR_TYPE_TRANSIENT;
      break;
    default:
      break;
  }
  // Comes last so that throttling wins over any connection error.
  if (response_code == 429) type = ZYL_RETRY_ERROR_TYPE_THROTTLING;
  return type;
}

}  // extern "C"
