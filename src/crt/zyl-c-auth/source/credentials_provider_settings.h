#pragma once
// A provider setting found in order: the option, its environment variable (set and not empty),
// then the property of the profile in the config file.

#include <zyl/common/byte_buf.h>

struct zyl_allocator;
struct zyl_profile;
struct zyl_profile_collection;
struct zyl_string;

struct zyl_credentials_provider_settings {
  struct zyl_allocator* allocator;
  struct zyl_profile_collection* config;  // null when there is no readable config file
  const struct zyl_profile* profile;      // null when the config has no such profile
};

// Reads the config file (unless a collection is given) and finds the profile, as the profile
// kind does. Nothing found is no failure: the settings then come from the options and the
// environment only.
void zyl_credentials_provider_settings_init(struct zyl_credentials_provider_settings* settings,
                                            struct zyl_allocator* allocator,
                                            struct zyl_byte_cursor profile_name_override,
                                            struct zyl_byte_cursor config_file_name_override,
                                            struct zyl_profile_collection* config_cached);
void zyl_credentials_provider_settings_clean_up(struct zyl_credentials_provider_settings* settings);

// A new string, or null when none of the three holds a value.
struct zyl_string* zyl_credentials_provider_setting(
    const struct zyl_credentials_provider_settings* settings, struct zyl_byte_cursor option,
    const struct zyl_string* environment_variable, const struct zyl_string* profile_key);
