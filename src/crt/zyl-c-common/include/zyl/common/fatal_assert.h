#pragma once
// Broken invariants of the runtime (programming errors, never input) end the process with a fixed
// text. Every check is always compiled in.

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

// Prints "Fatal error condition occurred in <file>:<line>: <expression>" and "Exiting Application"
// to standard error, then aborts.
__attribute__((noreturn)) void zyl_fatal_assert(const char* expression, const char* file, int line);

ZYL_EXTERN_C_END

#define ZYL_FATAL_ASSERT_TEXT(condition, text) \
  ((condition) ? (void)0 : zyl_fatal_assert((text), __FILE__, __LINE__))

// The expression's own spelling is the text printed.
#define ZYL_FATAL_ASSERT(condition) ZYL_FATAL_ASSERT_TEXT(condition, #condition)

// Spelled the way the runtime's texts have always named a null check.
#define ZYL_FATAL_ASSERT_NOT_NULL(pointer) \
  ZYL_FATAL_ASSERT_TEXT((pointer) != 0, #pointer " != ((void *)0)")
