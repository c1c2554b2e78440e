/*
 * Checks which code points the MQTT validator lets into text fields, and what starting and
 * stopping the library does to the process-wide error and log tables. The second test depends on
 * its order: the table lookups need the library started, and the same lookups after the first
 * clean-up must find nothing.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/mqtt/mqtt.h>

#include <gtest/gtest.h>

namespace {

TEST(MqttLibraryTest, CodePointsTextFieldsMayHold) {
  struct Case {
    uint32_t code_point;
    // Most rows are pairs on either side of a boundary: 31 is refused and 32 accepted, 0xFDEF
    // refused and 0xFDF0 accepted, 0xFFFD accepted and 0xFFFE refused.
    bool accepted;
  } cases[] = {
      {31, false},     {127, false},    {159, false},   {0xFDD0, false}, {0xFDEF, false},
      {0xFFFE, false}, {0xFFFF, false}, {0x1FFFF, false}, {0x10FFFE, false},
      {32, true},      {126, true},     {160, true},    {0xFDF0, true},  {0xFFFD, true},
      {0x10000, true}, {0x10FFFD, true},
  };
  for (const Case& c : cases) {
    // An accepted code point must leave the error at 0, so the code set by the refused row before
    // it has to go first.
    zyl_reset_error();
    EXPECT_EQ(zyl_mqtt_validate_utf8_code_point(c.code_point), c.accepted ? 0 : -1)
        << std::hex << c.code_point;
    EXPECT_EQ(zyl_last_error(), c.accepted ? 0 : ZYL_ERROR_MQTT5_INVALID_UTF8_STRING)
        << std::hex << c.code_point;
  }
}

TEST(MqttLibraryTest, StartAndCleanUpRegisterTheTables) {
  zyl_mqtt_library_init(zyl_default_allocator());
  // The second start adds no second registration: the single clean-up below is enough to empty the
  // tables.
  zyl_mqtt_library_init(zyl_default_allocator());
  EXPECT_EQ(ZYL_ERROR_MQTT_INVALID_RESERVED_BITS, 5120);
  EXPECT_EQ(ZYL_ERROR_MQTT5_INVALID_UTF8_STRING, 5161);
  EXPECT_EQ(ZYL_ERROR_MQTT_CONNECTION_SUBSCRIBE_FAILURE, 5164);
  // The codes run without a gap from 5120 to 5164, and 5164 - 5120 + 1 = 45.
  EXPECT_EQ(zyl_mqtt_error_info_list()->count, 45);
  EXPECT_STREQ(zyl_error_str(5161),
               "Outbound packet contains invalid utf-8 data in a field that must be utf-8");
  EXPECT_STREQ(zyl_error_name(5164), "ZYL_ERROR_MQTT_CONNECTION_SUBSCRIBE_FAILURE");
  EXPECT_STREQ(zyl_log_subject_name(5120), "mqtt");
  EXPECT_STREQ(zyl_log_subject_name(5126), "mqtt5-to-mqtt3-adapter");
  // The libraries it starts are there too.
  EXPECT_STRNE(zyl_error_str(2048), "Unknown Error Code");
  EXPECT_STRNE(zyl_error_str(1024), "Unknown Error Code");

  zyl_mqtt_library_clean_up();
  EXPECT_STREQ(zyl_error_str(5161), "Unknown Error Code");
  EXPECT_STREQ(zyl_log_subject_name(5120), "Unknown");
  EXPECT_STREQ(zyl_error_str(2048), "Unknown Error Code");
  // Cleaning up a library that is already stopped must do no harm.
  zyl_mqtt_library_clean_up();
}

}  // namespace
