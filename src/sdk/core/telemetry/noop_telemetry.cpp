/*
 * Builds the telemetry objects whose recording calls do nothing. CreateProvider puts one shared
 * tracer into a tracer provider, adds a meter provider, and hands both to an ordinary
 * TelemetryProvider. Callers then go through the usual chain of provider, tracer or meter, and
 * span or instrument, without testing whether telemetry is on.
 */
#include "sdk/core/telemetry/noop_telemetry.h"

#include "sdk/core/telemetry/telemetry_provider.h"

namespace kelvor::components::tracing {

namespace {
constexpr const char* kNoopTelemetryTag = "NO_OP";

// Pairs Zyl::New with Zyl::Deleter, so the last shared owner releases the object the way it was
// allocated.
template <typename T, typename... Args>
std::shared_ptr<T> MakeSharedNoop(Args&&... args) {
  return std::shared_ptr<T>(Zyl::New<T>(kNoopTelemetryTag, std::forward<Args>(args)...), Zyl::Deleter<T>());
}
}  // namespace

// Only the name is kept, in the TraceSpan base; attributes and options are ignored.
std::shared_ptr<TraceSpan> NoopTracer::CreateSpan(std::string name, const Attributes&,
                                                  const SpanOptions&) {
  return MakeSharedNoop<NoopTracerSpan>(std::move(name));
}

NoopTracerProvider::NoopTracerProvider(std::shared_ptr<NoopTracer> tracer)
    : tracer_(std::move(tracer)) {}

std::shared_ptr<Tracer> NoopTracerProvider::GetTracer(std::string, const Attributes&) {
  return tracer_;
}

// The callback is dropped here, so no measurement ever runs through it.
Zyl::UniquePtr<GaugeHandle> NoopMeter::CreateGauge(std::string, MeasurementCallback, std::string,
                                                   std::string) {
  return Zyl::MakeUnique<NoopGaugeHandle>(kNoopTelemetryTag);
}
Zyl::UniquePtr<UpDownCounter> NoopMeter::CreateUpDownCounter(std::string, std::string,
                                                             std::string) {
  return Zyl::MakeUnique<NoopUpDownCounter>(kNoopTelemetryTag);
}
Zyl::UniquePtr<MonotonicCounter> NoopMeter::CreateCounter(std::string, std::string, std::string) {
  return Zyl::MakeUnique<NoopMonotonicCounter>(kNoopTelemetryTag);
}
Zyl::UniquePtr<Histogram> NoopMeter::CreateHistogram(std::string, std::string, std::string) {
  return Zyl::MakeUnique<NoopHistogram>(kNoopTelemetryTag);
}

std::shared_ptr<Meter> NoopMeterProvider::GetMeter(std::string, Attributes) {
  return MakeSharedNoop<NoopMeter>();
}

Zyl::UniquePtr<TelemetryProvider> NoopTelemetryProvider::CreateProvider() {
  // The two empty functions fill the init and shutdown slots that TelemetryProvider runs at
  // construction and destruction.
  return Zyl::MakeUnique<TelemetryProvider>(
      kNoopTelemetryTag,
      Zyl::UniquePtr<TracerProvider>(
          Zyl::MakeUnique<NoopTracerProvider>(kNoopTelemetryTag, MakeSharedNoop<NoopTracer>())),
      Zyl::UniquePtr<MeterProvider>(Zyl::MakeUnique<NoopMeterProvider>(kNoopTelemetryTag)), [] {}, [] {});
}

}  // namespace kelvor::components::tracing
