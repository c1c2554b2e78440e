#pragma once
// Start-up of the runtime compression library: its error table. Once per process on the start-up
// thread; repeated calls do nothing.

#include <zyl/common/c_linkage.h>
#include <zyl/common/error.h>

struct zyl_allocator;

enum zyl_compression_error {
  ZYL_ERROR_COMPRESSION_UNKNOWN_SYMBOL = ZYL_ERROR_ENUM_BEGIN_RANGE(ZYL_C_COMPRESSION_PACKAGE_ID),

  ZYL_ERROR_END_COMPRESSION_RANGE = ZYL_ERROR_ENUM_END_RANGE(ZYL_C_COMPRESSION_PACKAGE_ID)
};

ZYL_EXTERN_C_BEGIN

// Also starts and stops the common library.
void zyl_compression_library_init(struct zyl_allocator* allocator);
void zyl_compression_library_clean_up(void);

ZYL_EXTERN_C_END
