#pragma once
// Processor feature probes. Each probe executes CPUID on every call; nothing is cached here.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

enum zyl_cpu_feature_name {
  ZYL_CPU_CLMUL = 0,
  ZYL_CPU_SSE_4_1 = 1,
  ZYL_CPU_SSE_4_2 = 2,
  ZYL_CPU_AVX2 = 3,
  ZYL_CPU_AVX512 = 4,
  ZYL_CPU_ARM_CRC = 5,  // no probe on this processor family: always false
  ZYL_CPU_BMI2 = 6,

  ZYL_CPU_FEATURE_COUNT
};

ZYL_EXTERN_C_BEGIN

// Stores EAX, EBX, ECX and EDX of CPUID (leaf, sub-leaf) in that order.
void zyl_cpuid(uint32_t leaf, uint32_t sub_leaf, uint32_t* abcd);

// False for an index without a probe or out of range. AVX2 (and AVX-512) count only when the
// operating system saves the vector register state (OSXSAVE and XGETBV), so code chosen by them
// never meets an illegal instruction.
bool zyl_cpu_has_feature(enum zyl_cpu_feature_name feature);

ZYL_EXTERN_C_END
