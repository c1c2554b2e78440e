/*
 * Works out the profile name and the paths of the config and credentials files. The public lookups
 * for these try their sources in a fixed order and stop at the first non-empty one: the caller's
 * override, then the environment, then a built-in default. Both path functions share
 * FileInZylFolder, and environment reads go through one helper that turns an empty value into
 * null. The strings returned are made with the given allocator and are the caller's to destroy.
 */
#include "profile_file_locations.h"

#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <string>

namespace {

ZYL_STATIC_STRING_FROM_LITERAL(s_default_profile_variable, "ZYL_DEFAULT_PROFILE");
ZYL_STATIC_STRING_FROM_LITERAL(s_profile_variable, "ZYL_PROFILE");
ZYL_STATIC_STRING_FROM_LITERAL(s_config_file_variable, "ZYL_CONFIG_FILE");
ZYL_STATIC_STRING_FROM_LITERAL(s_credentials_file_variable, "ZYL_SHARED_CREDENTIALS_FILE");
ZYL_STATIC_STRING_FROM_LITERAL(s_home_variable, "HOME");

zyl_string* FileInZylFolder(zyl_allocator* allocator, zyl_byte_cursor path_override,
                            const zyl_string* variable, const char* file_name) {
  if (path_override.len > 0) return zyl_string_new_from_cursor(allocator, &path_override);
  if (zyl_string* path = zyl_auth_non_empty_environment_value(allocator, variable)) return path;
  zyl_string* home = zyl_auth_non_empty_environment_value(allocator, s_home_variable);
  if (home == nullptr) {
    zyl_raise_error(ZYL_ERROR_FILE_INVALID_PATH);
    return nullptr;
  }
  // With HOME set to /home/u and the file name config this gives /home/u/.zyl/config, and a HOME
  // that already ends in a slash gets no second one. Calling back() is valid because the helper
  // does not return an empty home.
  std::string path(zyl_string_c_str(home), home->len);
  zyl_string_destroy(home);
  if (path.back() != '/') path += '/';
  path += ".zyl/";
  path += file_name;
  return zyl_string_new_from_c_str(allocator, path.c_str());
}

}  // namespace

zyl_string* zyl_auth_non_empty_environment_value(zyl_allocator* allocator, const zyl_string* name) {
  zyl_string* value = nullptr;
  if (zyl_get_environment_value(allocator, name, &value) != 0) return nullptr;
  if (value != nullptr && value->len == 0) {
    zyl_string_destroy(value);
    return nullptr;
  }
  return value;
}

zyl_string* zyl_auth_profile_name(zyl_allocator* allocator, zyl_byte_cursor name_override) {
  if (name_override.len > 0) return zyl_string_new_from_cursor(allocator, &name_override);
  // ZYL_DEFAULT_PROFILE comes first in the list, so it wins when both variables are set.
  for (const zyl_string* variable : {s_default_profile_variable, s_profile_variable}) {
    if (zyl_string* name = zyl_auth_non_empty_environment_value(allocator, variable)) return name;
  }
  return zyl_string_new_from_c_str(allocator, "default");
}

zyl_string* zyl_auth_config_file_path(zyl_allocator* allocator, zyl_byte_cursor path_override) {
  return FileInZylFolder(allocator, path_override, s_config_file_variable, "config");
}

zyl_string* zyl_auth_credentials_file_path(zyl_allocator* allocator,
                                           zyl_byte_cursor path_override) {
  return FileInZylFolder(allocator, path_override, s_credentials_file_variable, "credentials");
}
