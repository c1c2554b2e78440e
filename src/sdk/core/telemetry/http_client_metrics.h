#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace Zyl::Http {

enum class HttpClientMetricsType : int32_t {
  DestinationIp = 0,
  AcquireConnectionLatency = 1,
  ConnectionReused = 2,
  ConnectLatency = 3,
  RequestLatency = 4,
  DnsLatency = 5,
  TcpLatency = 6,
  SslLatency = 7,
  DownloadSpeed = 8,
  Throughput = 9,
  UploadSpeed = 10,
  Unknown = 11,
};

// What the HTTP client measured for one attempt, keyed by the names below.
using HttpClientMetricsCollection = std::map<std::string, int64_t>;

namespace HttpClientMetrics {
// "Unknown" for a value without a name.
std::string GetHttpClientMetricNameByType(HttpClientMetricsType type);
// Exact, case-sensitive names; Unknown for any other text.
HttpClientMetricsType GetHttpClientMetricTypeByName(const std::string& name);
}  // namespace HttpClientMetrics

}  // namespace Zyl::Http
