#pragma once
// The library started for each test, and a logger that keeps every line, so tests can check
// the reasons the engine gives.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <string>

#include "crt/recording_logger.h"

namespace sdkutils_test {

inline zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
inline zyl_byte_cursor Cur(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
inline std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

using LogLine = crt_test::LogLine;
using RecordingLogger = crt_test::RecordingLogger;

class SdkutilsTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_sdkutils_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_sdkutils_library_clean_up(); }

  zyl_allocator* alloc = zyl_default_allocator();
  RecordingLogger log;
};

}  // namespace sdkutils_test
