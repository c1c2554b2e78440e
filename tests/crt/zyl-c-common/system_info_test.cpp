/*
 * Tests processor descriptions, CPU feature probes, backtrace texts, the fatal assertion and the
 * device random source. Probe results are compared with the processor's own CPUID answers, so the
 * test fits whatever x86 machine it runs on. The assertion ends the process, so it runs in a death
 * test, which matches the text written to stderr.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/cpuid.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/system_info.h>

#include <gtest/gtest.h>

#include <cpuid.h>

#include <string>
#include <vector>

namespace {

TEST(SystemInfoTest, UpperHalfOfTheProcessorsCountsAsHyperThreads) {
  struct Case {
    size_t processors;
    std::vector<bool> hyper_threads;
  };
  // A record is marked when its index is at least processors / 2, rounded down: with 3 the limit
  // is 1, so records 1 and 2 are marked. A single processor is the exception, as its limit of 0
  // would mark the only one there is.
  const Case cases[] = {
      {1, {false}},
      {2, {false, true}},
      {3, {false, true, true}},
      {4, {false, false, true, true}},
  };
  for (const Case& c : cases) {
    std::vector<zyl_cpu_info> records(c.processors);
    zyl_describe_cpus(c.processors, records.data(), records.size());
    for (size_t i = 0; i < c.processors; ++i) {
      EXPECT_EQ(records[i].cpu_id, i);
      EXPECT_EQ(records[i].suspected_hyper_thread, c.hyper_threads[i])
          << c.processors << " processors, record " << i;
    }
  }
  EXPECT_GE(zyl_system_info_processor_count(), 1u);
}

TEST(SystemInfoTest, FeatureProbesFollowTheProcessorAndNeverClaimTheAbsentOne) {
  EXPECT_FALSE(zyl_cpu_has_feature(ZYL_CPU_ARM_CRC));
  EXPECT_FALSE(zyl_cpu_has_feature(ZYL_CPU_FEATURE_COUNT));
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
  EXPECT_EQ(zyl_cpu_has_feature(ZYL_CPU_SSE_4_2), ((ecx >> 20) & 1) != 0);
  uint32_t abcd[4] = {};
  zyl_cpuid(1, 0, abcd);
  // The array is in the order eax, ebx, ecx, edx. EBX is not compared because in leaf 1 it carries
  // the id of the core that answered, which can change between the two calls.
  EXPECT_EQ(abcd[2], ecx);
  // AVX2 is claimed only with the AVX bit and the operating system's XSAVE support.
  if (zyl_cpu_has_feature(ZYL_CPU_AVX2)) {
    EXPECT_NE((ecx >> 28) & 1, 0u);
    EXPECT_NE((ecx >> 27) & 1, 0u);
  }
}

// Kept out of line so that the failing assertion has a stack frame of its own.
__attribute__((noinline)) void FailAnInvariant() { ZYL_FATAL_ASSERT(1 + 1 == 3); }

TEST(SystemInfoTest, BacktraceTextsAreOneBlockOfFrameLines) {
  // One address lies inside this program's code and one in no module at all, which covers both
  // forms of line.
  void* frames[2] = {reinterpret_cast<void*>(&zyl_backtrace_print), nullptr};
  char** texts = zyl_backtrace_symbols(frames, 2);
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(std::string(texts[0]).rfind("at 0x", 0), 0u) << texts[0];
  // Without exported symbols the module and offset stand in for the name.
  EXPECT_NE(std::string(texts[0]).find("zyl_c_common_tests"), std::string::npos) << texts[0];
  EXPECT_EQ(std::string(texts[1]).rfind("at 0x0: Failed to lookup symbol", 0), 0u) << texts[1];
  // The pointers and the texts share one allocation, so this single release frees everything and
  // the lines must not be released one by one.
  zyl_mem_release(zyl_default_allocator(), texts);
  EXPECT_EQ(zyl_backtrace_symbols(frames, 0), nullptr);
}

TEST(SystemInfoDeathTest, FatalAssertionPrintsItsTextThenFrames) {
  EXPECT_DEATH(FailAnInvariant(),
               "Fatal error condition occurred in .*system_info_test.cpp:[0-9]+: 1 \\+ 1 == 3\n"
               "Exiting Application\nat 0x");
}

TEST(SystemInfoTest, DeviceRandomGivesFreshWords) {
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(zyl_device_random_u32(&a), 0);
  ASSERT_EQ(zyl_device_random_u32(&b), 0);
  ASSERT_EQ(zyl_device_random_u32(&c), 0);
  // Two equal neighbours are possible by chance, once in 2^32, so only three equal words count as
  // a failure.
  EXPECT_FALSE(a == b && b == c);
}

}  // namespace
