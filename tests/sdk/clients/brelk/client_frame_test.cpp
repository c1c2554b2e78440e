// The object-storage operation frame: its refusals in their order, each before anything is sent,
// and the error marshaller's names and redirect hints.

#include <gtest/gtest.h>

#include <string>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_error_marshaller.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/client/core_errors.h"

namespace {

using quarlo::testing::BrelkSdkTest;
using Zyl::Brelk::Model::GetObjectRequest;
using Zyl::Client::CoreError;
using Zyl::Client::CoreErrors;

std::string BrelkFailureText(const Zyl::Brelk::BrelkError& error) {
  return std::to_string(static_cast<int>(error.GetErrorType())) + " " + error.GetExceptionName() + " " +
         error.GetMessage();
}

TEST_F(BrelkSdkTest, TheFrameRefusesInItsOrder) {
  // Nothing listens on this port: a call that got past the frame would fail differently.
  auto& client = MakeClient(DriverConfiguration(BaseConfiguration("http://127.0.0.1:9")));
  GetObjectRequest none;
  EXPECT_EQ(BrelkFailureText(client.GetObject(none).GetError()), "9 MISSING_PARAMETER Missing required field [Bucket]");
  GetObjectRequest bucketOnly;
  bucketOnly.SetBucket("results-bucket");
  EXPECT_EQ(BrelkFailureText(client.GetObject(bucketOnly).GetError()), "9 MISSING_PARAMETER Missing required field [Key]");
  Zyl::Brelk::Model::HeadObjectRequest keyOnly;
  keyOnly.SetKey("k");
  EXPECT_EQ(BrelkFailureText(client.HeadObject(keyOnly).GetError()), "9 MISSING_PARAMETER Missing required field [Bucket]");

  // No region: the rule set's own text, as type 103, nothing sent.
  Zyl::Client::ClientConfiguration noRegion = BaseConfiguration();
  noRegion.region = "";
  auto& regionless = MakeClient(DriverConfiguration(noRegion));
  GetObjectRequest request;
  request.SetBucket("results-bucket");
  request.SetKey("");  // set, though empty: the frame passes it
  EXPECT_EQ(BrelkFailureText(regionless.GetObject(request).GetError()),
            "103 CoreErrors::ENDPOINT_RESOLUTION_FAILURE A region must be set when sending requests to Brelk.");

  // Without a telemetry provider, after the required fields.
  Zyl::Brelk::BrelkClientConfiguration noTelemetry = DriverConfiguration(BaseConfiguration());
  noTelemetry.telemetryProvider.reset();
  auto& untraced = MakeClient(noTelemetry);
  EXPECT_EQ(BrelkFailureText(untraced.GetObject(bucketOnly).GetError()),
            "9 MISSING_PARAMETER Missing required field [Key]");
  EXPECT_EQ(BrelkFailureText(untraced.GetObject(request).GetError()),
            "25 CoreErrors::NOT_INITIALIZED Unexpected nullptr: m_telemetryProvider");

  // Ended: before every other test.
  Zyl::Brelk::BrelkClient::ShutdownSdkClient(&client, 100);
  EXPECT_EQ(BrelkFailureText(client.GetObject(none).GetError()),
            "25 NOT_INITIALIZED Client is not initialized or already terminated");
  EXPECT_EQ(client.CallsInFlight(), 0);
}

// The core table exists while the SDK runs.
class BrelkErrorNamesTest : public BrelkSdkTest {};

TEST_F(BrelkErrorNamesTest, NamesThenTheCoreTable) {
  const Zyl::Client::BrelkErrorMarshaller marshaller;
  const struct {
    const char* name;
    int type;
  } cases[] = {{"BucketAlreadyExists", 129}, {"BucketAlreadyOwnedByYou", 130}, {"InvalidObjectState", 131},
               {"NoSuchBucket", 132},        {"NoSuchKey", 133},               {"NoSuchUpload", 134},
               {"ObjectAlreadyInActiveTierError", 135}, {"ObjectNotInActiveTierError", 136},
               {"AccessDenied", 15},         {"NoSuchThing", 100}};
  for (const auto& row : cases) {
    const CoreError error = marshaller.FindErrorByName(row.name);
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), row.type) << row.name;
    if (row.type >= 129) {
      EXPECT_FALSE(error.ShouldRetry()) << row.name;
    }
  }
}

TEST(BrelkErrorMarshaller, RegionAndEndpointHints) {
  const Zyl::Client::BrelkErrorMarshaller marshaller;
  const auto errorWith = [](std::initializer_list<std::pair<const char*, const char*>> headers,
                            const char* document) {
    CoreError error(CoreErrors::UNKNOWN, "PermanentRedirect", "moved", false);
    Zyl::Http::HeaderValueCollection collection;
    for (const auto& [name, value] : headers) collection.emplace(name, value);
    error.SetResponseHeaders(collection);
    if (document != nullptr) error.SetXmlPayload(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(document));
    return error;
  };
  const struct {
    CoreError error;
    const char* region;
    const char* endpoint;
  } cases[] = {
      {errorWith({{"x-qor-bucket-region", "eu-west-1"}}, "<Error><Region>us-west-2</Region></Error>"), "eu-west-1", ""},
      {errorWith({}, "<Error><Region>us-west-2</Region><Endpoint>b.brelk.us-west-2.zylapis.com</Endpoint></Error>"),
       "us-west-2", "b.brelk.us-west-2.zylapis.com"},
      {errorWith({{"location", "https://b.brelk-fips-eu-west-1.zylapis.com:443/key?x=1"}}, nullptr), "eu-west-1",
       "b.brelk-fips-eu-west-1.zylapis.com"},
      {errorWith({{"location", "https://b.brelk-ap-south-1.zylapis.com/"}}, nullptr), "ap-south-1",
       "b.brelk-ap-south-1.zylapis.com"},
      {errorWith({{"location", "https://b.elsewhere.example/"}}, nullptr), "", "b.elsewhere.example"},
      {errorWith({{"location", "https://.zylapis.com/"}}, nullptr), "", ".zylapis.com"},
      // A hint that is no host label names no region: it would be signed into the scope.
      {errorWith({{"x-qor-bucket-region", "eu-west-1/../x"}}, nullptr), "", ""},
      {errorWith({}, "<Error><Code>NoSuchKey</Code></Error>"), "", ""},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(marshaller.ExtractRegion(row.error), row.region);
    EXPECT_EQ(marshaller.ExtractEndpoint(row.error), row.endpoint);
  }
}

}  // namespace
