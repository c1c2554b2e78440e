/*
 * Defines the abstract telemetry types that recording code depends on, so that a backend can be
 * swapped without touching that code. Tracing runs from TracerProvider to Tracer to TraceSpan, and
 * metrics from MeterProvider to Meter to the separate instruments. Providers, tracers and meters
 * are obtained by scope, while spans and instruments are obtained by name. Spans, tracers and
 * meters come back as shared pointers; instruments belong to the caller alone.
 */
#pragma once
// The telemetry surface every service operation records through. Owned results are released with
// Zyl::Delete; shared results are shared owners.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace kelvor::components::tracing {

using Attributes = std::map<std::string, std::string>;

// Unset comes first, so a value-initialised status means that no outcome was given.
enum class SpanStatus { Unset, Ok, Error };
struct SpanOptions {};

// The virtual destructor here, as in the other interfaces, lets an implementation be destroyed
// through a base pointer.
class TraceSpan {
 public:
  explicit TraceSpan(std::string name) : name_(std::move(name)) {}
  virtual ~TraceSpan() = default;
  virtual void AddEvent(std::string name, Attributes attributes) = 0;
  virtual void SetAttribute(std::string key, std::string value) = 0;
  virtual void SetStatus(SpanStatus status) = 0;
  virtual void End() = 0;

 private:
  // Private and without an accessor, so a derived span that needs the name must keep its own copy.
  std::string name_;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::shared_ptr<TraceSpan> CreateSpan(std::string name, const Attributes& attributes,
                                                const SpanOptions& options) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes& attributes) = 0;
};

class GaugeHandle {
 public:
  virtual ~GaugeHandle() = default;
  virtual void Stop() = 0;
};

// Takes a signed amount, so a negative value lowers the count.
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void Add(int64_t value, Attributes attributes) = 0;
};

// The parameter is signed as well; the interface itself does not reject a negative count.
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void Add(int64_t count, Attributes attributes) = 0;
};

class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void Record(double value, Attributes attributes) = 0;
};

using MeasurementCallback = std::function<void(int64_t)>;

// A Create call may yield a null pointer, so test the result before recording, as TracingUtils
// does with histograms.
class Meter {
 public:
  virtual ~Meter() = default;
  virtual Zyl::UniquePtr<GaugeHandle> CreateGauge(std::string name, MeasurementCallback callback,
                                                  std::string unit, std::string description) = 0;
  virtual Zyl::UniquePtr<UpDownCounter> CreateUpDownCounter(std::string name, std::string unit,
                                                            std::string description) = 0;
  virtual Zyl::UniquePtr<MonotonicCounter> CreateCounter(std::string name, std::string unit,
                                                         std::string description) = 0;
  virtual Zyl::UniquePtr<Histogram> CreateHistogram(std::string name, std::string unit,
                                                    std::string description) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(std::string scope, Attributes attributes) = 0;
};

}  // namespace kelvor::components::tracing
