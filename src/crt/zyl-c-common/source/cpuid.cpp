#include <zyl/common/cpuid.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

uint32_t MaxLeaf() { return __get_cpuid_max(0, nullptr); }

bool Bit(uint32_t leaf, int reg, int bit) {
  if (MaxLeaf() < leaf) return false;  // a leaf past the maximum returns unrelated data
  uint32_t abcd[4];
  zyl_cpuid(leaf, 0, abcd);
  return (abcd[reg] >> bit) & 1U;
}

constexpr int kEbx = 1;
constexpr int kEcx = 2;

// The operating system must have enabled XSAVE and saves the listed XCR0 state components.
bool OsSavesState(uint64_t xcr0_mask) {
  if (!Bit(1, kEcx, 27)) return false;  // OSXSAVE
  uint32_t eax = 0;
  uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  const uint64_t xcr0 = (uint64_t{edx} << 32) | eax;
  return (xcr0 & xcr0_mask) == xcr0_mask;
}

constexpr uint64_t kSseAndAvxState = 0x6;  // XMM and YMM
constexpr uint64_t kAvx512State = 0xE6;    // XMM, YMM, opmask, ZMM upper halves and high ZMM

bool HasAvx2() { return Bit(7, kEbx, 5) && Bit(1, kEcx, 28) && OsSavesState(kSseAndAvxState); }
bool HasAvx512() { return Bit(7, kEbx, 16) && OsSavesState(kAvx512State); }

#endif

}  // namespace

extern "C" {

void zyl_cpuid(uint32_t leaf, uint32_t sub_leaf, uint32_t* abcd) {
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, sub_leaf, abcd[0], abcd[1], abcd[2], abcd[3]);
#else
  (void)leaf;
  (void)sub_leaf;
  abcd[0] = abcd[1] = abcd[2] = abcd[3] = 0;
#endif
}

bool zyl_cpu_has_feature(zyl_cpu_feature_name feature) {
#if defined(__x86_64__) || defined(__i386__)
  switch (feature) {
    case ZYL_CPU_CLMUL:
      return Bit(1, kEcx, 1);
    case ZYL_CPU_SSE_4_1:
      return Bit(1, kEcx, 19);
    case ZYL_CPU_SSE_4_2:
      return Bit(1, kEcx, 20);
    case ZYL_CPU_AVX2:
      return HasAvx2();
    case ZYL_CPU_AVX512:
      return HasAvx512();
    case ZYL_CPU_BMI2:
      return Bit(7, kEbx, 8);
    default:
      return false;
  }
#else
  (void)feature;
  return false;
#endif
}

}  // extern "C"
