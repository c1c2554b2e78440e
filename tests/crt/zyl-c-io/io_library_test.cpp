#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/io.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

TEST(IoLibraryTest, TablesAnswerOnlyWhileTheLibraryIsStarted) {
  zyl_io_library_clean_up();  // nothing started: nothing happens
  EXPECT_STREQ(zyl_error_str(ZYL_IO_SOCKET_CLOSED), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_OOM), "Unknown Error Code");  // common not started either

  zyl_io_library_init(zyl_default_allocator());
  zyl_io_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(1051), "socket is closed.");
  EXPECT_STREQ(zyl_error_name(1171), "ZYL_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH");
  EXPECT_STREQ(zyl_log_subject_name(1033), "channel-bootstrap");
  EXPECT_STREQ(zyl_log_subject_name(1039), "pem");
  // The numbered family and the codes around it keep their places.
  EXPECT_STREQ(zyl_error_name(1077), "ZYL_ERROR_PKCS11_UNKNOWN_CRYPTOKI_RETURN_VALUE");
  EXPECT_STREQ(zyl_error_name(1078), "ZYL_ERROR_PKCS11_CKR_CANCEL");
  EXPECT_STREQ(zyl_error_str(1170),
               "A PKCS#11 (Cryptoki) library function failed with return value "
               "CKR_FUNCTION_REJECTED");
  EXPECT_STREQ(zyl_error_name(1179), "ZYL_ERROR_PEM_MALFORMED");
  EXPECT_STREQ(zyl_error_str(ZYL_ERROR_OOM), "Out of memory.");  // the libraries below started

  zyl_io_library_clean_up();
  EXPECT_STREQ(zyl_error_str(1051), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_name(1171), "Unknown Error Code");
  EXPECT_STREQ(zyl_log_subject_name(1033), "Unknown");
}

std::atomic<bool> group_finished{false};

TEST(IoLibraryTest, CleanUpWaitsForTheManagedThreads) {
  zyl_io_library_init(zyl_default_allocator());
  zyl_shutdown_callback_options shutdown = {[](void*) { group_finished = true; }, nullptr};
  zyl_event_loop_group* group = zyl_event_loop_group_new_default(zyl_default_allocator(), 2, &shutdown);
  ASSERT_NE(group, nullptr);
  // The last release only starts the clean-up thread; the library's clean-up waits for it.
  zyl_event_loop_group_release(group);
  zyl_io_library_clean_up();
  EXPECT_TRUE(group_finished);
}

}  // namespace
