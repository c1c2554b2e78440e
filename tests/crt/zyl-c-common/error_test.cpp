/*
 * Checks the error tables, the mapping from errno to library codes and the per-thread last error.
 * Codes are grouped in slots of 1024, and a library registers a table for its slot, from which the
 * name, message and debug text are looked up. The fixture initialises the common library before
 * each test so that its own table is in place.
 */
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

class RuntimeErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_common_library_init(nullptr); }
};

TEST_F(RuntimeErrorTest, EveryCommonCodeHasItsTableEntry) {
  const zyl_error_info_list* list = zyl_common_error_info_list();
  ASSERT_EQ(list->count, 62);
  // The position in the table is the code itself, so an entry inserted, dropped or out of order
  // shifts the rest and fails here.
  for (int code = 0; code < list->count; ++code) {
    const zyl_error_info& info = list->error_list[code];
    EXPECT_EQ(info.code, code);
    EXPECT_STREQ(zyl_error_str(code), info.message);
    EXPECT_STREQ(zyl_error_name(code), info.symbol);
    EXPECT_EQ(std::string(zyl_error_debug_str(code)),
              std::string("zyl-c-common: ") + info.symbol + ", " + info.message);
  }
  // The loop compares the lookups with the table they read from. These literal texts check the
  // wording itself, letter for letter.
  EXPECT_STREQ(zyl_error_debug_str(ZYL_ERROR_OOM), "zyl-c-common: ZYL_ERROR_OOM, Out of memory.");
  EXPECT_STREQ(zyl_error_name(ZYL_ERROR_FILE_WRITE_FAILURE), "ZYL_ERROR_FILE_WRITE_FAILURE");
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_THREAD_INSUFFICIENT_RESOURCE),
               "Insufficent resources for thread.");
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE),
               "A requested operation on a list would exceed it's max size.");
}

TEST_F(RuntimeErrorTest, CodesWithoutAnEntryAreUnknown) {
  // 62 is the first code after the common table and 1023 the last of its slot. 1024 opens a slot
  // with no table, 16383 ends the last slot, and 16384 and -1 lie outside all of them.
  for (int code : {62, 1023, 1024, 16383, 16384, -1}) {
    EXPECT_STREQ(zyl_error_str(code), "Unknown Error Code") << code;
    EXPECT_STREQ(zyl_error_name(code), "Unknown Error Code") << code;
    EXPECT_STREQ(zyl_error_debug_str(code), "Unknown Error Code") << code;
  }
}

TEST_F(RuntimeErrorTest, AnotherLibrarysTableFillsItsOwnSlot) {
  static const zyl_error_info kIoErrors[] = {
      ZYL_DEFINE_ERROR_INFO(1024, "First.", "zyl-c-io"),
      ZYL_DEFINE_ERROR_INFO(1025, "Second.", "zyl-c-io"),
  };
  static const zyl_error_info_list kIoList = {kIoErrors, 2};
  zyl_register_error_info(&kIoList);
  // The symbol is the macro argument as text, so a code given as a number shows up as "1025".
  EXPECT_STREQ(zyl_error_debug_str(1025), "zyl-c-io: 1025, Second.");
  EXPECT_STREQ(zyl_error_str(1026), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_str(1), "Out of memory.");
  // Taking the table out again restores the empty slot, which the test of unknown codes relies on
  // for 1024 whichever test runs first.
  zyl_unregister_error_info(&kIoList);
  EXPECT_STREQ(zyl_error_str(1024), "Unknown Error Code");
}

TEST_F(RuntimeErrorTest, ErrnoMapsByItsSymbolicName) {
  // Most rows map by errno alone, but EINVAL depends on the fallback: it becomes an invalid
  // argument with the general system call failure and leaves the file open failure as it is.
  // Values without a mapping, such as 0 and EAGAIN, give the fallback.
  struct Case {
    int errno_value;
    int fallback;
    int expected;
  } cases[] = {
      {EPERM, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_NO_PERMISSION},
      {EACCES, ZYL_ERROR_FILE_OPEN_FAILURE, ZYL_ERROR_NO_PERMISSION},
      {ENOENT, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_FILE_INVALID_PATH},
      {ENOTDIR, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_FILE_INVALID_PATH},
      {EISDIR, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_FILE_INVALID_PATH},
      {ENAMETOOLONG, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_FILE_INVALID_PATH},
      {ENOMEM, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_OOM},
      {EINVAL, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_INVALID_ARGUMENT},
      {EINVAL, ZYL_ERROR_FILE_OPEN_FAILURE, ZYL_ERROR_FILE_OPEN_FAILURE},
      {ENFILE, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_MAX_FDS_EXCEEDED},
      {EMFILE, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_MAX_FDS_EXCEEDED},
      {ENOSPC, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_NO_SPACE},
      {ENOTEMPTY, ZYL_ERROR_SYS_CALL_FAILURE, ZYL_ERROR_DIRECTORY_NOT_EMPTY},
      {0, ZYL_ERROR_STREAM_UNSEEKABLE, ZYL_ERROR_STREAM_UNSEEKABLE},
      {EAGAIN, ZYL_ERROR_FILE_WRITE_FAILURE, ZYL_ERROR_FILE_WRITE_FAILURE},
  };
  for (const Case& c : cases) {
    zyl_reset_error();
    EXPECT_EQ(zyl_raise_error_from_errno_or(c.errno_value, c.fallback), -1);
    EXPECT_EQ(zyl_last_error(), c.expected) << c.errno_value << " " << c.fallback;
  }
  // Without a fallback argument, an errno that has no mapping becomes the general system call
  // failure.
  zyl_raise_error_from_errno(EBADF);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SYS_CALL_FAILURE);
}

TEST_F(RuntimeErrorTest, LastErrorIsPerThread) {
  EXPECT_EQ(zyl_raise_error(ZYL_ERROR_OOM), -1);
  // The -1 differs from the expected 0, so the check also proves that the thread ran and stored
  // its value.
  int seen_by_other = -1;
  std::thread other([&] {
    seen_by_other = zyl_last_error();
    zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
  });
  // Joining first makes the thread's write visible here and guarantees that its own error was
  // raised before this thread's is checked again.
  other.join();
  EXPECT_EQ(seen_by_other, 0);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OOM);
  zyl_reset_error();
  EXPECT_EQ(zyl_last_error(), 0);
}

TEST(RuntimeErrorDeathTest, TableBeyondTheLastSlotEndsTheProcess) {
  // 16384 / 1024 = 16, one past the last slot, 15. Registration ends the process instead of
  // returning an error, so it runs in a child process and its output is matched as a pattern.
  static const zyl_error_info kBad[] = {ZYL_DEFINE_ERROR_INFO(16384, "Bad.", "nowhere")};
  static const zyl_error_info_list kBadList = {kBad, 1};
  EXPECT_DEATH(zyl_register_error_info(&kBadList),
               "Bad error slot index 16\nFatal error condition occurred in .*: false\n"
               "Exiting Application");
}

}  // namespace
