// Static keys from a named profile of the config and credentials files, read anew on every
// query unless a ready collection was given.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/zyl_profile.h>

#include "credentials_provider_base.h"
#include "profile_file_locations.h"

namespace {

ZYL_STATIC_STRING_FROM_LITERAL(s_access_key_id_property, "zyl_access_key_id");
ZYL_STATIC_STRING_FROM_LITERAL(s_secret_access_key_property, "zyl_secret_access_key");
ZYL_STATIC_STRING_FROM_LITERAL(s_session_token_property, "zyl_session_token");

// The strings are owned, and the collection is a counted reference. When profile_collection is
// set, queries use it alone and the two paths go unread; when it is null, both paths are non-null,
// which the constructor checks.
struct ProfileProvider {
  zyl_credentials_provider base;
  zyl_string* config_file_path;
  zyl_string* credentials_file_path;
  zyl_string* profile_name;
  zyl_profile_collection* profile_collection;
};

// Returns null for a missing property. The string still belongs to the profile, so it is valid
// only while the profile's collection is held.
const zyl_string* ProfileValue(const zyl_profile* profile, const zyl_string* name) {
  const zyl_profile_property* property = zyl_profile_get_property(profile, name);
  return property != nullptr ? zyl_profile_property_get_value(property) : nullptr;
}

// Returns null when the file cannot be turned into a collection. That is logged only at debug
// level because the query goes on to the merge with whatever the other file gave.
zyl_profile_collection* CollectionFromFile(ProfileProvider* self, const zyl_string* path,
                                           zyl_profile_source_type source, const char* kind) {
  zyl_profile_collection* collection =
      zyl_profile_collection_new_from_file(self->base.allocator, path, source);
  if (collection != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Profile credentials provider successfully built %s profile collection "
                   "from file at (%s)",
                   static_cast<void*>(&self->base), kind, zyl_string_c_str(path));
  } else {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Profile credentials provider failed to build %s profile collection "
                   "from file at (%s)",
                   static_cast<void*>(&self->base), kind, zyl_string_c_str(path));
  }
  return collection;
}

// Answers on the caller's thread before returning, and returns 0 even on failure, since the error
// code goes through the callback.
int ProfileGetCredentials(zyl_credentials_provider* provider,
                          zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<ProfileProvider*>(provider->impl);
  zyl_reset_error();  // so the code reported is this query's
  zyl_profile_collection* merged = nullptr;
  if (self->profile_collection != nullptr) {
    // Takes an extra reference so that both branches leave merged with one to drop, and the
    // release at the end does not use up the provider's own.
    merged = zyl_profile_collection_acquire(self->profile_collection);
  } else {
    zyl_profile_collection* config =
        CollectionFromFile(self, self->config_file_path, ZYL_PROFILE_SOURCE_CONFIG, "config");
    zyl_profile_collection* credentials = CollectionFromFile(
        self, self->credentials_file_path, ZYL_PROFILE_SOURCE_CREDENTIALS, "credentials");
    merged = zyl_profile_collection_new_from_merge(provider->allocator, config, credentials);
    // Only merged is used from here on, so both source references can go now. Without a cached
    // collection this happens on each query, which is how edits to the files are picked up.
    zyl_profile_collection_release(config);
    zyl_profile_collection_release(credentials);
  }
  zyl_credentials* credentials = nullptr;
  if (merged == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Profile credentials provider failed to merge config and credentials "
                   "profile collections",
                   static_cast<void*>(provider));
  } else if (const zyl_profile* profile =
                 zyl_profile_collection_get_profile(merged, self->profile_name)) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) Profile credentials provider attempting to pull credentials from "
                  "profile \"%s\"",
                  static_cast<void*>(provider), zyl_string_c_str(self->profile_name));
    // The profile points into merged, which therefore stays held until the end. The result is null
    // when the profile lacks the access key or the secret, and the error is then chosen below.
    credentials = zyl_credentials_new_from_profile(provider->allocator, profile);
  } else {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) Profile credentials provider could not find a profile named \"%s\"",
                  static_cast<void*>(provider), zyl_string_c_str(self->profile_name));
  }
  int error = 0;
  if (credentials == nullptr) {
    // The code may come from any call since the reset at the top, such as a failed file read. If
    // none raised one, for instance when the profile exists but has no secret, the kind's own
    // failure code is used, so null credentials never go out with 0.
    error = zyl_last_error() != 0 ? zyl_last_error()
                                  : ZYL_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE;
  }
  // The credentials are only lent to the callback: this function's reference is dropped right
  // after it.
  callback(credentials, error, user_data);
  zyl_credentials_release(credentials);
  zyl_profile_collection_release(merged);
  return 0;
}

// Also called by the constructor on a provider it gives up on, where some of these fields are
// still null.
void ProfileDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<ProfileProvider*>(provider->impl);
  zyl_string_destroy(self->config_file_path);
  zyl_string_destroy(self->credentials_file_path);
  zyl_string_destroy(self->profile_name);
  zyl_profile_collection_release(self->profile_collection);
  // Must run before the release below, because the callback is stored in the memory being freed.
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_mem_release(provider->allocator, self);
}

const zyl_credentials_provider_vtable kProfileVtable = {ProfileGetCredentials, ProfileDestroy};

}  // namespace

extern "C" {

zyl_credentials* zyl_credentials_new_from_profile(zyl_allocator* allocator,
                                                  const zyl_profile* profile) {
  const zyl_string* access_key_id = ProfileValue(profile, s_access_key_id_property);
  const zyl_string* secret = ProfileValue(profile, s_secret_access_key_property);
  // Both keys are required, and a profile with only one of them yields null. No error is raised
  // here, so callers have to supply their own code.
  if (access_key_id == nullptr || secret == nullptr) return nullptr;
  // The session token is optional and is passed as null when the profile has none. No expiry is
  // read from the profile, so the credentials are marked as never expiring.
  return zyl_credentials_new_from_string(allocator, access_key_id, secret,
                                         ProfileValue(profile, s_session_token_property),
                                         ZYL_CREDENTIALS_NEVER_EXPIRES);
}

zyl_credentials_provider* zyl_credentials_provider_new_profile(
    zyl_allocator* allocator, const zyl_credentials_provider_profile_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* self =
      static_cast<ProfileProvider*>(zyl_mem_calloc(allocator, 1, sizeof(ProfileProvider)));
  // Has to come before the checks below, because the failure path goes through ProfileDestroy,
  // which finds the provider through impl and frees it with the allocator set here.
  zyl_credentials_provider_init_base(&self->base, allocator, &kProfileVtable, self,
                                     &options->shutdown_options);
  self->profile_name = zyl_auth_profile_name(allocator, options->profile_name_override);
  self->config_file_path = zyl_auth_config_file_path(allocator, options->config_file_name_override);
  self->credentials_file_path =
      zyl_auth_credentials_file_path(allocator, options->credentials_file_name_override);
  // The provider takes its own reference, so the caller may release the collection once the
  // constructor has returned.
  self->profile_collection = options->profile_collection_cached != nullptr
                                 ? zyl_profile_collection_acquire(options->profile_collection_cached)
                                 : nullptr;
  // Both paths must have been resolved; whether the files exist is not checked until a query. With
  // a cached collection the paths may be missing: one null path plus a collection still makes a
  // provider, one null path without it does not.
  const bool has_files = self->config_file_path != nullptr && self->credentials_file_path != nullptr;
  if (self->profile_name == nullptr || (!has_files && self->profile_collection == nullptr)) {
    // A provider that could never answer is not made; its creator's callback is not due.
    self->base.shutdown_options = {};
    ProfileDestroy(&self->base);
    return nullptr;
  }
  return &self->base;
}

}  // extern "C"
