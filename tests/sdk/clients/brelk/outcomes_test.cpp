// What every Brelk operation leaves in telemetry: its duration and its endpoint resolution's,
// in whole microseconds under the operation's and the client's names; a meter that gives no
// histogram costs a log line and changes no outcome.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/model/delete_bucket_cors_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/clients/brelk/model/list_objects_v2_request.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "support/http_test_server.h"

namespace {

namespace tracing = kelvor::components::tracing;

struct BrelkRecordedValue {
  std::string histogram;
  std::string unit;
  tracing::Attributes attributes;
};

struct BrelkTelemetryRecord {
  std::mutex mutex;
  std::vector<BrelkRecordedValue> values;
};

class BrelkRecordingHistogram : public tracing::Histogram {
 public:
  BrelkRecordingHistogram(std::shared_ptr<BrelkTelemetryRecord> record, std::string name, std::string unit)
      : record_(std::move(record)), name_(std::move(name)), unit_(std::move(unit)) {}
  void Record(double /*value*/, tracing::Attributes attributes) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->values.push_back({name_, unit_, std::move(attributes)});
  }

 private:
  std::shared_ptr<BrelkTelemetryRecord> record_;
  std::string name_;
  std::string unit_;
};

// Without a record, no histogram at all.
class BrelkRecordingMeter : public tracing::NoopMeter {
 public:
  explicit BrelkRecordingMeter(std::shared_ptr<BrelkTelemetryRecord> record) : record_(std::move(record)) {}
  Zyl::UniquePtr<tracing::Histogram> CreateHistogram(std::string name, std::string unit, std::string) override {
    if (!record_) return nullptr;
    return Zyl::UniquePtr<tracing::Histogram>(
        Zyl::New<BrelkRecordingHistogram>("BrelkOutcomesTest", record_, std::move(name), std::move(unit)));
  }

 private:
  std::shared_ptr<BrelkTelemetryRecord> record_;
};

class BrelkRecordingMeterProvider : public tracing::MeterProvider {
 public:
  explicit BrelkRecordingMeterProvider(std::shared_ptr<BrelkTelemetryRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<tracing::Meter> GetMeter(std::string, tracing::Attributes) override {
    return std::make_shared<BrelkRecordingMeter>(record_);
  }

 private:
  std::shared_ptr<BrelkTelemetryRecord> record_;
};

std::shared_ptr<tracing::TelemetryProvider> BrelkRecordingTelemetry(std::shared_ptr<BrelkTelemetryRecord> record) {
  return std::make_shared<tracing::TelemetryProvider>(
      Zyl::UniquePtr<tracing::TracerProvider>(Zyl::New<tracing::NoopTracerProvider>(
          "BrelkOutcomesTest", std::make_shared<tracing::NoopTracer>())),
      Zyl::UniquePtr<tracing::MeterProvider>(Zyl::New<BrelkRecordingMeterProvider>("BrelkOutcomesTest", record)),
      [] {}, [] {});
}

class BrelkOutcomes : public quarlo::testing::BrelkSdkTest {
 protected:
  Zyl::Brelk::Model::HeadObjectOutcome Head(std::shared_ptr<BrelkTelemetryRecord> record) {
    server.Enqueue({200, {{"Content-Length", "42"}, {"ETag", "\"e\""}}, ""});
    auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
    configuration.telemetryProvider = BrelkRecordingTelemetry(std::move(record));
    Zyl::Brelk::Model::HeadObjectRequest request;
    request.SetBucket("plain-bucket");
    request.SetKey("k");
    return MakeClient(configuration).HeadObject(request);
  }

  quarlo::testing::HttpTestServer server;
};

TEST_F(BrelkOutcomes, EachCallIsTimedUnderItsOperationAndTheClient) {
  auto record = std::make_shared<BrelkTelemetryRecord>();
  const auto head = Head(record);
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  const tracing::Attributes expected = {{"rpc.method", "HeadObject"}, {"rpc.service", "Brelk"}};
  std::map<std::string, int> timed;
  std::lock_guard<std::mutex> lock(record->mutex);
  for (const auto& value : record->values) {
    if (value.histogram != "kelvor.client.duration" && value.histogram != "kelvor.client.resolve_endpoint_duration") {
      continue;
    }
    ++timed[value.histogram];
    EXPECT_EQ(value.unit, "Microseconds") << value.histogram;
    EXPECT_EQ(value.attributes, expected) << value.histogram;
  }
  EXPECT_EQ(timed, (std::map<std::string, int>{{"kelvor.client.duration", 1},
                                               {"kelvor.client.resolve_endpoint_duration", 1}}));
}

TEST_F(BrelkOutcomes, AMeterWithoutHistogramsIsLoggedAndChangesNoOutcome) {
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  const auto head = Head(nullptr);
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), 42);
  EXPECT_EQ(head.GetResult().GetETag(), "\"e\"");
  EXPECT_GE(log.CountLines("Failed to create histogram"), 1);
}

TEST_F(BrelkOutcomes, GeneratedRowsAreTimedUnderTheirOwnOperation) {
  auto record = std::make_shared<BrelkTelemetryRecord>();
  auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
  configuration.telemetryProvider = BrelkRecordingTelemetry(record);
  const auto& client = MakeClient(configuration);
  Zyl::Brelk::Model::DeleteBucketCorsRequest cors;
  cors.SetBucket("plain-bucket");
  ASSERT_TRUE(client.DeleteBucketCors(cors).IsSuccess());
  Zyl::Brelk::Model::ListObjectsV2Request listing;
  listing.SetBucket("plain-bucket");
  ASSERT_TRUE(client.ListObjectsV2(listing).IsSuccess());

  std::map<std::string, int> timed;
  std::lock_guard<std::mutex> lock(record->mutex);
  for (const auto& value : record->values) {
    if (value.histogram != "kelvor.client.duration" && value.histogram != "kelvor.client.resolve_endpoint_duration") {
      continue;
    }
    const auto method = value.attributes.find("rpc.method");
    ASSERT_NE(method, value.attributes.end()) << value.histogram;
    ++timed[method->second + " " + value.histogram];
  }
  EXPECT_EQ(timed, (std::map<std::string, int>{{"DeleteBucketCors kelvor.client.duration", 1},
                                               {"DeleteBucketCors kelvor.client.resolve_endpoint_duration", 1},
                                               {"ListObjectsV2 kelvor.client.duration", 1},
                                               {"ListObjectsV2 kelvor.client.resolve_endpoint_duration", 1}}));
}

}  // namespace
