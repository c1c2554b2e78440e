#pragma once
#include <stddef.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

// Zeroes the bytes in a way the optimiser keeps, for secrets about to be released.
void zyl_secure_zero(void* pBuf, size_t bufsize);

ZYL_EXTERN_C_END
