/*
 * Tests the runtime wrappers from the outside: what works while an ApiHandle lives, what is gone
 * after it, and how event loops and host resolution report their results. A counting allocator and
 * a count of the process's threads are read before, during and after a handle's scope, so blocks
 * or threads left behind show up as numbers. The resolver test swaps in local resolve functions,
 * so its answers don't come from the network. Handles sit in inner scopes wherever the state after
 * their destruction is checked. The fixture then puts the default allocator back, as a destroyed
 * handle leaves none set.
 */
#include <zyl/brelk/platform_info.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/io.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "crt/recording_logger.h"
#include "crt/wrappers/allocated_types.h"
#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/api_handle.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"

namespace {

using Zyl::Crt::ApiAllocator;
using Zyl::Crt::ApiHandle;
namespace Io = Zyl::Crt::Io;

// Counts the blocks handed out, so a test sees what was not given back.
struct CountingAllocator {
  // What the runtime is handed; its impl pointer leads back to this object, so the object must
  // stay at its address and outlive each block taken from it.
  zyl_allocator base;
  // Atomic because the event loops' threads may acquire and release at the same time as the test's
  // thread.
  std::atomic<int64_t> outstanding{0};

  // Fills only the acquire and release entries; the two others stay null.
  CountingAllocator() : base{Acquire, Release, nullptr, nullptr, this} {}

  // Counts blocks, not bytes: the memory itself comes from the default allocator, and Release must
  // give it back to that same one.
  static void* Acquire(zyl_allocator* allocator, size_t size) {
    auto* self = static_cast<CountingAllocator*>(allocator->impl);
    void* block = zyl_mem_acquire(zyl_default_allocator(), size);
    ++self->outstanding;
    return block;
  }
  static void Release(zyl_allocator* allocator, void* block) {
    auto* self = static_cast<CountingAllocator*>(allocator->impl);
    --self->outstanding;
    zyl_mem_release(zyl_default_allocator(), block);
  }
};

// Linux lists one directory per thread under /proc/self/task, so counting the entries that don't
// start with a dot gives the threads of this process. If the directory can't be opened the result
// is 0, and a check that expects more threads than the baseline then fails instead of passing
// unnoticed.
size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

// Restores the allocator after each test, because destroying a handle leaves ApiAllocator() null
// for whatever runs next in the same process.
class ApiHandleTest : public ::testing::Test {
 protected:
  // Tests after these see the allocator wrappers start with.
  void TearDown() override { Zyl::Crt::SetApiAllocator(zyl_default_allocator()); }
};

TEST_F(ApiHandleTest, TheLibrariesAnswerWhileAHandleLives) {
  CountingAllocator counting;
  {
    ApiHandle handle(&counting.base);
    EXPECT_EQ(ApiAllocator(), &counting.base);
    // These lookups depend on the libraries having registered their tables: the same codes 4096,
    // 14356 and 5161 give "Unknown Error Code" once the handle is gone.
    EXPECT_STREQ(zyl_error_str(4096), "Buffer length mismatch");
    // Compared letter by letter with the runtime's own text, so the spelling has to stay exactly
    // as it is here.
    EXPECT_STREQ(zyl_error_str(14356), "The object modifed during download.");
    EXPECT_STREQ(zyl_error_str(5161),
                 "Outbound packet contains invalid utf-8 data in a field that must be utf-8");
    EXPECT_STREQ(zyl_error_str(7168), "Verify on a cryptographic signature failed.");
    EXPECT_STREQ(zyl_error_name(6144), "ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM");
    EXPECT_STREQ(zyl_error_name(2048), "ZYL_ERROR_HTTP_UNKNOWN");
    EXPECT_STREQ(zyl_error_name(15360), "ZYL_ERROR_SDKUTILS_GENERAL");
    EXPECT_STREQ(zyl_log_subject_name(5120), "mqtt");
    zyl_brelk_platform_info_loader* loader = zyl_brelk_library_platform_info_loader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(zyl_brelk_platform_info_loader_entry_count(loader), 8u);
    EXPECT_EQ(handle.GetVersion().minor, 24);
    EXPECT_STREQ(ApiHandle::GetVersionText(), "0.24.11");
  }
  // The inner scope has ended, so the handle's destructor has run; counting was declared outside
  // it and can still be read.
  EXPECT_EQ(ApiAllocator(), nullptr);
  EXPECT_EQ(counting.outstanding.load(), 0);
  EXPECT_STREQ(zyl_error_str(14356), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_str(5161), "Unknown Error Code");
  EXPECT_STREQ(zyl_error_str(4096), "Unknown Error Code");
}

// Three cycles show that a full shutdown leaves the process ready for another start. Each cycle
// has its own allocator, declared outside the handle's scope, so a block that survives the handle
// is counted against the cycle that took it.
TEST_F(ApiHandleTest, RepeatedCyclesLeaveNoThreadAndNoBlockBehind) {
  const size_t baseline = ThreadCount();
  for (int cycle = 0; cycle < 3; ++cycle) {
    CountingAllocator counting;
    {
      ApiHandle handle(&counting.base);
      EXPECT_STREQ(zyl_error_str(14356), "The object modifed during download.") << cycle;
      Io::HostResolver* resolver = ApiHandle::SharedHostResolver();
      ASSERT_NE(resolver, nullptr);
      // A second call must return the same object, not build another one.
      EXPECT_EQ(ApiHandle::SharedHostResolver(), resolver);
      EXPECT_NE(resolver->Handle(), nullptr);
      Io::EventLoopGroup* group = ApiHandle::SharedEventLoopGroup();
      ASSERT_NE(group, nullptr);
      ASSERT_NE(group->Handle(), nullptr);
      EXPECT_EQ(ApiHandle::SharedEventLoopGroup(), group);
      EXPECT_GT(ThreadCount(), baseline) << "the loops run";
      EXPECT_GE(zyl_event_loop_group_get_loop_count(group->Handle()), 1u);
    }
    EXPECT_EQ(ApiAllocator(), nullptr) << cycle;
    // The count has to match at once, so the handle's destructor must wait for the loop threads to
    // end and not just ask them to stop.
    EXPECT_EQ(ThreadCount(), baseline) << cycle;
    EXPECT_EQ(counting.outstanding.load(), 0) << cycle;
    EXPECT_STREQ(zyl_error_str(14356), "Unknown Error Code") << cycle;
  }
}

// The handle is made and destroyed while another logger is installed; neither step may replace or
// remove it.
TEST_F(ApiHandleTest, AForeignRuntimeLoggerStaysInstalled) {
  crt_test::RecordingLogger foreign;
  { ApiHandle handle; }
  EXPECT_EQ(zyl_logger_get(), foreign.Logger());
}

// Resolve function that fails: the raised code is what the callback later receives as its error.
int NoAddresses(zyl_allocator*, const zyl_string*, zyl_array_list*, void*) {
  return zyl_raise_error(ZYL_IO_DNS_NO_ADDRESS_FOR_HOST);
}

// Resolve function that answers every host with 127.0.0.1. The strings come from the allocator
// passed in and are not destroyed here, as the pushed record still refers to them.
int OneLoopbackAddress(zyl_allocator* allocator, const zyl_string* host, zyl_array_list* output,
                       void*) {
  zyl_host_address address = {};
  address.allocator = allocator;
  address.host = zyl_string_new_from_string(allocator, host);
  address.address = zyl_string_new_from_c_str(allocator, "127.0.0.1");
  address.record_type = ZYL_ADDRESS_RECORD_TYPE_A;
  return zyl_array_list_push_back(output, &address);
}

TEST_F(ApiHandleTest, ResolutionsReachTheirCallback) {
  ApiHandle handle;
  Io::EventLoopGroup group(1);
  ASSERT_TRUE(group);
  // The last argument, 30, comes back as max_ttl in the resolver's configuration.
  Io::DefaultHostResolver resolver(group, 8, 30);
  ASSERT_TRUE(resolver);
  EXPECT_EQ(resolver.Config()->max_ttl, 30u);

  struct Answer {
    size_t count;
    std::string first;
    int error;
  };
  // Turns the callback into a plain return value. The callback refers to the local promise, so
  // this lambda must not return before the value is set; get() blocks until then, even when the 20
  // second wait has already failed the test.
  const auto resolve = [&resolver](const char* host) {
    std::promise<Answer> promise;
    std::future<Answer> answer = promise.get_future();
    const bool started = resolver.Resolve(
        Zyl::Crt::String(host),
        [&promise](Io::HostResolver&, const Zyl::Crt::Vector<zyl_host_address>& addresses,
                   int error) {
          // The address is copied into a std::string, so the answer doesn't depend on the vector
          // after the callback ends. The empty check keeps addresses[0] from being read on
          // failure.
          promise.set_value({addresses.size(),
                             addresses.empty() ? "" : zyl_string_c_str(addresses[0].address),
                             error});
        });
    EXPECT_TRUE(started);
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << host;
    return answer.get();
  };

  resolver.Config()->impl = OneLoopbackAddress;
  Answer answer = resolve("first.test");
  EXPECT_EQ(answer.count, 1u);
  EXPECT_EQ(answer.first, "127.0.0.1");
  EXPECT_EQ(answer.error, 0);

  resolver.Config()->impl = NoAddresses;
  // A new host name, so an answer kept for first.test can't be returned here.
  answer = resolve("second.test");
  EXPECT_EQ(answer.count, 0u);
  EXPECT_EQ(answer.error, ZYL_IO_DNS_NO_ADDRESS_FOR_HOST);
}

TEST_F(ApiHandleTest, AGroupThatCannotStartIsRecordedNotThrown) {
  ApiHandle handle;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor is left for a loop's own.
  rlimit none = saved;
  // New descriptors must be numbered below the soft limit. With 0, 1 and 2 taken by the standard
  // streams, a limit of 3 leaves nothing to open. The hard limit is untouched, so the old value
  // can be set again.
  none.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  // Clears any earlier error, so a non-zero LastError() below has to come from building this
  // group.
  zyl_reset_error();
  Io::EventLoopGroup group(1);
  // Restored before the checks, so that reporting and the handle's cleanup can open descriptors
  // again.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(group);
  EXPECT_EQ(group.Handle(), nullptr);
  EXPECT_NE(group.LastError(), 0);

}

}  // namespace
