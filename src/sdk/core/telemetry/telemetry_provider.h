#pragma once
#include <functional>
#include <mutex>

#include "sdk/core/telemetry/telemetry_interfaces.h"

namespace kelvor::components::tracing {

// Owns a tracer provider and a meter provider; the init function runs once at construction and
// the shutdown function once at destruction.
class TelemetryProvider {
 public:
  TelemetryProvider(Zyl::UniquePtr<TracerProvider> tracerProvider,
                    Zyl::UniquePtr<MeterProvider> meterProvider, std::function<void()> init,
                    std::function<void()> shutdown);
  virtual ~TelemetryProvider();
  TelemetryProvider(const TelemetryProvider&) = delete;
  TelemetryProvider& operator=(const TelemetryProvider&) = delete;

  std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes& attributes);
  std::shared_ptr<Meter> GetMeter(std::string scope, const Attributes& attributes);

 private:
  std::once_flag initFlag_;
  std::once_flag shutdownFlag_;
  Zyl::UniquePtr<TracerProvider> tracerProvider_;
  Zyl::UniquePtr<MeterProvider> meterProvider_;
  std::function<void()> init_;
  std::function<void()> shutdown_;
};

struct NoopTelemetryProvider {
  static Zyl::UniquePtr<TelemetryProvider> CreateProvider();
};

}  // namespace kelvor::components::tracing
