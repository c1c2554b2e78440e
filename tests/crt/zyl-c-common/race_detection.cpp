// A planted data race, built only into the ThreadSanitizer build and disabled there:
// scripts/test --tsan runs it by name and expects ThreadSanitizer to report it, which shows that
// the "threads" run would catch a real one. By hand, in build/tsan:
//   tests/crt/zyl-c-common/zyl_c_common_tests --gtest_also_run_disabled_tests
//       --gtest_filter=RaceDetection.DISABLED_UnguardedCounterIsReported

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(RaceDetection, DISABLED_UnguardedCounterIsReported) {
  int counter = 0;  // neither atomic nor under a lock
  std::thread other([&counter] {
    for (int i = 0; i < 1000; ++i) ++counter;
  });
  for (int i = 0; i < 1000; ++i) ++counter;
  other.join();
  EXPECT_GT(counter, 0);
}

}  // namespace
