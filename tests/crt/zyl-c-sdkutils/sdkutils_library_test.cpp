/*
 * Starts the library twice and cleans it up three times, checking that the error and log subject
 * names stay registered until the last open start is closed. It avoids the shared fixture, whose
 * own start would keep the count above zero.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SdkutilsLibraryTest, StartsAreCountedAndTheTablesNameTheCodes) {
  zyl_sdkutils_library_init(zyl_default_allocator());
  zyl_sdkutils_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_debug_str(ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED),
               "zyl-c-sdkutils: ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, Ruleset parsing failed");
  // Literal numbers make a shift in the error codes visible.
  EXPECT_EQ(ZYL_ERROR_SDKUTILS_GENERAL, 15360);
  EXPECT_EQ(ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, 15370);
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED),
               "Partitions version not supported.");
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_SDKUTILS_GENERAL), "SDKUtils");
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_SDKUTILS_PROFILE), "ZYLProfile");

  zyl_sdkutils_library_clean_up();  // one start is still open
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_SDKUTILS_GENERAL), "General error in SDK Utility library");
  zyl_sdkutils_library_clean_up();
  // The count is now zero, so the code has lost its text.
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_SDKUTILS_GENERAL), "Unknown Error Code");
  zyl_sdkutils_library_clean_up();  // one too many does nothing
}

}  // namespace
