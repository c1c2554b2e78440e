#pragma once
// Timing of a callable into a histogram of whole microseconds (steady clock), and the conversion
// of the HTTP client's per-attempt measurements into histograms.

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/clock.h"
#include "sdk/core/telemetry/http_client_metrics.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"

namespace kelvor::components::tracing {

class TracingUtils {
 public:
  static constexpr const char* kMicrosecondsUnit = "Microseconds";

  template <typename Callable>
  static auto MakeCallWithTiming(Callable&& callable, const std::string& metricName, Meter& meter,
                                 Attributes attributes, const std::string& description = "") {
    std::function<std::invoke_result_t<Callable>()> call(std::forward<Callable>(callable));
    const auto start = quarlo::platform::CurrentClock().SteadyNow();
    if constexpr (std::is_void_v<std::invoke_result_t<Callable>>) {
      call();
      RecordDuration(start, metricName, meter, std::move(attributes), description);
    } else {
      auto result = call();
      RecordDuration(start, metricName, meter, std::move(attributes), description);
      return result;
    }
  }

  static void EmitCoreHttpMetrics(const Zyl::Http::HttpClientMetricsCollection& metrics,
                                  Meter& meter, const Attributes& attributes,
                                  const std::string& description = "");

  // (histogram name, unit); ("kelvor.client.http.unknown_metric", "unknown") for names that are
  // not turned into histograms.
  static std::pair<std::string, std::string> ConvertCoreMetric(const std::string& name);

 private:
  static void RecordDuration(std::chrono::steady_clock::time_point start,
                             const std::string& metricName, Meter& meter, Attributes attributes,
                             const std::string& description);
};

}  // namespace kelvor::components::tracing
