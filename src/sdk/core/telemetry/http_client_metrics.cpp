/*
 * Converts metric types to names and back through one table, so both directions agree and anything
 * without a name ends as Unknown.
 */
#include "sdk/core/telemetry/http_client_metrics.h"

namespace Zyl::Http::HttpClientMetrics {

namespace {
// Indexed by value; "Unknown" last.
constexpr const char* kNames[] = {"DestinationIp",    "AcquireConnectionLatency",
                                  "ConnectionReused", "ConnectLatency",
                                  "RequestLatency",   "DnsLatency",
                                  "TcpLatency",       "SslLatency",
                                  "DownloadSpeed",    "Throughput",
                                  "UploadSpeed",      "Unknown"};
// Equals 11, the index of the final "Unknown" string; a new enumerator needs its string at the
// same position.
constexpr int32_t kNamedCount = static_cast<int32_t>(HttpClientMetricsType::Unknown);
}  // namespace

std::string GetHttpClientMetricNameByType(HttpClientMetricsType type) {
  const int32_t value = static_cast<int32_t>(type);
  // 11 passes and reads "Unknown" from the table, while -1 or 12 returns before indexing.
  if (value < 0 || value > kNamedCount) return "Unknown";
  return kNames[value];
}

HttpClientMetricsType GetHttpClientMetricTypeByName(const std::string& name) {
  // Compared by text: a different name with the same hash is not a match.
  for (int32_t value = 0; value < kNamedCount; ++value) {
    if (name == kNames[value]) return static_cast<HttpClientMetricsType>(value);
  }
  // The text "Unknown" also arrives here, since the loop stops before index 11.
  return HttpClientMetricsType::Unknown;
}

}  // namespace Zyl::Http::HttpClientMetrics
