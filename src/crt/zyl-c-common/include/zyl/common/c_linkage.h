#pragma once
// Every runtime header declares its functions with C linkage, so C callers and the object
// wrappers see the same names.

#ifdef __cplusplus
#define ZYL_EXTERN_C_BEGIN extern "C" {
#define ZYL_EXTERN_C_END }
#else
#define ZYL_EXTERN_C_BEGIN
#define ZYL_EXTERN_C_END
#endif
