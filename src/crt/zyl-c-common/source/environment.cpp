/*
 * Looks up an environment variable and returns a new string; an unset variable is a success with a
 * null result, so callers check the pointer as well.
 */
#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <cstdlib>
#include <cstring>

extern "C" int zyl_get_environment_value(zyl_allocator* allocator, const zyl_string* variable_name,
                                         zyl_string** value_out) {
  *value_out = nullptr;
  const char* value = std::getenv(zyl_string_c_str(variable_name));
  if (value == nullptr) return 0;
  *value_out = zyl_string_new_from_c_str(allocator, value);
  if (*value_out == nullptr) return zyl_raise_error(ZYL_ERROR_ENVIRONMENT_GET);
  return 0;
}
