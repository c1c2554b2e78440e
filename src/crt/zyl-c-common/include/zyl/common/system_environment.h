#pragma once
// Random bytes from the platform's cryptographic generator, and the reference-counted record of
// what the runtime knows about the machine it runs on.

#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/ref_count.h>

struct zyl_allocator;

struct zyl_system_environment {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  struct zyl_byte_cursor virtualization_vendor;  // empty on this platform
  struct zyl_byte_cursor product_name;           // empty on this platform
  uint32_t os;                                   // 0 on this platform
  size_t cpu_count;
  uint16_t cpu_group_count;  // 1: Linux has no processor groups
};

ZYL_EXTERN_C_BEGIN

// Fills the free space (capacity - len) and sets len to capacity; on failure len stays as it was
// and ZYL_ERROR_RANDOM_GEN_FAILED is raised.
int zyl_random_fill_buffer(struct zyl_byte_buf* output);

// One reference; null only when the record cannot be filled.
struct zyl_system_environment* zyl_system_environment_load(struct zyl_allocator* allocator);
void zyl_system_environment_release(struct zyl_system_environment* env);

ZYL_EXTERN_C_END
