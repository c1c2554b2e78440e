#pragma once
// Stand-in for the runtime checksum library's CRC routines until that library is part of the
// build; same names and contract: each call continues `previous_crc` (0 for a fresh checksum),
// with the usual inversion on entry and exit. Remove together with its .cpp once the runtime
// library provides <zyl/checksums/crc.h>.
#include <stdint.h>

extern "C" {
uint32_t zyl_checksums_crc32(const uint8_t* input, int length, uint32_t previous_crc);
uint32_t zyl_checksums_crc32c(const uint8_t* input, int length, uint32_t previous_crc);
}
