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
#include "sdk/clients/brelk/model/get_object_attributes_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/clients/brelk/model/list_objects_v2_request.h"
#include "sdk/clients/brelk/model/write_get_object_response_request.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/telemetry/noop_telemetry.h"
#include "sdk/core/telemetry/telemetry_provider.h"
#include "support/http_test_server.h"

namespace {

namespace tracing = kelvor::components::tracing;

// One shape serves both lists of the record. For a measurement it holds the histogram's name and
// unit; for a span the histogram field holds the span's name and the unit stays empty. The
// measured number has no field here.
struct BrelkRecordedValue {
  std::string histogram;
  std::string unit;
  tracing::Attributes attributes;
};

// Shared by pointer among the tracer, the meters and their histograms, so it stays alive while the
// client or the test still holds any of them. The mutex guards both vectors; a test that walks
// them directly takes the lock itself.
struct BrelkTelemetryRecord {
  std::mutex mutex;
  std::vector<BrelkRecordedValue> values;
  // Spans by name, with their attributes.
  std::vector<BrelkRecordedValue> spans;

  // "<rpc.method> <histogram>" of every recorded value, counted.
  std::map<std::string, int> TimedByMethod() {
    // The lock is taken here, and std::mutex is not recursive, so a caller that already holds it
    // must release it before calling. The tests below call this method first and lock afterwards.
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, int> timed;
    for (const auto& value : values) {
      // Values from other histograms are skipped, so a client that measures more than these two
      // durations does not upset the exact map comparisons in the tests.
      if (value.histogram != "kelvor.client.duration" && value.histogram != "kelvor.client.resolve_endpoint_duration") {
        continue;
      }
      const auto method = value.attributes.find("rpc.method");
      // A value without rpc.method is counted under "?", giving a key such as "?
      // kelvor.client.duration". It then shows up as an unexpected entry in the compared map
      // instead of vanishing.
      ++timed[(method == value.attributes.end() ? "?" : method->second) + " " + value.histogram];
    }
    return timed;
  }
};

class BrelkRecordingHistogram : public tracing::Histogram {
 public:
  // The histogram keeps its own share of the record, so it can be used after the meter that made
  // it is gone.
  BrelkRecordingHistogram(std::shared_ptr<BrelkTelemetryRecord> record, std::string name, std::string unit)
      : record_(std::move(record)), name_(std::move(name)), unit_(std::move(unit)) {}
  // The duration itself is dropped because it differs from run to run. What can be compared
  // exactly is that a recording took place, and its name, unit and attributes.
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
    // The null result is the case the log test needs: the caller gets a meter that works but no
    // histogram from it.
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
  // A new meter is made per call and the scope name and attributes are ignored. The meters share
  // one record, so values end up together whichever meter they came through. A null record is
  // passed on unchanged and takes effect in CreateHistogram.
  std::shared_ptr<tracing::Meter> GetMeter(std::string, tracing::Attributes) override {
    return std::make_shared<BrelkRecordingMeter>(record_);
  }

 private:
  std::shared_ptr<BrelkTelemetryRecord> record_;
};

// Records the name and attributes of every span it opens.
class BrelkRecordingTracer : public tracing::NoopTracer {
 public:
  explicit BrelkRecordingTracer(std::shared_ptr<BrelkTelemetryRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<tracing::TraceSpan> CreateSpan(std::string name, const tracing::Attributes& attributes,
                                                 const tracing::SpanOptions& options) override {
    {
      // The inner block ends the lock before the base class is called, so the mutex is not held
      // while other code runs.
      std::lock_guard<std::mutex> lock(record_->mutex);
      // The name is copied into the record here because the call below moves it away; swapping the
      // two steps would record a moved-from string.
      record_->spans.push_back({name, "", attributes});
    }
    return NoopTracer::CreateSpan(std::move(name), attributes, options);
  }

 private:
  std::shared_ptr<BrelkTelemetryRecord> record_;
};

// Builds the provider that a client configuration takes. With a record, spans and measurements
// both land in it. With null, spans go to the plain no-op tracer while the recording meter
// provider stays in place with no record, so it is the histograms that are missing and not the
// meter. The two callbacks have nothing to do.
std::shared_ptr<tracing::TelemetryProvider> BrelkRecordingTelemetry(std::shared_ptr<BrelkTelemetryRecord> record) {
  std::shared_ptr<tracing::NoopTracer> tracer = record ? std::make_shared<BrelkRecordingTracer>(record)
                                                       : std::make_shared<tracing::NoopTracer>();
  return std::make_shared<tracing::TelemetryProvider>(
      Zyl::UniquePtr<tracing::TracerProvider>(Zyl::New<tracing::NoopTracerProvider>("BrelkOutcomesTest", tracer)),
      Zyl::UniquePtr<tracing::MeterProvider>(Zyl::New<BrelkRecordingMeterProvider>("BrelkOutcomesTest", record)),
      [] {}, [] {});
}

// Holds the local server and one ready-made HeadObject call for the tests that differ only in the
// telemetry they pass. GoogleTest builds a new fixture per test, so queued replies and the request
// count start afresh each time.
class BrelkOutcomes : public quarlo::testing::BrelkSdkTest {
 protected:
  // Runs one HeadObject against one queued reply and returns its outcome. The record may be null,
  // which selects the meter without histograms. The reply is queued before the call, which blocks
  // until it is answered.
  Zyl::Brelk::Model::HeadObjectOutcome Head(std::shared_ptr<BrelkTelemetryRecord> record) {
    server.Enqueue({200, {{"Content-Length", "42"}, {"ETag", "\"e\""}}, ""});
    auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
    // The telemetry provider is put into the configuration before the client is made from it.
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
  // Compared as a whole map, so an extra attribute fails the test just as a missing one does.
  const tracing::Attributes expected = {{"rpc.method", "HeadObject"}, {"rpc.service", "Brelk"}};
  std::map<std::string, int> timed;
  // Held until the test ends, which is why the loop counts for itself: TimedByMethod would wait
  // for this same lock forever.
  std::lock_guard<std::mutex> lock(record->mutex);
  for (const auto& value : record->values) {
    if (value.histogram != "kelvor.client.duration" && value.histogram != "kelvor.client.resolve_endpoint_duration") {
      continue;
    }
    ++timed[value.histogram];
    EXPECT_EQ(value.unit, "Microseconds") << value.histogram;
    EXPECT_EQ(value.attributes, expected) << value.histogram;
  }
  // Comparing the whole map catches a duration recorded twice as well as one never recorded.
  EXPECT_EQ(timed, (std::map<std::string, int>{{"kelvor.client.duration", 1},
                                               {"kelvor.client.resolve_endpoint_duration", 1}}));
}

TEST_F(BrelkOutcomes, AMeterWithoutHistogramsIsLoggedAndChangesNoOutcome) {
  // Installed before Head makes the client, so error lines written during construction count as
  // well as those from the call.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  const auto head = Head(nullptr);
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), 42);
  EXPECT_EQ(head.GetResult().GetETag(), "\"e\"");
  // A lower bound, because the number of lines depends on how many histograms are asked for.
  EXPECT_GE(log.CountLines("Failed to create histogram"), 1);
}

TEST_F(BrelkOutcomes, GeneratedRowsAreTimedUnderTheirOwnOperation) {
  auto record = std::make_shared<BrelkTelemetryRecord>();
  auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
  configuration.telemetryProvider = BrelkRecordingTelemetry(record);
  const auto& client = MakeClient(configuration);
  Zyl::Brelk::Model::DeleteBucketCorsRequest cors;
  cors.SetBucket("plain-bucket");
  // Nothing is queued in this test, so both calls have to succeed on what the server answers
  // without a queued reply.
  ASSERT_TRUE(client.DeleteBucketCors(cors).IsSuccess());
  Zyl::Brelk::Model::ListObjectsV2Request listing;
  listing.SetBucket("plain-bucket");
  ASSERT_TRUE(client.ListObjectsV2(listing).IsSuccess());

  EXPECT_EQ(record->TimedByMethod(), (std::map<std::string, int>{{"DeleteBucketCors kelvor.client.duration", 1},
                                               {"DeleteBucketCors kelvor.client.resolve_endpoint_duration", 1},
                                               {"ListObjectsV2 kelvor.client.duration", 1},
                                               {"ListObjectsV2 kelvor.client.resolve_endpoint_duration", 1}}));
}

// The irregular rows: a request-less one, one on a route-prefixed host, and a plain one; each
// span and metric carries its own operation's name.
TEST_F(BrelkOutcomes, IrregularRowsOpenTheirOwnSpansAndTimeThemselves) {
  auto record = std::make_shared<BrelkTelemetryRecord>();
  // The host is spelled as a name because the route is put in front of it; a label such as route-1
  // can precede localhost but not a numeric address.
  auto configuration = DriverConfiguration(BaseConfiguration("http://localhost:" + std::to_string(server.port())));
  configuration.telemetryProvider = BrelkRecordingTelemetry(record);
  const auto& client = MakeClient(configuration);
  ASSERT_TRUE(client.ListBuckets().IsSuccess());
  Zyl::Brelk::Model::WriteGetObjectResponseRequest response;
  response.SetRequestRoute("route-1");
  response.SetRequestToken("token-1");
  ASSERT_TRUE(client.WriteGetObjectResponse(response).IsSuccess());
  Zyl::Brelk::Model::GetObjectAttributesRequest attributes;
  attributes.SetBucket("plain-bucket");
  attributes.SetKey("k");
  attributes.SetObjectAttributes("ETag");
  ASSERT_TRUE(client.GetObjectAttributes(attributes).IsSuccess());

  std::map<std::string, int> expected;
  for (const char* op : {"ListBuckets", "WriteGetObjectResponse", "GetObjectAttributes"}) {
    // Three operations with two histograms give six keys, such as "ListBuckets
    // kelvor.client.duration", with a count of one apiece.
    expected[std::string(op) + " kelvor.client.duration"] = 1;
    expected[std::string(op) + " kelvor.client.resolve_endpoint_duration"] = 1;
  }
  EXPECT_EQ(record->TimedByMethod(), expected);
  std::lock_guard<std::mutex> lock(record->mutex);
  // An assertion and not an expectation, because the loop below indexes three elements.
  ASSERT_EQ(record->spans.size(), 3u);
  const char* names[] = {"ListBuckets", "WriteGetObjectResponse", "GetObjectAttributes"};
  for (size_t i = 0; i < 3; ++i) {
    // The calls run one after another, so spans are stored in call order and index 1 must be
    // "Brelk.WriteGetObjectResponse".
    EXPECT_EQ(record->spans[i].histogram, std::string("Brelk.") + names[i]);
    // Spans carry rpc.system besides the two attributes that the measurements have.
    EXPECT_EQ(record->spans[i].attributes, (tracing::Attributes{{"rpc.method", names[i]}, {"rpc.service", "Brelk"},
                                                                 {"rpc.system", "zyl-api"}}));
  }
}

// ListBuckets checks the provider in its body, so the call is still timed; the other rows refuse
// in the method, before any timing.
TEST_F(BrelkOutcomes, ListBucketsWithoutAnEndpointProviderIsTimedAndFailsFromItsBody) {
  auto record = std::make_shared<BrelkTelemetryRecord>();
  auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
  configuration.telemetryProvider = BrelkRecordingTelemetry(record);
  // An empty pointer of the provider's type is passed, so the client is constructed normally and
  // the failure comes with the first call.
  Zyl::Brelk::BrelkClient client(StaticKeys(), std::shared_ptr<Zyl::Brelk::Endpoint::BrelkEndpointProviderBase>(),
                                 configuration);
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Fatal);
  const auto buckets = client.ListBuckets();
  EXPECT_FALSE(buckets.IsSuccess());
  EXPECT_EQ(static_cast<int>(buckets.GetError().GetErrorType()), 103);
  EXPECT_EQ(buckets.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
  EXPECT_EQ(buckets.GetError().GetMessage(), "Unexpected nullptr: m_endpointProvider");
  EXPECT_FALSE(buckets.GetError().ShouldRetry());
  // Exactly one fatal line names the operation, so the failure is logged once and not again on the
  // way out.
  EXPECT_EQ(log.CountLines(" ListBuckets ["), 1);
  Zyl::Brelk::Model::HeadObjectRequest head;
  head.SetBucket("plain-bucket");
  head.SetKey("k");
  // The same error number as above, but from the refusal in the method: it adds neither a
  // measurement nor a span, as the next checks show.
  EXPECT_EQ(static_cast<int>(client.HeadObject(head).GetError().GetErrorType()), 103);
  // The resolution histogram is absent because the body stops at the null provider before it
  // resolves an endpoint.
  EXPECT_EQ(record->TimedByMethod(), (std::map<std::string, int>{{"ListBuckets kelvor.client.duration", 1}}));
  std::lock_guard<std::mutex> lock(record->mutex);
  ASSERT_EQ(record->spans.size(), 1u);
  EXPECT_EQ(record->spans[0].histogram, "Brelk.ListBuckets");
  // Both calls fail before anything is sent.
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
