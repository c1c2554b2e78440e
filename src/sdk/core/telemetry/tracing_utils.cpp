/*
 * Turns measured times and HTTP client measurements into histogram records. RecordDuration
 * finishes the timing that MakeCallWithTiming began, while EmitCoreHttpMetrics passes each
 * collected name through ConvertCoreMetric and records those that have a histogram. A histogram
 * that cannot be made is logged and skipped, so telemetry trouble does not change the outcome of
 * the measured call.
 */
#include "sdk/core/telemetry/tracing_utils.h"

#include <map>

#include "sdk/core/utils/logging/log_macros.h"

namespace kelvor::components::tracing {

namespace {
constexpr const char* kTracingUtilsTag = "TracingUtil";
// Doubles as the marker by which EmitCoreHttpMetrics recognises a name to skip, so no real
// histogram may use it.
constexpr const char* kUnknownMetric = "kelvor.client.http.unknown_metric";
}  // namespace

void TracingUtils::RecordDuration(std::chrono::steady_clock::time_point start,
                                  const std::string& metricName, Meter& meter,
                                  Attributes attributes, const std::string& description) {
  const auto end = quarlo::platform::CurrentClock().SteadyNow();
  // Integer division drops the remainder: 1999 ns is recorded as 1 microsecond and 999 ns as 0.
  const int64_t elapsedMicros =
      std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000;
  // Made after the call, so its creation is not part of the measured time.
  auto histogram = meter.CreateHistogram(metricName, kMicrosecondsUnit, description);
  if (!histogram) {
    ZYL_LOG(Error, kTracingUtilsTag, "Failed to create histogram");
    return;
  }
  histogram->Record(static_cast<double>(elapsedMicros), std::move(attributes));
}

std::pair<std::string, std::string> TracingUtils::ConvertCoreMetric(const std::string& name) {
  using Zyl::Http::HttpClientMetricsType;
  // Built once, on first use. Types left out, such as TcpLatency or Throughput, take the unknown
  // result below.
  static const std::map<HttpClientMetricsType, std::pair<const char*, const char*>> kHistograms = {
      {HttpClientMetricsType::DnsLatency, {"kelvor.client.http.dns_duration", kMicrosecondsUnit}},
      {HttpClientMetricsType::ConnectLatency,
       {"kelvor.client.http.connect_duration", kMicrosecondsUnit}},
      {HttpClientMetricsType::SslLatency, {"kelvor.client.http.ssl_duration", kMicrosecondsUnit}},
      {HttpClientMetricsType::DownloadSpeed, {"kelvor.client.http.download_speed", "Bytes/Second"}},
      {HttpClientMetricsType::UploadSpeed, {"kelvor.client.http.upload_speed", "Bytes/Second"}},
  };
  auto found = kHistograms.find(Zyl::Http::HttpClientMetrics::GetHttpClientMetricTypeByName(name));
  if (found == kHistograms.end()) return {kUnknownMetric, "unknown"};
  return {found->second.first, found->second.second};
}

void TracingUtils::EmitCoreHttpMetrics(const Zyl::Http::HttpClientMetricsCollection& metrics,
                                       Meter& meter, const Attributes& attributes,
                                       const std::string& description) {
  for (const auto& [name, value] : metrics) {
    auto [histogramName, unit] = ConvertCoreMetric(name);
    // Compares text, since histogramName is a std::string; skipping here avoids creating a
    // histogram for an unmapped measurement.
    if (histogramName == kUnknownMetric) continue;
    auto histogram = meter.CreateHistogram(histogramName, unit, description);
    if (!histogram) {
      ZYL_LOG(Error, kTracingUtilsTag, "Failed to create histogram");
      // Moves on to the next measurement, so one failed histogram does not lose the others.
      continue;
    }
    // The attributes are copied, not moved, because every later round needs them too.
    histogram->Record(static_cast<double>(value), attributes);
  }
}

}  // namespace kelvor::components::tracing
