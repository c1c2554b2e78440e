/*
 * Declares the do-nothing side of the telemetry interfaces. The provider classes lead to a tracer
 * or a meter, and those lead to spans and instruments whose overrides have empty bodies. Since
 * each class implements its full interface, code that records telemetry runs unchanged against
 * them. Apart from the span name held by the base class and the shared tracer, these classes keep
 * no state.
 */
#pragma once
// Telemetry that records nothing: every client configuration's default.

#include "sdk/core/telemetry/telemetry_interfaces.h"

namespace kelvor::components::tracing {

// Inherits the base constructor, so a span still needs a name even though its events, attributes
// and status are discarded.
class NoopTracerSpan : public TraceSpan {
 public:
  using TraceSpan::TraceSpan;
  void AddEvent(std::string, Attributes) override {}
  void SetAttribute(std::string, std::string) override {}
  void SetStatus(SpanStatus) override {}
  void End() override {}
};

class NoopTracer : public Tracer {
 public:
  std::shared_ptr<TraceSpan> CreateSpan(std::string name, const Attributes& attributes,
                                        const SpanOptions& options) override;
};

// Hands out its one tracer for every scope.
class NoopTracerProvider : public TracerProvider {
 public:
  // Shares ownership of the tracer; GetTracer returns this same pointer whatever scope or
  // attributes it is given.
  explicit NoopTracerProvider(std::shared_ptr<NoopTracer> tracer);
  std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes& attributes) override;

 private:
  std::shared_ptr<NoopTracer> tracer_;
};

class NoopGaugeHandle : public GaugeHandle {
 public:
  // There is nothing to stop, because CreateGauge never stored the callback.
  void Stop() override {}
};
class NoopUpDownCounter : public UpDownCounter {
 public:
  void Add(int64_t, Attributes) override {}
};
class NoopMonotonicCounter : public MonotonicCounter {
 public:
  void Add(int64_t, Attributes) override {}
};
class NoopHistogram : public Histogram {
 public:
  void Record(double, Attributes) override {}
};

// Each Create call allocates a new instrument that the caller owns, and ignores name, unit and
// description.
class NoopMeter : public Meter {
 public:
  Zyl::UniquePtr<GaugeHandle> CreateGauge(std::string name, MeasurementCallback callback,
                                          std::string unit, std::string description) override;
  Zyl::UniquePtr<UpDownCounter> CreateUpDownCounter(std::string name, std::string unit,
                                                    std::string description) override;
  Zyl::UniquePtr<MonotonicCounter> CreateCounter(std::string name, std::string unit,
                                                 std::string description) override;
  Zyl::UniquePtr<Histogram> CreateHistogram(std::string name, std::string unit,
                                            std::string description) override;
};

// A new meter on every call.
class NoopMeterProvider : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(std::string scope, Attributes attributes) override;
};

}  // namespace kelvor::components::tracing
