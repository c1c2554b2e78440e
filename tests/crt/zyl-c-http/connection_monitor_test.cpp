// The health monitor fed scripted statistics on a real channel: failing time, its resets and the
// shut-down with the throughput error.

#include <zyl/common/array_list.h>
#include <zyl/http/connection_monitor.h>
#include <zyl/io/channel.h>

#include <memory>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-http/source/h1_connection.h"
#include "crt/zyl-c-http/source/h2_connection.h"

namespace {

// One report: bytes read in the interval, the incoming stream's busy time, and either the HTTP/1.1
// stream id (0: none) or, for HTTP/2, whether the connection was inactive.
struct MonitorReport {
  uint64_t bytes_read;
  uint64_t pending_ms;
  uint32_t stream_id;
  bool h2 = false;
  bool h2_inactive = false;
};

class ConnectionMonitorTest : public http_test::HttpLibraryTest {
 protected:
  // Runs the reports through a monitor on the channel's thread; the failing time after each.
  std::vector<uint64_t> Run(const zyl_http_connection_monitoring_options& options,
                            const std::vector<MonitorReport>& reports, http_test::MemoryChannel& channel) {
    std::vector<uint64_t> failure_ms;
    zyl_statistics_handler* handler = zyl_http_connection_monitor_new(zyl_default_allocator(), &options);
    // The same 1000 ms as the sample interval passed below, so the bytes of one report are also
    // bytes per second.
    EXPECT_EQ(handler->vtable->get_report_interval_ms(handler), 1000u);
    // Reaches into the monitor's own state, because the failing time is not visible through the
    // handler's table.
    auto* monitor = static_cast<zyl_http_connection_monitor*>(handler->impl);
    for (const MonitorReport& report : reports) {
      // The records live on this stack and the list holds only their addresses. That is enough
      // because RunOnLoop returns after the report has been processed.
      zyl_crt_statistics_socket socket = {ZYL_CRT_STAT_CAT_SOCKET, report.bytes_read, 0};
      zyl_h1_channel_statistics h1 = {ZYL_CRT_STAT_CAT_HTTP1_CHANNEL, 0, report.pending_ms, 0, report.stream_id};
      zyl_h2_channel_statistics h2 = {ZYL_CRT_STAT_CAT_HTTP2_CHANNEL, 0, report.pending_ms, report.h2_inactive};
      // A record of a category the monitor does not handle, placed first: it must be skipped
      // without ending the walk over the list.
      uint32_t other = 999;
      zyl_array_list list;
      zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 3, sizeof(void*));
      for (void* record : {static_cast<void*>(&other), static_cast<void*>(&socket),
                           report.h2 ? static_cast<void*>(&h2) : static_cast<void*>(&h1)}) {
        zyl_array_list_push_back(&list, &record);
      }
      zyl_statistics_sample_interval interval = {0, 1000};
      // Processing and reading the failing time happen in one step on the loop thread, so each
      // value belongs to its own report.
      io_test::RunOnLoop(channel.loop(), [&] {
        handler->vtable->process_statistics(handler, &interval, &list, channel.channel);
        failure_ms.push_back(monitor->consecutive_failure_time_ms);
      });
      zyl_array_list_clean_up(&list);
    }
    handler->vtable->destroy(handler);
    return failure_ms;
  }
};

TEST_F(ConnectionMonitorTest, LowThroughputPastTheIntervalShutsTheChannelDown) {
  // At least 1000 bytes per second, with 2 s of failing allowed. The slow report has 100 bytes in
  // 1000 busy ms, so each one that counts adds 1000 ms; the value 3000 is the first past the
  // limit.
  const zyl_http_connection_monitoring_options options = {1000, 2, nullptr, nullptr};
  const MonitorReport slow = {100, 1000, 1};
  const MonitorReport h2_slow = {100, 1000, 0, true, false};
  const MonitorReport h2_idle = {100, 1000, 0, true, true};
  struct Case {
    const char* name;
    std::vector<MonitorReport> reports;
    std::vector<uint64_t> failure_ms;
    bool shuts_down;
  };
  // HTTP/1.1 needs the same stream id in two reports in a row before time counts, so its first
  // slow report gives 0. HTTP/2 has no id to compare and counts from the first report, unless the
  // connection was inactive, which resets the time.
  const std::vector<Case> cases = {
      // The first report only notes the stream; 2000 ms equals the limit and is allowed.
      {"one stream stays slow", {slow, slow, slow, slow}, {0, 1000, 2000, 3000}, true},
      {"no stream current", {{100, 1000, 0}, {100, 1000, 0}, {100, 1000, 0}, {100, 1000, 0}}, {0, 0, 0, 0}, false},
      {"another stream each time", {{100, 1000, 1}, {100, 1000, 3}, {100, 1000, 5}, {100, 1000, 7}}, {0, 0, 0, 0},
       false},
      // Exactly the minimum is enough.
      {"recovery", {slow, slow, slow, {1000, 1000, 1}, slow, slow}, {0, 1000, 2000, 0, 1000, 2000}, false},
      {"HTTP/2 active", {h2_slow, h2_slow, h2_slow}, {1000, 2000, 3000}, true},
      {"HTTP/2 inactive between", {h2_slow, h2_slow, h2_idle, h2_slow, h2_slow}, {1000, 2000, 0, 1000, 2000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel for each row, since some rows shut theirs down.
    http_test::MemoryChannel channel;
    EXPECT_EQ(Run(options, c.reports, channel), c.failure_ms);
    if (c.shuts_down) {
      // Waits, because the monitor only starts the shut-down and the channel finishes it later on
      // its loop.
      ASSERT_TRUE(channel.WaitForShutdown());
      EXPECT_EQ(channel.shutdown_error, ZYL_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE);
    } else {
      EXPECT_EQ(zyl_channel_get_state(channel.channel), ZYL_CHANNEL_ACTIVE);
    }
  }
}

TEST_F(ConnectionMonitorTest, OptionsNeedBothNumbersAndTheObserverSeesEveryReport) {
  struct ValidityCase {
    zyl_http_connection_monitoring_options options;
    bool valid;
  };
  for (const ValidityCase& c : std::vector<ValidityCase>{{{1000, 2, nullptr, nullptr}, true},
                                                         {{0, 2, nullptr, nullptr}, false},
                                                         {{1000, 0, nullptr, nullptr}, false}}) {
    EXPECT_EQ(zyl_http_connection_monitoring_options_is_valid(&c.options), c.valid);
  }
  EXPECT_FALSE(zyl_http_connection_monitoring_options_is_valid(nullptr));

  // A monitor made with unusable numbers does nothing, not even call the observer.
  int observed = 0;
  // A minimum of 0 makes the options invalid, yet a monitor can still be made from them and must
  // stay idle.
  zyl_http_connection_monitoring_options options = {0, 2, nullptr, &observed};
  options.statistics_observer = [](zyl_channel*, const zyl_array_list* list, void* user_data) {
    EXPECT_EQ(zyl_array_list_length(list), 3u);
    ++*static_cast<int*>(user_data);
  };
  const MonitorReport slow = {1, 1000, 1};
  {
    http_test::MemoryChannel channel;
    // Four slow reports would pass a limit of 2 s, as in the case above; here the failing time
    // stays 0 and the channel open for the next run.
    EXPECT_EQ(Run(options, {slow, slow, slow, slow}, channel), std::vector<uint64_t>(4, 0));
    EXPECT_EQ(observed, 0);
    options.minimum_bytes_per_second = 1000;
    // The same channel with a usable minimum. Two reports reach a failing time of only 1000 ms, so
    // the observer is called twice and nothing shuts down.
    Run(options, {slow, slow}, channel);
    EXPECT_EQ(observed, 2);
  }
}

}  // namespace
