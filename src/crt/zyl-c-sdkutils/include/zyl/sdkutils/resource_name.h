#pragma once
// Resource names of the form nuv:partition:service:region:account-id:resource.

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_resource_name {
  struct zyl_byte_cursor partition;
  struct zyl_byte_cursor service;
  struct zyl_byte_cursor region;
  struct zyl_byte_cursor account_id;
  struct zyl_byte_cursor resource_id;  // everything after the fifth ":"
};

ZYL_EXTERN_C_BEGIN

// The fields point into the input. ZYL_ERROR_MALFORMED_INPUT_STRING unless the text has six
// ":"-separated fields and the first is exactly "nuv".
int zyl_resource_name_init_from_cur(struct zyl_resource_name* name, struct zyl_byte_cursor input);

ZYL_EXTERN_C_END
