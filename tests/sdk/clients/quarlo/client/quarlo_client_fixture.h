/*
 * Gives the query-client tests a started SDK, a loopback server to script, and telemetry that can
 * be inspected afterwards. RecordingTelemetry builds a provider whose tracer and meter sides share
 * one TelemetryLog; the client asks them for spans and histograms, and these append to the log
 * under its mutex. A test keeps its own pointer to the log and reads it once the call has
 * returned. QuarloClientTest brackets each case with InitAPI and ShutdownAPI, and Config() points
 * a client at the server.
 */
#pragma once
// The query-service client on the wire: the SDK started as the driver starts it, a loopback test
// server as the endpoint, and a telemetry provider that records what the client reports.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/clients/quarlo/quarlo_client.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "sdk/core/zyl_api.h"
#include "support/http_test_server.h"

namespace quarlo::testing {

namespace tracing = kelvor::components::tracing;

// Every span opened and every histogram value recorded, with its names and attributes.
struct TelemetryLog {
  struct Span {
    std::string name;
    tracing::Attributes attributes;
  };
  struct Value {
    std::string histogram;
    std::string unit;
    std::string description;
    double value;
    tracing::Attributes attributes;
  };
  // Guards both vectors. Code that reads spans or values directly has to hold it, as the recorders
  // do when they append.
  std::mutex mutex;
  std::vector<Span> spans;
  std::vector<Value> values;
  // Returns copies in the order of recording, so the caller can look at them without the lock. It
  // takes the mutex itself, so calling it with the mutex already held would lock a std::mutex
  // twice on one thread.
  std::vector<Value> ValuesOf(const std::string& histogram) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Value> found;
    for (const auto& value : values) {
      if (value.histogram == histogram) found.push_back(value);
    }
    return found;
  }
};

class RecordingTracer : public tracing::Tracer {
 public:
  explicit RecordingTracer(std::shared_ptr<TelemetryLog> log) : log_(std::move(log)) {}
  // The span is logged when it is opened, with the attributes it has at that moment; the returned
  // no-op span records nothing that is set on it later.
  std::shared_ptr<tracing::TraceSpan> CreateSpan(std::string name, const tracing::Attributes& attributes,
                                                 const tracing::SpanOptions&) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->spans.push_back({name, attributes});
    return std::make_shared<tracing::NoopTracerSpan>(name);
  }

 private:
  std::shared_ptr<TelemetryLog> log_;
};

class RecordingTracerProvider : public tracing::TracerProvider {
 public:
  explicit RecordingTracerProvider(std::shared_ptr<TelemetryLog> log)
      : tracer_(std::make_shared<RecordingTracer>(std::move(log))) {}
  // Hands out the same tracer whatever scope is asked for, so all spans land in one log.
  std::shared_ptr<tracing::Tracer> GetTracer(std::string, const tracing::Attributes&) override { return tracer_; }

 private:
  std::shared_ptr<tracing::Tracer> tracer_;
};

class RecordingHistogram : public tracing::Histogram {
 public:
  // names serves as a template: its histogram, unit and description are fixed at creation, while
  // value and attributes are filled in for each measurement.
  RecordingHistogram(std::shared_ptr<TelemetryLog> log, TelemetryLog::Value names)
      : log_(std::move(log)), names_(std::move(names)) {}
  void Record(double value, tracing::Attributes attributes) override {
    // The entry is completed on a local copy first, so the template stays unchanged and the lock
    // covers just the append.
    TelemetryLog::Value recorded = names_;
    recorded.value = value;
    recorded.attributes = std::move(attributes);
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->values.push_back(std::move(recorded));
  }

 private:
  std::shared_ptr<TelemetryLog> log_;
  TelemetryLog::Value names_;
};

class RecordingMeter : public tracing::NoopMeter {
 public:
  explicit RecordingMeter(std::shared_ptr<TelemetryLog> log) : log_(std::move(log)) {}
  Zyl::UniquePtr<tracing::Histogram> CreateHistogram(std::string name, std::string unit,
                                                     std::string description) override {
    return Zyl::UniquePtr<tracing::Histogram>(Zyl::New<RecordingHistogram>(
        "RecordingMeter", log_, TelemetryLog::Value{name, unit, description, 0, {}}));
  }

 private:
  std::shared_ptr<TelemetryLog> log_;
};

// Without a log the provider gives no meter at all.
class RecordingMeterProvider : public tracing::MeterProvider {
 public:
  explicit RecordingMeterProvider(std::shared_ptr<TelemetryLog> log) : log_(std::move(log)) {}
  std::shared_ptr<tracing::Meter> GetMeter(std::string, tracing::Attributes) override {
    // A null log is how RecordingTelemetry passes on withMeter = false, and a null meter is what
    // the client then has to cope with.
    if (!log_) return nullptr;
    return std::make_shared<RecordingMeter>(log_);
  }

 private:
  std::shared_ptr<TelemetryLog> log_;
};

// The tracer side gets the log in both cases, so a test without a meter can still see whether a
// span was opened. The two empty functions are the provider's callbacks, which have nothing to do
// here.
inline std::shared_ptr<tracing::TelemetryProvider> RecordingTelemetry(std::shared_ptr<TelemetryLog> log,
                                                                       bool withMeter = true) {
  return std::make_shared<tracing::TelemetryProvider>(
      Zyl::UniquePtr<tracing::TracerProvider>(Zyl::New<RecordingTracerProvider>("RecordingTelemetry", log)),
      Zyl::UniquePtr<tracing::MeterProvider>(
          Zyl::New<RecordingMeterProvider>("RecordingTelemetry", withMeter ? log : nullptr)),
      [] {}, [] {});
}

// The SDK is started for each case and stopped after it; a client of the case must be gone first.
class QuarloClientTest : public ::testing::Test {
 protected:
  QuarloClientTest() { Zyl::InitAPI(options_); }
  // A destructor's body runs before the members are destroyed, so the server and options_ still
  // exist while the SDK shuts down.
  ~QuarloClientTest() override { Zyl::ShutdownAPI(options_); }

  // The loopback server as override; nothing of the host's profile; no retries unless asked.
  Zyl::Client::ClientConfiguration Config(int32_t retries = 0) const {
    Zyl::Client::ClientConfiguration config(true, "legacy", true);
    config.region = "us-west-2";
    config.endpointOverride = server.Url("");
    config.httpVersion = Zyl::Client::HttpVersion::HTTP_1_1;
    config.connectTimeoutMs = 2000;
    config.requestTimeoutMs = 5000;
    // The default of 0 retries lets a test script one answer per call, even when the error is one
    // that may be retried.
    config.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(retries, 1);
    config.userAgent.clear();
    return config;
  }

  static std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider> Keys() {
    return std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(
        Zyl::Auth::ZYLCredentials("AKIDQUARLOTEST", "quarlo-test-secret"));
  }

  // Takes the body before the headers, since most answers have none, and puts them into the order
  // of ScriptedResponse: status, headers, body.
  static ScriptedResponse Answer(int status, std::string body, HeaderLines headers = {}) {
    return {status, std::move(headers), std::move(body)};
  }

  Zyl::StartupOptions options_;
  HttpTestServer server;
};

}  // namespace quarlo::testing
