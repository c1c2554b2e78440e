/*
 * Checks how metric names and types map to each other, how timings and HTTP metrics reach a
 * histogram, and what the no-op and owning providers do. RecordingMeter hands out histograms that
 * append to the meter's own list, so a test runs the code with the meter and then reads the list
 * in call order. SteppingClock, installed through ScopedClockOverride, makes durations exact,
 * because the timed callback itself moves it. A meter told to give no histograms drives the error
 * path, whose log lines are captured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/telemetry/http_client_metrics.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "sdk/core/telemetry/tracing_utils.h"

namespace {

using namespace kelvor::components::tracing;
using Zyl::Http::HttpClientMetricsType;
namespace Metrics = Zyl::Http::HttpClientMetrics;

struct Recorded {
  std::string name;
  std::string unit;
  double value;
  Attributes attributes;
};

// Records histogram values. The other three factories return null, so a test that needs gauges or
// counters has to extend them first.
class RecordingMeter : public Meter {
 public:
  explicit RecordingMeter(bool giveHistograms = true) : giveHistograms_(giveHistograms) {}
  std::vector<Recorded> recorded;

  Zyl::UniquePtr<GaugeHandle> CreateGauge(std::string, MeasurementCallback, std::string,
                                          std::string) override {
    return nullptr;
  }
  Zyl::UniquePtr<UpDownCounter> CreateUpDownCounter(std::string, std::string,
                                                    std::string) override {
    return nullptr;
  }
  Zyl::UniquePtr<MonotonicCounter> CreateCounter(std::string, std::string, std::string) override {
    return nullptr;
  }
  Zyl::UniquePtr<Histogram> CreateHistogram(std::string name, std::string unit,
                                            std::string) override {
    if (!giveHistograms_) return nullptr;
    // The recorder keeps a raw pointer to this meter, so the meter must outlive the histograms it
    // hands out. The entries live in the meter, so they remain readable after a histogram is
    // destroyed.
    return Zyl::MakeUnique<Recorder>("test", this, std::move(name), std::move(unit));
  }

 private:
  class Recorder : public Histogram {
   public:
    Recorder(RecordingMeter* meter, std::string name, std::string unit)
        : meter_(meter), name_(std::move(name)), unit_(std::move(unit)) {}
    void Record(double value, Attributes attributes) override {
      meter_->recorded.push_back({name_, unit_, value, std::move(attributes)});
    }

   private:
    RecordingMeter* meter_;
    std::string name_, unit_;
  };
  bool giveHistograms_;
};

// A steady clock that moves only when the test says so.
class SteppingClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point SteadyNow() const override { return now; }
  // Returns at once and leaves `now` alone, so a sleep adds nothing to a measured duration.
  void SleepFor(std::chrono::milliseconds) override {}
  std::chrono::steady_clock::time_point now{};
};

TEST(HttpClientMetrics, NamesByTypeAndTypesByName) {
  // The raw integers pin the numeric values of the enumerators. 12 and -1 show that a number
  // outside the named ones gives "Unknown" and not a failed lookup.
  const struct {
    int value;
    const char* name;
  } byType[] = {{0, "DestinationIp"}, {5, "DnsLatency"}, {8, "DownloadSpeed"}, {9, "Throughput"},
                {10, "UploadSpeed"},  {11, "Unknown"},   {12, "Unknown"},      {-1, "Unknown"}};
  for (const auto& c : byType) {
    EXPECT_EQ(Metrics::GetHttpClientMetricNameByType(static_cast<HttpClientMetricsType>(c.value)),
              c.name)
        << c.value;
  }
  // The lookup is case-sensitive: "throughput" is Unknown while "Throughput" is found. An empty
  // name is Unknown as well.
  const struct {
    const char* name;
    HttpClientMetricsType type;
  } byName[] = {{"Throughput", HttpClientMetricsType::Throughput},
                {"SslLatency", HttpClientMetricsType::SslLatency},
                {"throughput", HttpClientMetricsType::Unknown},
                {"", HttpClientMetricsType::Unknown},
                {"Unknown", HttpClientMetricsType::Unknown}};
  for (const auto& c : byName) EXPECT_EQ(Metrics::GetHttpClientMetricTypeByName(c.name), c.type);
}

// Throughput has a metric type of its own, yet it gets the same fallback pair as the made-up name
// "bogus". Being a known type is therefore not enough to have a histogram.
TEST(TracingUtils, ConvertCoreMetricTable) {
  const struct {
    const char* name;
    const char* histogram;
    const char* unit;
  } cases[] = {
      {"DnsLatency", "kelvor.client.http.dns_duration", "Microseconds"},
      {"ConnectLatency", "kelvor.client.http.connect_duration", "Microseconds"},
      {"SslLatency", "kelvor.client.http.ssl_duration", "Microseconds"},
      {"DownloadSpeed", "kelvor.client.http.download_speed", "Bytes/Second"},
      {"UploadSpeed", "kelvor.client.http.upload_speed", "Bytes/Second"},
      {"TcpLatency", "kelvor.client.http.unknown_metric", "unknown"},
      {"Throughput", "kelvor.client.http.unknown_metric", "unknown"},
      {"RequestLatency", "kelvor.client.http.unknown_metric", "unknown"},
      {"bogus", "kelvor.client.http.unknown_metric", "unknown"},
  };
  for (const auto& c : cases) {
    auto [histogram, unit] = TracingUtils::ConvertCoreMetric(c.name);
    EXPECT_EQ(histogram, c.histogram) << c.name;
    EXPECT_EQ(unit, c.unit) << c.name;
  }
}

TEST(TracingUtils, EmitsOnlyHistogramMetricsWithTheirValues) {
  RecordingMeter meter;
  TracingUtils::EmitCoreHttpMetrics({{"DnsLatency", 12}, {"Throughput", 900}, {"TcpLatency", 3}},
                                    meter, {{"rpc.service", "quarlo"}});
  // Three metrics go in and one comes out. Throughput and TcpLatency convert to the fallback name
  // and must be dropped, not recorded under it.
  ASSERT_EQ(meter.recorded.size(), 1u);
  EXPECT_EQ(meter.recorded[0].name, "kelvor.client.http.dns_duration");
  EXPECT_EQ(meter.recorded[0].value, 12.0);
  EXPECT_EQ(meter.recorded[0].attributes.at("rpc.service"), "quarlo");
}

TEST(TracingUtils, TimesInWholeMicrosecondsOfTheSteadyClock) {
  SteppingClock clock;
  // Declared after the clock, so it is destroyed first and the clock is still alive when the
  // override ends.
  quarlo::platform::ScopedClockOverride override(clock);
  RecordingMeter meter;
  const int result = TracingUtils::MakeCallWithTiming(
      [&] {
        // 2500 ns is 2.5 microseconds and the value expected below is 2.0, so the fraction is cut
        // off, neither kept nor rounded up.
        clock.now += std::chrono::nanoseconds(2500);
        return 42;
      },
      "kelvor.client.duration", meter, {{"rpc.method", "StartQueryExecution"}});
  EXPECT_EQ(result, 42);
  bool ran = false;
  // This callback returns void, so there is no result to compare; `ran` shows that it was called.
  TracingUtils::MakeCallWithTiming(
      [&] {
        ran = true;
        clock.now += std::chrono::microseconds(7);
      },
      "kelvor.client.serialization_duration", meter, {});
  EXPECT_TRUE(ran);
  ASSERT_EQ(meter.recorded.size(), 2u);
  EXPECT_EQ(meter.recorded[0].name, "kelvor.client.duration");
  EXPECT_EQ(meter.recorded[0].unit, "Microseconds");
  EXPECT_EQ(meter.recorded[0].value, 2.0);
  EXPECT_EQ(meter.recorded[0].attributes.at("rpc.method"), "StartQueryExecution");
  EXPECT_EQ(meter.recorded[1].value, 7.0);
}

TEST(TracingUtils, MissingHistogramIsLoggedAndTheResultStillReturned) {
  Zyl::testing::ScopedCapturingLog log;
  RecordingMeter meter(false);
  // The callback's result has to come through although its duration cannot be recorded.
  EXPECT_EQ(TracingUtils::MakeCallWithTiming([] { return std::string("r"); }, "m", meter, {}), "r");
  TracingUtils::EmitCoreHttpMetrics({{"DnsLatency", 1}}, meter, {});
  const auto lines = log.Lines();
  // One line comes from the timed call and one from the emitted DnsLatency, so both paths report
  // the null histogram.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("[ERROR] "), std::string::npos);
    EXPECT_NE(line.find("TracingUtil"), std::string::npos);
    EXPECT_NE(line.find("Failed to create histogram"), std::string::npos);
  }
}

TEST(NoopTelemetry, OneTracerPerProviderAndANewMeterPerCall) {
  auto provider = NoopTelemetryProvider::CreateProvider();
  auto tracer = provider->GetTracer("quarlo", {});
  // The scope name plays no part here: another name still gives the same tracer.
  EXPECT_EQ(tracer, provider->GetTracer("brelk", {}));
  auto meter = provider->GetMeter("quarlo", {});
  // The first meter is still held while the second is made, so the two addresses cannot match
  // through reuse of freed memory.
  EXPECT_NE(meter, provider->GetMeter("quarlo", {}));
  auto span = tracer->CreateSpan("quarlo.GetWorkGroup", {{"rpc.system", "zyl-api"}}, {});
  ASSERT_NE(span, nullptr);
  span->End();
  // A null histogram makes the tracing helpers log an error, so the no-op meter has to return real
  // objects, here for all four kinds of instrument.
  EXPECT_NE(meter->CreateHistogram("h", "Microseconds", ""), nullptr);
  EXPECT_NE(meter->CreateCounter("kelvor.client.attempts", "Count", ""), nullptr);
  EXPECT_NE(meter->CreateGauge(
                "g", [](int64_t) {}, "", ""),
            nullptr);
  EXPECT_NE(meter->CreateUpDownCounter("u", "", ""), nullptr);
}

TEST(TelemetryProvider, RunsInitAndShutdownOnceEach) {
  // Declared outside the inner block because the shutdown callback writes to its counter while the
  // provider is being destroyed.
  int inits = 0, shutdowns = 0;
  {
    TelemetryProvider provider(
        Zyl::UniquePtr<TracerProvider>(
            Zyl::MakeUnique<NoopTracerProvider>("test", std::make_shared<NoopTracer>())),
        Zyl::UniquePtr<MeterProvider>(Zyl::MakeUnique<NoopMeterProvider>("test")), [&] { ++inits; },
        [&] { ++shutdowns; });
    // Init has already run when the constructor returns; shutdown waits for the provider's
    // destructor at the end of the block.
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(shutdowns, 0);
  }
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(shutdowns, 1);
}

}  // namespace
