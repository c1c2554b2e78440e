#pragma once
// CRC-32 (reflected 0xEDB88320) and CRC-32C (Castagnoli, reflected 0x82F63B78), both with initial
// and final inversion. Each call continues `previous_crc`, so data that arrives in pieces is
// checksummed piece by piece; the CRC of no data is 0.

#include <stdint.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

uint32_t zyl_checksums_crc32(const uint8_t* input, int length, uint32_t previous_crc);
uint32_t zyl_checksums_crc32c(const uint8_t* input, int length, uint32_t previous_crc);

ZYL_EXTERN_C_END
