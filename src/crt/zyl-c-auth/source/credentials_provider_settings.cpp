/*
 * Resolves single provider settings from the caller's option, the environment or a config profile,
 * in that order. The init call loads the config and finds the profile, lookups then read from
 * both, and the clean-up ends their use. Strings returned by a lookup are copies that the caller
 * destroys.
 */
#include "credentials_provider_settings.h"

#include <zyl/common/string.h>
#include <zyl/sdkutils/zyl_profile.h>

#include "profile_file_locations.h"

void zyl_credentials_provider_settings_init(zyl_credentials_provider_settings* settings,
                                            zyl_allocator* allocator,
                                            zyl_byte_cursor profile_name_override,
                                            zyl_byte_cursor config_file_name_override,
                                            zyl_profile_collection* config_cached) {
  *settings = {};
  settings->allocator = allocator;
  if (config_cached != nullptr) {
    // A ready collection takes the place of the file, whose path is then not even resolved.
    settings->config = zyl_profile_collection_acquire(config_cached);
  } else if (zyl_string* path = zyl_auth_config_file_path(allocator, config_file_name_override)) {
    settings->config =
        zyl_profile_collection_new_from_file(allocator, path, ZYL_PROFILE_SOURCE_CONFIG);
    zyl_string_destroy(path);
  }
  zyl_string* name = zyl_auth_profile_name(allocator, profile_name_override);
  if (settings->config != nullptr && name != nullptr) {
    // Borrowed from config, not counted, so it is valid only as long as config is held.
    settings->profile = zyl_profile_collection_get_profile(settings->config, name);
  }
  zyl_string_destroy(name);
}

void zyl_credentials_provider_settings_clean_up(zyl_credentials_provider_settings* settings) {
  settings->config = zyl_profile_collection_release(settings->config);
  // Cleared because it pointed into the collection just released.
  settings->profile = nullptr;
}

zyl_string* zyl_credentials_provider_setting(const zyl_credentials_provider_settings* settings,
                                             zyl_byte_cursor option,
                                             const zyl_string* environment_variable,
                                             const zyl_string* profile_key) {
  // An empty option counts as not given.
  if (option.len != 0) return zyl_string_new_from_cursor(settings->allocator, &option);
  if (zyl_string* value =
          zyl_auth_non_empty_environment_value(settings->allocator, environment_variable)) {
    return value;
  }
  if (settings->profile == nullptr) return nullptr;
  const zyl_profile_property* property = zyl_profile_get_property(settings->profile, profile_key);
  const zyl_string* value =
      property != nullptr ? zyl_profile_property_get_value(property) : nullptr;
  // An empty profile value gives null, as a missing one does.
  return value != nullptr && value->len != 0
             ? zyl_string_new_from_string(settings->allocator, value)
             : nullptr;
}
