#pragma once
// The individual routines behind the public functions, for tests and benchmarks that must reach
// each path whatever the processor would choose.

#include <stdbool.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

uint32_t zyl_checksums_crc32_table(const uint8_t* input, int length, uint32_t previous_crc);
uint32_t zyl_checksums_crc32c_table(const uint8_t* input, int length, uint32_t previous_crc);
// Only on a processor with SSE4.2 (see zyl_checksums_crc32c_has_instruction).
uint32_t zyl_checksums_crc32c_instruction(const uint8_t* input, int length, uint32_t previous_crc);
bool zyl_checksums_crc32c_has_instruction(void);

ZYL_EXTERN_C_END
