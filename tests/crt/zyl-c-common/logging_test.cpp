/*
 * Exercises the logging interface from both ends: macros writing through the installed logger, and
 * lookups that turn subjects, levels and thread ids into text. A logger that keeps its lines in
 * memory is installed to show what gets through, and a counter in the macro arguments shows
 * whether they were evaluated at all. The installed logger and the registered subject tables are
 * process-wide state, so tests that change them put them back before they end. The last test runs
 * a fatal registration in a death test's child process.
 */
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Records every line it is given, at a fixed level.
struct RecordingLogger {
  // The vtable holds plain function pointers, so the recorder is reached through p_impl. vsnprintf
  // cuts a line to 255 characters plus the NUL, so the tests log only short ones.
  static int Log(zyl_logger* logger, zyl_log_level, zyl_log_subject_t, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    static_cast<RecordingLogger*>(logger->p_impl)->lines.push_back(line);
    return 0;
  }
  static zyl_log_level Level(zyl_logger* logger, zyl_log_subject_t) {
    return static_cast<RecordingLogger*>(logger->p_impl)->level;
  }
  static void CleanUp(zyl_logger*) {}

  // The logger stores the addresses of this object and of its own vtable. A copy would still point
  // at the first object, and an installed recorder must stay alive until another logger replaces
  // it.
  zyl_logger_vtable vtable{Log, Level, CleanUp, nullptr};
  zyl_logger logger{&vtable, nullptr, this};
  zyl_log_level level = ZYL_LL_INFO;
  std::vector<std::string> lines;
};

// The side effect makes argument evaluation visible: the count rises only if the macro really
// evaluates its arguments.
int Counted(int* evaluations) { return ++*evaluations; }

TEST(RuntimeLoggingTest, StatementsFormatOnlyWhenTheLevelAllows) {
  int evaluations = 0;
  zyl_logger_set(nullptr);
  ZYL_LOGF_FATAL(ZYL_LS_COMMON_GENERAL, "%d", Counted(&evaluations));
  EXPECT_EQ(evaluations, 0);  // the null logger's level is None for every subject
  EXPECT_EQ(zyl_logger_get()->vtable->get_log_level(zyl_logger_get(), 12345), ZYL_LL_NONE);

  RecordingLogger recording;
  zyl_logger_set(&recording.logger);
  EXPECT_EQ(zyl_logger_get(), &recording.logger);
  // DEBUG is more verbose than the recorder's INFO level, so this argument is skipped. Only the
  // INFO statement below raises the count, from 0 to 1.
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_THREAD, "%d", Counted(&evaluations));
  ZYL_LOGF_INFO(ZYL_LS_COMMON_THREAD, "id=%p: n=%d", static_cast<void*>(nullptr),
                Counted(&evaluations));
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(recording.lines.size(), 1u);
  // Only the tail is compared, because the text that %p gives for a null pointer differs between C
  // libraries.
  EXPECT_EQ(recording.lines[0].substr(recording.lines[0].size() - 4), " n=1");
  // The recorder lives on this stack frame, so it must be uninstalled before the test returns.
  zyl_logger_set(nullptr);
  EXPECT_NE(zyl_logger_get(), &recording.logger);
}

TEST(RuntimeLoggingTest, SubjectNamesComeFromRegisteredTables) {
  // The library may already be started, so the test first forces the state in which no table is
  // registered.
  zyl_common_library_clean_up();
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_COMMON_MEMTRACE), "Unknown");
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_OOM), "Unknown Error Code");
  zyl_common_library_init(nullptr);
  zyl_common_library_init(nullptr);  // a second start does nothing more
  EXPECT_STREQ(zyl_log_subject_name(3), "memtrace");
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_COMMON_GENERAL), "zyl-c-common");
  EXPECT_STREQ(zyl_log_subject_name(ZYL_LS_COMMON_TEST), "test");
  // The library registers eight subjects, with ids 0 to 7, so 8 is the first id without a name.
  EXPECT_STREQ(zyl_log_subject_name(8), "Unknown");
  EXPECT_STREQ(zyl_log_subject_name(16384), "Unknown");
  EXPECT_EQ(zyl_common_log_subject_info_list()->count, 8u);
  zyl_common_library_clean_up();
  EXPECT_STREQ(zyl_log_subject_name(3), "Unknown");
  // Leaves the library started again for whatever test runs next in this process.
  zyl_common_library_init(nullptr);
}

TEST(RuntimeLoggingTest, LevelNames) {
  const char* expected[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  for (int level = 0; level < 7; ++level) {
    const char* name = nullptr;
    ASSERT_EQ(zyl_log_level_name(static_cast<zyl_log_level>(level), &name), 0);
    EXPECT_STREQ(name, expected[level]);
  }
  EXPECT_EQ(zyl_log_level_name(ZYL_LL_TRACE, nullptr), 0);
  zyl_reset_error();
  EXPECT_EQ(zyl_log_level_name(static_cast<zyl_log_level>(7), nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST(RuntimeLoggingTest, ThreadIdToHexNeedsExactlyNineBytes) {
  char text[10] = "xxxxxxxxx";
  ASSERT_EQ(zyl_thread_id_to_hex(0x00001A2B, text, 9), 0);
  EXPECT_STREQ(text, "00001a2b");
  ASSERT_EQ(zyl_thread_id_to_hex(0xDEADBEEF, text, 9), 0);
  EXPECT_STREQ(text, "deadbeef");
  // Ten bytes would hold the eight digits and the NUL, yet they are refused too: the size must
  // match exactly.
  for (size_t size : {size_t{8}, size_t{10}}) {
    zyl_reset_error();
    EXPECT_EQ(zyl_thread_id_to_hex(1, text, size), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(zyl_thread_id_to_hex(1, nullptr, 9), -1);
}

TEST(RuntimeLoggingDeathTest, SubjectTableBeyondTheLastSlotEndsTheProcess) {
  // Id 16384 falls in slot 16 at 1024 ids per slot (16384 / 1024 = 16), which is the 0x10 in the
  // expected message.
  static const zyl_log_subject_info kBad[] = {ZYL_DEFINE_LOG_SUBJECT_INFO(16384, "bad", "bad")};
  static const zyl_log_subject_info_list kBadList = {kBad, 1};
  EXPECT_DEATH(zyl_register_log_subject_info_list(&kBadList),
               "Bad log subject slot index 0x0000000000000010");
}

}  // namespace
