/*
 * Tests the text form and randomness of UUIDs, reading environment variables, the dispatch of a
 * statistics handler through its table of functions, and wiping memory. The UUID checks centre on
 * how much room the output buffer has left, and the handler checks on calls reaching the object
 * behind the C struct.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/environment.h>
#include <zyl/common/error.h>
#include <zyl/common/secure_zero.h>
#include <zyl/common/statistics.h>
#include <zyl/common/string.h>
#include <zyl/common/uuid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(UuidTest, TextIsLowerCaseGroupsOfTheBytesInOrder) {
  zyl_uuid uuid;
  // Bytes 0 to 14 hold their own index, which shows the order, and the last holds 0xAF, which
  // shows that letters come out in lower case.
  for (int i = 0; i < 16; ++i) uuid.uuid_data[i] = static_cast<uint8_t>(i == 15 ? 0xAF : i);
  char storage[40];
  // Filled with a visible character so that the string comparison only passes if the terminator is
  // really written.
  std::memset(storage, '#', sizeof(storage));
  zyl_byte_buf out = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  // Text starts at offset 3. The 37 bytes left take 36 characters and the terminator, which is not
  // counted, so len ends at 39.
  out.len = 3;  // the free room is what counts
  ASSERT_EQ(zyl_uuid_to_str(&uuid, &out), 0);
  EXPECT_EQ(out.len, 39u);
  EXPECT_STREQ(storage + 3, "00010203-0405-0607-0809-0a0b0c0d0eaf");

  zyl_byte_buf exact = zyl_byte_buf_from_empty_array(storage, ZYL_UUID_STR_LEN);
  EXPECT_EQ(zyl_uuid_to_str(&uuid, &exact), 0);
  EXPECT_EQ(exact.len, 36u);
  // One byte less than the exact size is refused as a whole, with len still 0.
  zyl_byte_buf short_buf = zyl_byte_buf_from_empty_array(storage, ZYL_UUID_STR_LEN - 1);
  EXPECT_EQ(zyl_uuid_to_str(&uuid, &short_buf), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SHORT_BUFFER);
  EXPECT_EQ(short_buf.len, 0u);
}

TEST(UuidTest, RandomUuidsDiffer) {
  zyl_uuid a, b;
  ASSERT_EQ(zyl_uuid_init(&a), 0);
  ASSERT_EQ(zyl_uuid_init(&b), 0);
  // Two sets of random bytes could match in theory, but far too rarely to matter.
  EXPECT_NE(std::memcmp(a.uuid_data, b.uuid_data, 16), 0);
}

TEST(EnvironmentTest, SetAndUnsetVariables) {
  ZYL_STATIC_STRING_FROM_LITERAL(name, "QUARLO_RUNTIME_ENV_TEST");
  ::unsetenv("QUARLO_RUNTIME_ENV_TEST");
  // A non-null start value that is never followed. An unset variable counts as success, so the
  // call must overwrite this with null.
  zyl_string* value = reinterpret_cast<zyl_string*>(1);
  ASSERT_EQ(zyl_get_environment_value(zyl_default_allocator(), name, &value), 0);
  EXPECT_EQ(value, nullptr);
  ::setenv("QUARLO_RUNTIME_ENV_TEST", "a value", 1);
  ASSERT_EQ(zyl_get_environment_value(zyl_default_allocator(), name, &value), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(zyl_string_c_str(value), "a value");
  // The caller owns the returned string and has to destroy it.
  zyl_string_destroy(value);
  ::unsetenv("QUARLO_RUNTIME_ENV_TEST");
}

// Backs a C statistics handler: the static functions find this object again through impl, which
// the handler member sets to this.
struct CountingHandler {
  static void Process(zyl_statistics_handler* handler, zyl_statistics_sample_interval* interval,
                      zyl_array_list*, void* context) {
    auto* self = static_cast<CountingHandler*>(handler->impl);
    // Adds the length of the interval, here 250 - 100 = 150.
    self->processed += static_cast<int>(interval->end_time_ms - interval->begin_time_ms);
    self->context = context;
  }
  static void Destroy(zyl_statistics_handler* handler) {
    // Only sets a flag and frees nothing, as the test keeps the object on its stack.
    static_cast<CountingHandler*>(handler->impl)->destroyed = true;
  }
  static uint64_t Interval(zyl_statistics_handler*) { return 1000; }

  zyl_statistics_handler_vtable vtable{Process, Destroy, Interval};
  zyl_statistics_handler handler{&vtable, nullptr, this};
  int processed = 0;
  void* context = nullptr;
  bool destroyed = false;
};

TEST(StatisticsHandlerTest, CallsGoThroughTheOperationTable) {
  CountingHandler counting;
  zyl_statistics_sample_interval interval{100, 250};
  int context = 0;
  zyl_statistics_handler_process_statistics(&counting.handler, &interval, nullptr, &context);
  EXPECT_EQ(counting.processed, 150);
  EXPECT_EQ(counting.context, &context);
  EXPECT_EQ(zyl_statistics_handler_get_report_interval_ms(&counting.handler), 1000u);
  zyl_statistics_handler_destroy(nullptr);
  zyl_statistics_handler_destroy(&counting.handler);
  EXPECT_TRUE(counting.destroyed);

  uint8_t secret[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  zyl_secure_zero(secret, sizeof(secret));
  // A null pointer must be accepted even with a length other than 0.
  zyl_secure_zero(nullptr, 4);
  for (uint8_t byte : secret) EXPECT_EQ(byte, 0);
}

}  // namespace
