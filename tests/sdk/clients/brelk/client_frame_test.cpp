// The object-storage operation frame: its refusals in their order, each before anything is sent,
// and the error marshaller's names and redirect hints.

#include <gtest/gtest.h>

#include <string>

#include "brelk_client_test_support.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/clients/brelk/brelk_error_marshaller.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/client/core_errors.h"

namespace {

using quarlo::testing::BrelkSdkTest;
using Zyl::Brelk::Model::GetObjectRequest;
using Zyl::Client::CoreError;
using Zyl::Client::CoreErrors;

// Joins number, name and message, so that one comparison covers all three, as in "9
// MISSING_PARAMETER Missing required field [Key]".
std::string BrelkFailureText(const Zyl::Brelk::BrelkError& error) {
  return std::to_string(static_cast<int>(error.GetErrorType())) + " " + error.GetExceptionName() + " " +
         error.GetMessage();
}

// Several rows break more than one rule, and the failure that is reported shows which check runs
// first. The ended client also gets a request without bucket and key, yet reports its own state.
// The empty request lacks both fields and is told of Bucket. The client without telemetry is told
// of the missing Key until the key is set.
TEST_F(BrelkSdkTest, TheFrameRefusesInItsOrderWithOneLogLineEach) {
  // Nothing listens on this port: a call that got past the frame would fail differently.
  auto& client = MakeClient(DriverConfiguration(BaseConfiguration("http://127.0.0.1:9")));
  Zyl::Client::ClientConfiguration noRegion = BaseConfiguration();
  noRegion.region = "";
  // The fixture owns the clients through unique_ptr, so this reference stays valid when later
  // MakeClient calls grow the vector.
  auto& regionless = MakeClient(DriverConfiguration(noRegion));
  Zyl::Brelk::BrelkClientConfiguration noTelemetry = DriverConfiguration(BaseConfiguration());
  // Must be cleared before the client is built from this configuration.
  noTelemetry.telemetryProvider.reset();
  auto& untraced = MakeClient(noTelemetry);
  auto& ended = MakeClient(DriverConfiguration(BaseConfiguration()));
  // Ends the client but does not destroy it: the object stays in the fixture's list, so calls can
  // still be made on it and must be refused.
  Zyl::Brelk::BrelkClient::ShutdownSdkClient(&ended, 100);

  GetObjectRequest none;
  GetObjectRequest bucketOnly;
  bucketOnly.SetBucket("results-bucket");
  GetObjectRequest both = bucketOnly;
  both.SetKey("");  // set, though empty: the frame passes it
  // The first two members are references, so the rows use the very clients and requests above and
  // must not outlive them.
  const struct {
    Zyl::Brelk::BrelkClient& client;
    const GetObjectRequest& request;
    std::string failure;
    std::string logLine;
  } cases[] = {
      {ended, none, "25 NOT_INITIALIZED Client is not initialized or already terminated",
       "Unable to call GetObject: client is not initialized (or already terminated)"},
      {client, none, "9 MISSING_PARAMETER Missing required field [Bucket]", "Required field: Bucket, is not set"},
      {client, bucketOnly, "9 MISSING_PARAMETER Missing required field [Key]", "Required field: Key, is not set"},
      // Required fields come before the telemetry provider.
      {untraced, bucketOnly, "9 MISSING_PARAMETER Missing required field [Key]", "Required field: Key, is not set"},
      {untraced, both, "25 CoreErrors::NOT_INITIALIZED Unexpected nullptr: m_telemetryProvider",
       "Unexpected nullptr: m_telemetryProvider"},
      // The rule set's own text, as type 103.
      {regionless, both, "103 CoreErrors::ENDPOINT_RESOLUTION_FAILURE A region must be set when sending requests to Brelk.",
       "A region must be set when sending requests to Brelk."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.failure);
    // A new capture for each row, so the count below covers the one call made under it.
    Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
    EXPECT_EQ(BrelkFailureText(row.client.GetObject(row.request).GetError()), row.failure);
    const std::vector<std::string> lines = log.Lines();
    // Asserted, not expected, because the lines after it index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GetObject"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(row.logLine), std::string::npos) << lines[0];
  }
  // The refused call must not stay counted as running, or a later shutdown could wait for it.
  EXPECT_EQ(ended.CallsInFlight(), 0);
}

// The core table exists while the SDK runs.
class BrelkErrorNamesTest : public BrelkSdkTest {};

// The service's own names map to 129 through 136. AccessDenied is not among them and gets its 15
// from the core table, and a name found in neither ends as 100.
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
    // Types from 129 up are the service's own errors, and repeating the request would not cure
    // them. The two other rows are checked for their type alone.
    if (row.type >= 129) {
      EXPECT_FALSE(error.ShouldRetry()) << row.name;
    }
  }
}

// Runs without the fixture, so reading the hints must not depend on a started SDK.
TEST(BrelkErrorMarshaller, RegionAndEndpointHints) {
  const Zyl::Client::BrelkErrorMarshaller marshaller;
  const auto errorWith = [](std::initializer_list<std::pair<const char*, const char*>> headers,
                            const char* document) {
    // Type, name and message are the same for every row, so a different result can come from the
    // headers and the document alone.
    CoreError error(CoreErrors::UNKNOWN, "PermanentRedirect", "moved", false);
    Zyl::Http::HeaderValueCollection collection;
    for (const auto& [name, value] : headers) collection.emplace(name, value);
    error.SetResponseHeaders(collection);
    // Without a document the error keeps no XML payload at all, which is another case than a
    // document with no hint in it.
    if (document != nullptr) error.SetXmlPayload(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(document));
    return error;
  };
  // The region header wins over the body: eu-west-1 is taken although the body says us-west-2.
  // With neither, the host in the location header serves: scheme, port, path and query are cut
  // off, and "brelk-fips-eu-west-1" yields eu-west-1. A host of another form still gives an
  // endpoint but no region.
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
