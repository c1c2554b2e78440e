/*
 * Shuts a channel down once its throughput has stayed below a configured minimum for too long. The
 * constructor at the end returns a statistics handler whose vtable leads back to the functions
 * here. Reports then arrive in MonitorProcessStatistics, which reduces the statistics list to one
 * rate and decides whether that rate should be judged. The monitor keeps stream ids and failure
 * time between calls, so a verdict depends on earlier reports too.
 */
#include <zyl/http/connection_monitor.h>

#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/io/channel.h>
#include <zyl/io/io.h>

#include <cstring>

#include "h1_connection.h"
#include "h2_connection.h"

// Throughput over the busy time of the connection's streams, measured once per report; failing
// time adds up only while the same stream stays busy (HTTP/1.1) or the connection stayed active
// (HTTP/2).

namespace {

constexpr uint64_t kMonitorReportIntervalMs = 1000;

// Handler and monitor share one allocation. With base as the first member, the address of base is
// also the address of the block, which lets MonitorDestroy free everything through the handler
// pointer.
struct MonitorHandler {
  zyl_statistics_handler base;
  zyl_http_connection_monitor monitor;
};

// bytes * 1000 / ms in double precision, saturating.
uint64_t MonitorRate(uint64_t bytes, uint64_t ms) {
  // Callers must pass a nonzero ms. For example, 5000 bytes in 250 ms give 20000 bytes per second.
  const double rate = static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms);
  // The literal is 2^64. Converting a double that large to uint64_t is undefined, so the range
  // test has to come first.
  return rate >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(rate);
}

// An unsigned sum that wraps is smaller than either operand, which is what the comparison detects.
uint64_t MonitorSaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

void MonitorProcessStatistics(zyl_statistics_handler* handler, zyl_statistics_sample_interval*,
                              zyl_array_list* stats_list, void* context) {
  auto* channel = static_cast<zyl_channel*>(context);
  auto* monitor = static_cast<zyl_http_connection_monitor*>(handler->impl);
  // A zero in either option switches monitoring off entirely, including the observer call.
  if (monitor == nullptr || monitor->options.minimum_bytes_per_second == 0 || monitor->options.failure_interval_seconds == 0) {
    return;
  }
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  uint64_t pending_read_ms = 0;
  uint64_t pending_write_ms = 0;
  uint32_t current_incoming_id = 0;
  uint32_t current_outgoing_id = 0;
  bool h2 = false;
  bool h2_was_inactive = false;
  const size_t count = zyl_array_list_length(stats_list);
  for (size_t i = 0; i < count; ++i) {
    uint32_t* category = nullptr;
    if (zyl_array_list_get_at(stats_list, &category, i) != 0 || category == nullptr) {
      continue;
    }
    switch (*category) {
      case ZYL_CRT_STAT_CAT_SOCKET: {
        const auto* socket = reinterpret_cast<const zyl_crt_statistics_socket*>(category);
        bytes_read = socket->bytes_read;
        bytes_written = socket->bytes_written;
        break;
      }
      case ZYL_CRT_STAT_CAT_HTTP1_CHANNEL: {
        const auto* h1 = reinterpret_cast<const zyl_h1_channel_statistics*>(category);
        pending_read_ms = h1->pending_incoming_stream_ms;
        pending_write_ms = h1->pending_outgoing_stream_ms;
        current_incoming_id = h1->current_incoming_stream_id;
        current_outgoing_id = h1->current_outgoing_stream_id;
        break;
      }
      case ZYL_CRT_STAT_CAT_HTTP2_CHANNEL: {
        const auto* h2_stats = reinterpret_cast<const zyl_h2_channel_statistics*>(category);
        pending_read_ms = h2_stats->pending_incoming_stream_ms;
        pending_write_ms = h2_stats->pending_outgoing_stream_ms;
        h2_was_inactive |= h2_stats->was_inactive;
        h2 = true;
        break;
      }
      default:
        break;
    }
  }
  // The observer runs before any verdict, so it also receives reports that are not judged below.
  if (monitor->options.statistics_observer != nullptr) {
    monitor->options.statistics_observer(channel, stats_list, monitor->options.statistics_observer_user_data);
  }
  uint64_t throughput = 0;
  // A direction without busy time adds nothing to the rate, and the test also prevents a division
  // by zero.
  if (pending_write_ms > 0) {
    throughput = MonitorRate(bytes_written, pending_write_ms);
  }
  if (pending_read_ms > 0) {
    // Each direction is divided by its own busy time: 1000 bytes written in 500 ms and 3000 read
    // in 1000 ms give 2000 + 3000 = 5000.
    throughput = MonitorSaturatingAdd(throughput, MonitorRate(bytes_read, pending_read_ms));
  }
  // Reading and writing can overlap, so the longer time counts, not the sum: 400 ms and 700 ms
  // give 700.
  const uint64_t interval_ms = pending_write_ms > pending_read_ms ? pending_write_ms : pending_read_ms;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_CHANNEL, "id=%p: channel throughput - %llu bytes per second", static_cast<void*>(channel),
                 static_cast<unsigned long long>(throughput));
  bool check = false;
  if (h2) {
    check = !h2_was_inactive;
  } else {
    // Id 0 means no stream. One direction repeating its id from the previous report is enough, so
    // the first report, compared with zeroed ids, is never judged.
    check = (current_incoming_id != 0 && current_incoming_id == monitor->last_incoming_stream_id) ||
            (current_outgoing_id != 0 && current_outgoing_id == monitor->last_outgoing_stream_id);
    // Must follow the comparison, or each id would be compared with itself.
    monitor->last_incoming_stream_id = current_incoming_id;
    monitor->last_outgoing_stream_id = current_outgoing_id;
  }
  monitor->last_measured_throughput = throughput;
  if (!check) {
    ZYL_LOGF_TRACE(ZYL_LS_IO_CHANNEL, "id=%p: channel throughput does not need to be checked",
                   static_cast<void*>(channel));
    monitor->consecutive_failure_time_ms = 0;
    return;
  }
  if (throughput >= monitor->options.minimum_bytes_per_second) {
    monitor->consecutive_failure_time_ms = 0;
    return;
  }
  monitor->consecutive_failure_time_ms = MonitorSaturatingAdd(monitor->consecutive_failure_time_ms, interval_ms);
  ZYL_LOGF_INFO(ZYL_LS_IO_CHANNEL,
                "id=%p: Channel low throughput warning.  Currently %llu milliseconds of consecutive failure time",
                static_cast<void*>(channel), static_cast<unsigned long long>(monitor->consecutive_failure_time_ms));
  const uint64_t limit_ms = static_cast<uint64_t>(monitor->options.failure_interval_seconds) * 1000;
  // The limit itself is still tolerated: with 3 seconds and 1000 ms added per report, the third
  // failure reaches 3000 and passes, and the fourth shuts down.
  if (monitor->consecutive_failure_time_ms > limit_ms) {
    ZYL_LOGF_INFO(ZYL_LS_IO_CHANNEL,
                  "id=%p: Channel low throughput threshold exceeded (< %llu bytes per second for more than %u "
                  "seconds).  Shutting down.",
                  static_cast<void*>(channel), static_cast<unsigned long long>(monitor->options.minimum_bytes_per_second),
                  monitor->options.failure_interval_seconds);
    zyl_channel_shutdown(channel, ZYL_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE);
  }
}

void MonitorDestroy(zyl_statistics_handler* handler) { zyl_mem_release(handler->allocator, handler); }

uint64_t MonitorReportInterval(zyl_statistics_handler*) { return kMonitorReportIntervalMs; }

zyl_statistics_handler_vtable kMonitorVtable = {MonitorProcessStatistics, MonitorDestroy, MonitorReportInterval};

}  // namespace

bool zyl_http_connection_monitoring_options_is_valid(const zyl_http_connection_monitoring_options* options) {
  return options != nullptr && options->minimum_bytes_per_second != 0 && options->failure_interval_seconds != 0;
}

zyl_statistics_handler* zyl_http_connection_monitor_new(zyl_allocator* allocator,
                                                        const zyl_http_connection_monitoring_options* options) {
  // Zeroed memory supplies the starting ids and failure time.
  auto* handler = static_cast<MonitorHandler*>(zyl_mem_calloc(allocator, 1, sizeof(MonitorHandler)));
  if (handler == nullptr) {
    return nullptr;
  }
  handler->base.vtable = &kMonitorVtable;
  handler->base.allocator = allocator;
  handler->base.impl = &handler->monitor;
  // The struct is copied, so options must not be null but need not outlive this call.
  handler->monitor.options = *options;
  return &handler->base;
}
