#pragma once
// Reading one environment variable.

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_string;

ZYL_EXTERN_C_BEGIN

// An unset variable gives a null string and 0; a set one a new string (ZYL_ERROR_ENVIRONMENT_GET
// when it cannot be copied).
int zyl_get_environment_value(struct zyl_allocator* allocator,
                              const struct zyl_string* variable_name,
                              struct zyl_string** value_out);

ZYL_EXTERN_C_END
