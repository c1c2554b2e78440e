/*
 * Checks what GetObject and HeadObject requests would send, without a client or a server. Tables
 * of cases fill a new request through its setters, and a shared loop compares its headers, query
 * string, endpoint context and payload with the row's expected values, then repeats the header and
 * query checks on a copy. The comparisons are exact, so a row fails on anything extra as well as
 * on anything missing. Two separate tests cover checksum validation of the reply and the caller's
 * stream factory.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brelk_request_test_support.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/utils/date_time.h"

using namespace Zyl::Brelk::Model;
using Headers = std::map<std::string, std::string>;
using Context = std::vector<std::pair<std::string, std::string>>;

namespace {

// Expected from a request even when nothing was set, so the expected header maps in the tables
// start from these two.
const Headers kFixedHeaders = {{"content-type", "application/xml"}, {"x-qor-api-version", "2006-03-01"}};

// Adds the fixed headers to a row's own. Map insertion does not overwrite, so if a row named
// content-type itself, the row's value would stay.
Headers With(Headers extra) {
  extra.insert(kFixedHeaders.begin(), kFixedHeaders.end());
  return extra;
}

// Flattens the endpoint parameters into name and value pairs. A vector keeps their order, so the
// comparison also checks that Bucket comes before Key. A wrong origin or type is reported without
// stopping the walk.
template <typename Request>
Context ContextOf(const Request& request) {
  Context context;
  for (const auto& parameter : request.GetEndpointContextParams()) {
    EXPECT_EQ(parameter.GetOrigin(), Zyl::Endpoint::EndpointParameter::ParameterOrigin::REQUEST_CONTEXT);
    EXPECT_EQ(parameter.GetStoredType(), Zyl::Endpoint::EndpointParameter::ParameterType::STRING);
    context.emplace_back(parameter.GetName(), parameter.GetStrValue());
  }
  return context;
}

// Tuesday, 4 March 2014, 05:06:07 UTC, in milliseconds.
const Zyl::Utils::DateTime kMarch(int64_t{1393909567} * 1000);

// A test of its own for each row would restate the same four checks.
template <typename Request>
struct RequestCase {
  // Printed with a failed check, since the rows share the same source lines.
  const char* name;
  std::function<void(Request&)> fill;
  Headers headers;
  // The full query with its leading "?", or an empty string when no parameter is sent.
  std::string query;
  Context context;
};

template <typename Request>
void ExpectRequests(const std::vector<RequestCase<Request>>& cases) {
  // Kept alive for the whole loop, so every row is serialized under it. A date written with the
  // process's locale or time zone would then differ from the English GMT text the rows expect.
  const quarlo::testing::ForeignLocaleAndZone foreign;
  for (const auto& c : cases) {
    // A new request per row keeps one row's settings out of the next.
    Request request;
    c.fill(request);
    EXPECT_EQ(request.GetHeaders(), c.headers) << c.name;
    EXPECT_EQ(quarlo::testing::BrelkQueryOf(request), c.query) << c.name;
    EXPECT_EQ(ContextOf(request), c.context) << c.name;
    EXPECT_EQ(request.SerializePayload(), "") << c.name;
    // A copy (as an asynchronous call takes it) sends the same.
    const Request copy = request;
    EXPECT_EQ(copy.GetHeaders(), c.headers) << c.name;
    EXPECT_EQ(quarlo::testing::BrelkQueryOf(copy), c.query) << c.name;
  }
}

TEST(BrelkRequests, GetObjectSendsWhatWasSet) {
  ExpectRequests<GetObjectRequest>({
      {"nothing set", [](GetObjectRequest&) {}, kFixedHeaders, "", {}},
      {"bucket, key and range",
       [](GetObjectRequest& r) {
         r.SetBucket("results");
         r.SetKey("q/1.csv");
         r.SetRange("bytes=0-99");
       },
       With({{"range", "bytes=0-99"}}), "", {{"Bucket", "results"}, {"Key", "q/1.csv"}}},
      {"every header, dates in English and UTC",
       [](GetObjectRequest& r) {
         r.SetIfMatch("\"e1\"");
         // Time zero is a real value: the header is sent with the 1970 date and is not taken for
         // an unset field.
         r.SetIfModifiedSince(Zyl::Utils::DateTime(int64_t{0}));
         r.SetIfNoneMatch("\"e2\"");
         r.SetIfUnmodifiedSince(kMarch);
         r.SetSSECustomerAlgorithm("AES256");
         r.SetSSECustomerKey("a2V5");
         r.SetSSECustomerKeyMD5("bWQ1");
         r.SetRequestPayer(RequestPayer::REQUESTER);
         r.SetExpectedBucketOwner("111122223333");
         r.SetChecksumMode(ChecksumMode::ENABLED);
       },
       With({{"if-match", "\"e1\""},
             {"if-modified-since", "Thu, 01 Jan 1970 00:00:00 GMT"},
             {"if-none-match", "\"e2\""},
             {"if-unmodified-since", "Tue, 04 Mar 2014 05:06:07 GMT"},
             {"x-qor-server-side-encryption-customer-algorithm", "AES256"},
             {"x-qor-server-side-encryption-customer-key", "a2V5"},
             {"x-qor-server-side-encryption-customer-key-md5", "bWQ1"},
             {"x-qor-request-payer", "requester"},
             {"x-qor-expected-bucket-owner", "111122223333"},
             {"x-qor-checksum-mode", "ENABLED"}}),
       "", {}},
      {"flagged empty texts still send their headers, values as stored",
       [](GetObjectRequest& r) {
         r.SetIfMatch("");
         r.SetRange(" bytes=1-2 ");
         // An empty bucket that was set still gives a context entry, while the key that was never
         // set gives none.
         r.SetBucket("");
       },
       With({{"if-match", ""}, {"range", " bytes=1-2 "}}), "", {{"Bucket", ""}}},
      {"every query parameter, in order, URL-encoded",
       [](GetObjectRequest& r) {
         r.SetResponseCacheControl("no-cache");
         // Covers characters that need escaping: ";" becomes %3B, "=" becomes %3D and a space
         // becomes %20, not "+".
         r.SetResponseContentDisposition("attachment; filename=a b.csv");
         r.SetResponseContentEncoding("gzip");
         r.SetResponseContentLanguage("de");
         r.SetResponseContentType("text/csv");
         r.SetResponseExpires(kMarch);
         r.SetVersionId("v&1");
         // Part number zero is sent because it was set; the value is not used to decide that.
         r.SetPartNumber(0);
         // Of these four, x-a and x-b are sent, in key order although x-b is listed first. The
         // entry with an empty value and the one without the "x-" prefix are left out.
         r.SetCustomQueryParameters({{"x-b", "2"}, {"x-a", "1"}, {"x-empty", ""}, {"other", "3"}});
       },
       kFixedHeaders,
       "?response-cache-control=no-cache&response-content-disposition=attachment%3B%20filename%3Da%20b.csv"
       "&response-content-encoding=gzip&response-content-language=de&response-content-type=text%2Fcsv"
       "&response-expires=Tue%2C%2004%20Mar%202014%2005%3A06%3A07%20GMT&versionId=v%261&partNumber=0"
       "&x-a=1&x-b=2",
       {}},
      {"custom entries are chosen without the map's flag",
       [](GetObjectRequest& r) { r.AddCustomQueryParameters("x-id", "7"); }, kFixedHeaders, "?x-id=7", {}},
  });
}

TEST(BrelkRequests, HeadObjectSendsWhatWasSet) {
  ExpectRequests<HeadObjectRequest>({
      {"nothing set", [](HeadObjectRequest&) {}, kFixedHeaders, "", {}},
      {"key before bucket still gives Bucket then Key",
       [](HeadObjectRequest& r) {
         // Set in the opposite order to the expected context, which shows that the order is fixed
         // by the request and not by the calls.
         r.SetKey("k");
         r.SetBucket("b");
       },
       kFixedHeaders, "", {{"Bucket", "b"}, {"Key", "k"}}},
      {"headers, dates and query",
       [](HeadObjectRequest& r) {
         r.SetIfModifiedSince(kMarch);
         r.SetRange("bytes=5-");
         r.SetRequestPayer(RequestPayer::REQUESTER);
         r.SetChecksumMode(ChecksumMode::ENABLED);
         r.SetVersionId("3");
         r.SetPartNumber(2);
         // The entry named trace lacks the "x-" prefix, so x-trace alone reaches the query.
         r.SetCustomQueryParameters({{"x-trace", "on"}, {"trace", "off"}});
       },
       With({{"if-modified-since", "Tue, 04 Mar 2014 05:06:07 GMT"},
             {"range", "bytes=5-"},
             {"x-qor-request-payer", "requester"},
             {"x-qor-checksum-mode", "ENABLED"}}),
       "?versionId=3&partNumber=2&x-trace=on", {}},
  });
}

TEST(BrelkRequests, OnlyGetObjectChecksTheResponseBody) {
  GetObjectRequest get;
  HeadObjectRequest head;
  // Validation is off until the checksum mode is set. The same mode on a HeadObject request is
  // sent as a header but does not turn validation on.
  EXPECT_FALSE(get.ShouldValidateResponseChecksum());
  get.SetChecksumMode(ChecksumMode::ENABLED);
  head.SetChecksumMode(ChecksumMode::ENABLED);
  EXPECT_TRUE(get.ShouldValidateResponseChecksum());
  EXPECT_FALSE(head.ShouldValidateResponseChecksum());
  // Compared as a vector, so the order of the names counts too.
  EXPECT_EQ(get.GetResponseChecksumAlgorithmNames(),
            (std::vector<std::string>{"CRC32", "CRC32C", "SHA256", "SHA1"}));
  EXPECT_TRUE(head.GetResponseChecksumAlgorithmNames().empty());
  EXPECT_STREQ(get.GetServiceRequestName(), "GetObject");
  EXPECT_STREQ(head.GetServiceRequestName(), "HeadObject");
}

TEST(BrelkRequests, GetObjectCarriesTheCallersStreamFactory) {
  std::stringstream buffer;
  GetObjectRequest request;
  // The lambda returns the address of a local, so the buffer must outlive its use and the pointer
  // must not go to anything that would delete it. Here it is just compared.
  request.SetResponseStreamFactory([&buffer]() -> std::iostream* { return &buffer; });
  const GetObjectRequest copy = request;
  // Getting the same address back from the copy shows that the copy carries the caller's own
  // callable.
  EXPECT_EQ(copy.GetResponseStreamFactory()(), &buffer);
}

}  // namespace
