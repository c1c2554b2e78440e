/*
 * Takes the library through a whole life in one test: started, started again, used, cleaned up
 * twice and started afresh. The platform names are not written into the test; they are read from
 * the log lines of the start and then looked up in the loader, so the logger has to exist before
 * the first start. Error texts tell whether the tables are registered, and the loader's entry
 * count tells whether the platform table is complete.
 */
#include <zyl/brelk/brelk.h>
#include <zyl/brelk/platform_info.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crt/recording_logger.h"

namespace {

TEST(BrelkLibraryTest, StartBuildsThePlatformTableAndRegistersTheTables) {
  crt_test::RecordingLogger log;
  zyl_brelk_library_init(nullptr);  // the default allocator serves
  zyl_brelk_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(14356), "The object modifed during download.");
  EXPECT_STREQ(zyl_error_name(14363), "ZYL_ERROR_BRELK_INVALID_MEMORY_LIMIT_CONFIG");
  EXPECT_STREQ(zyl_log_subject_name(14341), "BrelkEndpoint");
  // The signing and HTTP libraries are up with it.
  EXPECT_STREQ(zyl_error_name(6145), "ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION");
  EXPECT_STREQ(zyl_error_name(2048), "ZYL_ERROR_HTTP_UNKNOWN");

  zyl_brelk_platform_info_loader* loader = zyl_brelk_library_platform_info_loader();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(zyl_brelk_platform_info_loader_entry_count(loader), 8u);
  size_t recommended = 0;
  std::set<std::string> names;
  for (const auto& line : log.Lines()) {
    const std::string prefix = "adding platform entry for \"";
    const size_t at = line.text.find(prefix);
    if (at == std::string::npos) continue;
    // The prefix includes the opening quote, and the 2 drops the last two characters of the line,
    // the closing quote among them: ten characters after the prefix give a name of eight.
    const std::string name = line.text.substr(at + prefix.size(), line.text.size() - at -
                                                                       prefix.size() - 2);
    names.insert(name);
    const zyl_brelk_platform_info* info = zyl_brelk_platform_info_loader_find(
        loader, zyl_byte_cursor_from_c_str(name.c_str()));
    ASSERT_NE(info, nullptr) << name;
    EXPECT_GE(info->max_throughput_gbps, 50.0);
    EXPECT_LE(info->max_throughput_gbps, 800.0);
    EXPECT_TRUE(info->cpu_group_info_array_length == 1 || info->cpu_group_info_array_length == 2);
    recommended += info->has_recommended_configuration ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 8u);
  // `names` removes duplicates but this sum does not, so a second start that logged the table
  // again would make it 10.
  EXPECT_EQ(recommended, 5u);
  // Names match without regard to case.
  std::string upper = *names.begin();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(zyl_brelk_platform_info_loader_find(loader, zyl_byte_cursor_from_c_str(upper.c_str())),
            nullptr);
  EXPECT_EQ(zyl_brelk_platform_info_loader_find(loader, zyl_byte_cursor_from_c_str("nope")),
            nullptr);

  // A holder keeps the loader past the library's clean-up.
  zyl_brelk_platform_info_loader* kept = zyl_brelk_platform_info_loader_acquire(loader);
  // One clean-up is enough after two starts, so starts are not counted.
  zyl_brelk_library_clean_up();
  EXPECT_EQ(zyl_brelk_library_platform_info_loader(), nullptr);
  EXPECT_EQ(zyl_brelk_platform_info_loader_entry_count(kept), 8u);
  zyl_brelk_platform_info_loader_release(kept);
  EXPECT_STREQ(zyl_error_str(14356), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_str(6145), "Unknown Error Code");
  zyl_brelk_library_clean_up();

  zyl_brelk_library_init(zyl_default_allocator());
  EXPECT_EQ(zyl_brelk_platform_info_loader_entry_count(zyl_brelk_library_platform_info_loader()),
            8u);
  zyl_brelk_library_clean_up();
}

}  // namespace
