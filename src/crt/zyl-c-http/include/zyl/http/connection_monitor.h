#pragma once
// The connection health monitor: the channel's statistics handler that shuts a connection down
// when its throughput stays below a minimum for too long while a stream is in progress.

#include <zyl/common/statistics.h>
#include <zyl/http/connection.h>

struct zyl_http_connection_monitor {
  struct zyl_http_connection_monitoring_options options;
  uint64_t consecutive_failure_time_ms;
  uint32_t last_incoming_stream_id;
  uint32_t last_outgoing_stream_id;
  uint64_t last_measured_throughput;
};

ZYL_EXTERN_C_BEGIN

// Both numbers non-zero; a null pointer is invalid.
bool zyl_http_connection_monitoring_options_is_valid(const struct zyl_http_connection_monitoring_options* options);
// The handler with a zeroed monitor and a copy of the options; reports every 1000 ms.
struct zyl_statistics_handler* zyl_http_connection_monitor_new(
    struct zyl_allocator* allocator, const struct zyl_http_connection_monitoring_options* options);

ZYL_EXTERN_C_END
