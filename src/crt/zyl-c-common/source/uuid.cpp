/*
 * Creates random 16-byte identifiers and prints them as hyphenated lower-case hex.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/system_environment.h>
#include <zyl/common/uuid.h>

#include <cstdio>

extern "C" {

int zyl_uuid_init(zyl_uuid* uuid) {
  zyl_byte_buf bytes = zyl_byte_buf_from_empty_array(uuid->uuid_data, sizeof(uuid->uuid_data));
  return zyl_random_fill_buffer(&bytes);
}

// Appends 36 characters, 32 hex digits and 4 hyphens. snprintf also writes a terminating zero, so
// room for it is required, but len does not count it and the next append overwrites it.
int zyl_uuid_to_str(const zyl_uuid* uuid, zyl_byte_buf* output) {
  if (output->capacity - output->len < ZYL_UUID_STR_LEN) {
    return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  }
  const uint8_t* b = uuid->uuid_data;
  std::snprintf(reinterpret_cast<char*>(output->buffer + output->len), ZYL_UUID_STR_LEN,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  output->len += ZYL_UUID_STR_LEN - 1;
  return 0;
}

}  // extern "C"
