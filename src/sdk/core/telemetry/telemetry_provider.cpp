/*
 * Ties the life of a telemetry backend to one object and forwards tracer and meter requests to the
 * two providers it owns. Both providers must be non-null, because the forwarding calls dereference
 * them directly.
 */
#include "sdk/core/telemetry/telemetry_provider.h"

namespace kelvor::components::tracing {

TelemetryProvider::TelemetryProvider(Zyl::UniquePtr<TracerProvider> tracerProvider,
                                     Zyl::UniquePtr<MeterProvider> meterProvider,
                                     std::function<void()> init, std::function<void()> shutdown)
    : tracerProvider_(std::move(tracerProvider)),
      meterProvider_(std::move(meterProvider)),
      init_(std::move(init)),
      shutdown_(std::move(shutdown)) {
  // Runs after the member initialisers, so init_ already holds its function; an empty one is
  // skipped.
  std::call_once(initFlag_, [this] {
    if (init_) init_();
  });
}

TelemetryProvider::~TelemetryProvider() {
  // Runs before the members are destroyed, so both providers still exist while the shutdown
  // function works.
  std::call_once(shutdownFlag_, [this] {
    if (shutdown_) shutdown_();
  });
}

std::shared_ptr<Tracer> TelemetryProvider::GetTracer(std::string scope,
                                                     const Attributes& attributes) {
  return tracerProvider_->GetTracer(std::move(scope), attributes);
}

std::shared_ptr<Meter> TelemetryProvider::GetMeter(std::string scope,
                                                   const Attributes& attributes) {
  return meterProvider_->GetMeter(std::move(scope), attributes);
}

}  // namespace kelvor::components::tracing
