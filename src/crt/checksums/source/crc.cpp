/*
 * Computes CRC-32 and CRC-32C by slicing tables or, for CRC-32C where the processor allows it, by
 * the SSE4.2 instruction. Each public function loads a cached function pointer, picks a routine
 * when it is still null, and passes its arguments on unchanged, so no set-up call is needed. The
 * routines take and return the finished, inverted value, so a checksum begun by one CRC-32C path
 * can be continued by the other.
 */
#include <zyl/checksums/crc.h>
#include <zyl/checksums/private/crc_paths.h>
#include <zyl/common/cpuid.h>

#include <atomic>

#include "crc_tables.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

using zyl_checksums::CrcTables;

constexpr CrcTables kCrc32Tables = zyl_checksums::MakeCrcTables(0xEDB88320U);
constexpr CrcTables kCrc32cTables = zyl_checksums::MakeCrcTables(0x82F63B78U);

using CrcFn = uint32_t (*)(const uint8_t*, int, uint32_t);

// Chosen on the first call; two first calls at once store the same value.
std::atomic<CrcFn> crc32_choice{nullptr};
// Relaxed order is enough for both pointers: they lead only to code and constant tables, so no
// other data has to become visible with them.
std::atomic<CrcFn> crc32c_choice{nullptr};

}  // namespace

extern "C" {

uint32_t zyl_checksums_crc32_table(const uint8_t* input, int length, uint32_t previous_crc) {
  return zyl_checksums::CrcWithTables(kCrc32Tables, input, length, previous_crc);
}

uint32_t zyl_checksums_crc32c_table(const uint8_t* input, int length, uint32_t previous_crc) {
  return zyl_checksums::CrcWithTables(kCrc32cTables, input, length, previous_crc);
}

bool zyl_checksums_crc32c_has_instruction(void) {
#if defined(__x86_64__)
  return zyl_cpu_has_feature(ZYL_CPU_SSE_4_2) || zyl_cpu_has_feature(ZYL_CPU_ARM_CRC);
#else
  return false;
#endif
}

#if defined(__x86_64__)
// The target attribute permits the instruction in this function alone, so the rest of the file
// still builds for processors without it. Call it only after the feature check.
__attribute__((target("sse4.2"))) uint32_t zyl_checksums_crc32c_instruction(const uint8_t* input,
                                                                            int length,
                                                                            uint32_t previous_crc) {
  if (length <= 0 || input == nullptr) return previous_crc;
  // Undoes the final inversion of the previous piece, or gives the all-ones start when
  // previous_crc is 0. The complement is taken in 32 bits, so the upper half stays zero.
  uint64_t crc = ~previous_crc;
  const uint8_t* p = input;
  size_t remaining = static_cast<size_t>(length);
  // Single bytes up to an 8-byte boundary: an address ending in 5 takes three.
  while (remaining > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = _mm_crc32_u8(static_cast<uint32_t>(crc), *p++);
    --remaining;
  }
  for (; remaining >= 8; remaining -= 8, p += 8) {
    uint64_t word;
    // A copy rather than a pointer cast, which would break the aliasing rules.
    __builtin_memcpy(&word, p, 8);
    crc = _mm_crc32_u64(crc, word);
  }
  for (; remaining > 0; --remaining) crc = _mm_crc32_u8(static_cast<uint32_t>(crc), *p++);
  return ~static_cast<uint32_t>(crc);
}
#else
// Keeps the symbol defined on other processors, with the same result from the tables.
uint32_t zyl_checksums_crc32c_instruction(const uint8_t* input, int length, uint32_t previous_crc) {
  return zyl_checksums_crc32c_table(input, length, previous_crc);
}
#endif

uint32_t zyl_checksums_crc32(const uint8_t* input, int length, uint32_t previous_crc) {
  CrcFn fn = crc32_choice.load(std::memory_order_relaxed);
  if (fn == nullptr) {
    // No hardware CRC-32 routine exists for this processor family; the table form serves both.
    fn = zyl_checksums_crc32_table;
    crc32_choice.store(fn, std::memory_order_relaxed);
  }
  return fn(input, length, previous_crc);
}

uint32_t zyl_checksums_crc32c(const uint8_t* input, int length, uint32_t previous_crc) {
  CrcFn fn = crc32c_choice.load(std::memory_order_relaxed);
  if (fn == nullptr) {
    fn = zyl_checksums_crc32c_has_instruction() ? zyl_checksums_crc32c_instruction
                                                : zyl_checksums_crc32c_table;
    crc32c_choice.store(fn, std::memory_order_relaxed);
  }
  return fn(input, length, previous_crc);
}

}  // extern "C"
