// The four kinds that answer from memory or the environment: static, anonymous, environment and
// delegate. None keeps mutable state, so any number of queries may run at once.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>

#include "credentials_provider_base.h"

namespace {

// Static and anonymous kinds: the handle and the record it hands out.
struct HeldCredentialsProvider {
  zyl_credentials_provider base;
  // Holds one reference, taken over from the constructor's caller and given back in
  // HeldCredentialsDestroy.
  const zyl_credentials* credentials;
  const char* kind_name;  // for the log line
};

// Answers within the call itself: the callback has already run when this returns 0. The record is
// lent for the length of the callback, so a caller that wants to keep it must take a reference of
// its own.
int HeldCredentialsGet(zyl_credentials_provider* provider,
                       zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<HeldCredentialsProvider*>(provider->impl);
  ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p) %s credentials provider successfully sourced credentials",
                static_cast<void*>(provider), self->kind_name);
  callback(const_cast<zyl_credentials*>(self->credentials), 0, user_data);
  return 0;
}

// The shutdown callback runs while the handle still exists, and the memory goes last because
// provider is part of self. The allocator is read from the handle as an argument, thus before the
// release begins.
void HeldCredentialsDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<HeldCredentialsProvider*>(provider->impl);
  zyl_credentials_release(self->credentials);
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_mem_release(provider->allocator, self);
}

const zyl_credentials_provider_vtable kHeldCredentialsVtable = {HeldCredentialsGet,
                                                                HeldCredentialsDestroy};

// Takes over the caller's reference to credentials and adds none, so both constructors must pass a
// reference they are ready to give up: the static one acquires first, the anonymous one passes a
// record it has just made.
zyl_credentials_provider* NewHeldCredentialsProvider(
    zyl_allocator* allocator, const char* kind_name,
    const zyl_credentials_provider_shutdown_options* shutdown, const zyl_credentials* credentials) {
  auto* self = static_cast<HeldCredentialsProvider*>(
      zyl_mem_calloc(allocator, 1, sizeof(HeldCredentialsProvider)));
  zyl_credentials_provider_init_base(&self->base, allocator, &kHeldCredentialsVtable, self,
                                     shutdown);
  self->credentials = credentials;
  self->kind_name = kind_name;
  return &self->base;
}

// Environment and delegate kinds.
ZYL_STATIC_STRING_FROM_LITERAL(s_access_key_id_variable, "ZYL_ACCESS_KEY_ID");
ZYL_STATIC_STRING_FROM_LITERAL(s_secret_access_key_variable, "ZYL_SECRET_ACCESS_KEY");
ZYL_STATIC_STRING_FROM_LITERAL(s_session_token_variable, "ZYL_SESSION_TOKEN");

// The environment kind leaves both delegate fields zero, as calloc set them, and never reads them;
// only DelegateGetCredentials does.
struct PlainProvider {
  zyl_credentials_provider base;
  zyl_credentials_provider_delegate_get_credentials_fn* delegate_get_credentials;
  void* delegate_user_data;
};

// Gives a new string that the caller must destroy, or null when the lookup fails or leaves no
// value. An empty string is passed on as it is, hence the length checks in
// EnvironmentGetCredentials.
zyl_string* EnvironmentValue(zyl_allocator* allocator, const zyl_string* name) {
  zyl_string* value = nullptr;
  if (zyl_get_environment_value(allocator, name, &value) != 0) return nullptr;
  return value;
}

// The variables are read at every query, so a change in the environment shows in the next answer.
// Missing values are reported through the callback and the return is still 0: with the key id set
// and the secret empty, the caller gets null and
// ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT.
int EnvironmentGetCredentials(zyl_credentials_provider* provider,
                              zyl_on_get_credentials_complete_fn callback, void* user_data) {
  zyl_allocator* allocator = provider->allocator;
  zyl_string* access_key_id = EnvironmentValue(allocator, s_access_key_id_variable);
  zyl_string* secret = EnvironmentValue(allocator, s_secret_access_key_variable);
  zyl_string* token = EnvironmentValue(allocator, s_session_token_variable);
  zyl_credentials* credentials = nullptr;
  int error = ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT;
  // Both the key id and the secret must be there and not empty. The session token is optional and
  // goes on as found, null included.
  if (access_key_id != nullptr && access_key_id->len > 0 && secret != nullptr && secret->len > 0) {
    credentials = zyl_credentials_new_from_string(allocator, access_key_id, secret, token,
                                                  ZYL_CREDENTIALS_NEVER_EXPIRES);
    error = credentials != nullptr ? 0 : zyl_last_error();
  }
  callback(credentials, error, user_data);
  zyl_credentials_release(credentials);
  zyl_string_destroy(access_key_id);
  zyl_string_destroy_secure(secret);
  zyl_string_destroy_secure(token);
  return 0;
}

// The delegate gets the callback itself and its return value becomes this function's, so it must
// keep the same contract: 0 when the callback has been or will be called, nonzero when it will
// not.
int DelegateGetCredentials(zyl_credentials_provider* provider,
                           zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<PlainProvider*>(provider->impl);
  return self->delegate_get_credentials(self->delegate_user_data, callback, user_data);
}

// Nothing but the block itself is freed: delegate_user_data stays the property of whoever passed
// it, who can use the shutdown callback to learn when it is no longer needed.
void PlainDestroy(zyl_credentials_provider* provider) {
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_mem_release(provider->allocator, provider->impl);
}

const zyl_credentials_provider_vtable kEnvironmentVtable = {EnvironmentGetCredentials, PlainDestroy};
const zyl_credentials_provider_vtable kDelegateVtable = {DelegateGetCredentials, PlainDestroy};

zyl_credentials_provider* NewPlainProvider(zyl_allocator* allocator,
                                           const zyl_credentials_provider_vtable* vtable,
                                           const zyl_credentials_provider_shutdown_options* shutdown) {
  auto* self = static_cast<PlainProvider*>(zyl_mem_calloc(allocator, 1, sizeof(PlainProvider)));
  zyl_credentials_provider_init_base(&self->base, allocator, vtable, self, shutdown);
  return &self->base;
}

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_static(
    zyl_allocator* allocator, const zyl_credentials_provider_static_options* options) {
  if (options == nullptr || options->credentials == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // This reference is the one the new provider owns; without it, destroying the provider would
  // release a record that belongs to the caller.
  zyl_credentials_acquire(options->credentials);
  return NewHeldCredentialsProvider(allocator, "Static", &options->shutdown_options,
                                    options->credentials);
}

zyl_credentials_provider* zyl_credentials_provider_new_anonymous(
    zyl_allocator* allocator, const zyl_credentials_provider_anonymous_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return NewHeldCredentialsProvider(allocator, "Anonymous", &options->shutdown_options,
                                    zyl_credentials_new_anonymous(allocator));
}

zyl_credentials_provider* zyl_credentials_provider_new_environment(
    zyl_allocator* allocator, const zyl_credentials_provider_environment_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return NewPlainProvider(allocator, &kEnvironmentVtable, &options->shutdown_options);
}

zyl_credentials_provider* zyl_credentials_provider_new_delegate(
    zyl_allocator* allocator, const zyl_credentials_provider_delegate_options* options) {
  if (options == nullptr || options->get_credentials == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  zyl_credentials_provider* provider =
      NewPlainProvider(allocator, &kDelegateVtable, &options->shutdown_options);
  auto* self = static_cast<PlainProvider*>(provider->impl);
  self->delegate_get_credentials = options->get_credentials;
  self->delegate_user_data = options->delegate_user_data;
  return provider;
}

}  // extern "C"
