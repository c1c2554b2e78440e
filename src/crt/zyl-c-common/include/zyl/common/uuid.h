#pragma once
// Random 16-byte identifiers and their text form.

#include <stdint.h>

#include <zyl/common/c_linkage.h>

struct zyl_byte_buf;

struct zyl_uuid {
  uint8_t uuid_data[16];
};

// 36 characters and a NUL.
#define ZYL_UUID_STR_LEN 37

ZYL_EXTERN_C_BEGIN

// All 16 bytes from the kernel's secure generator; no version or variant bits are set.
int zyl_uuid_init(struct zyl_uuid* uuid);
// Appends the lower-case 8-4-4-4-12 text and a NUL (not counted); needs ZYL_UUID_STR_LEN bytes of
// free room (ZYL_ERROR_SHORT_BUFFER).
int zyl_uuid_to_str(const struct zyl_uuid* uuid, struct zyl_byte_buf* output);

ZYL_EXTERN_C_END
