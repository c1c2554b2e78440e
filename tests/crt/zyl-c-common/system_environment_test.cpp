/*
 * Checks that random filling writes only between a buffer's len and its capacity, and that the
 * system environment loads with plausible values and is freed by its one release.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/system_environment.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(RandomBytesTest, FillsOnlyTheFreeSpace) {
  uint8_t storage[64];
  std::memset(storage, 0xAB, sizeof(storage));
  zyl_byte_buf buf = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  buf.len = 16;
  ASSERT_EQ(zyl_random_fill_buffer(&buf), 0);
  EXPECT_EQ(buf.len, sizeof(storage));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(storage[i], 0xAB);  // the bytes already held stay
  size_t unchanged = 0;
  for (size_t i = 16; i < sizeof(storage); ++i) unchanged += storage[i] == 0xAB;
  // Each of the 48 new bytes matches the old pattern by chance once in 256, about 0.2 matches in
  // total, so 8 or more would mean that part of the space was not filled.
  EXPECT_LT(unchanged, 8u);
  EXPECT_EQ(zyl_random_fill_buffer(&buf), 0);  // full: nothing to do
  EXPECT_EQ(buf.len, sizeof(storage));
}

TEST(SystemEnvironmentTest, LoadsWithEmptyVirtualizationNames) {
  zyl_system_environment* env = zyl_system_environment_load(zyl_default_allocator());
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->virtualization_vendor.len, 0u);
  EXPECT_EQ(env->product_name.len, 0u);
  EXPECT_GE(env->cpu_count, 1u);
  EXPECT_EQ(env->cpu_group_count, 1);
  zyl_system_environment_release(env);  // the last reference frees it (checked by the sanitizer)
}

}  // namespace
