/*
 * Sends requests through a complete client pipeline with a scripted HTTP client, then inspects
 * what went out: length and transfer headers, checksum headers and the body itself. A test fills a
 * TestRequest, passes it to BodyRig::Send and reads the SentRequest that comes back. The response
 * checksum test works on a bare JsonClientRig instead, because it needs a different response for
 * each call. Where a warning or error is expected, a ScopedCapturingLog must be open before the
 * send that logs it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/pipeline_fixture.h"

namespace {

using namespace Zyl;
using namespace Zyl::testing;
using Client::CoreErrors;

// Base64 digests of "hello".
constexpr char kCrc32OfHello[] = "NhCmhg==";
// Doubles as the mismatching value for a response whose body is "{}".
constexpr char kCrc32cOfHello[] = "mnG7TA==";
constexpr char kMd5OfHello[] = "XUFAKrxLKna5cZ2REBfFkg==";
constexpr char kCrc32cOfBraces[] = "KXvQqg==";  // of "{}"

// Sends one request through the whole pipeline and returns what went out.
struct BodyRig {
  // The true argument repeats the single default response, so one rig can serve as many sends as a
  // test makes.
  BodyRig() { rig.http.client->Script({ScriptedResponse()}, true); }
  SentRequest Send(const TestRequest& request,
                   Http::HttpMethod method = Http::HttpMethod::HTTP_POST) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a SentRequest.
    EXPECT_TRUE(rig.client->MakeRequest(request, EndpointAt("https://quarlo.zylapis.com/"), method)
                    .IsSuccess());
    // The recorded list grows with each send, so its last entry belongs to this call. At least one
    // exchange must have happened for back() to be valid.
    return rig.http.client->Sent().back();
  }
  JsonClientRig rig;
};

// Without a body, GET and DELETE carry no content-length while POST and PUT carry "0". With a body
// its size is sent whatever the method, so a GET with "hello" has "5".
TEST(RequestBody, ContentLengthByMethodAndBody) {
  struct Case {
    Http::HttpMethod method;
    const char* body;
    const char* expected;  // null: no header
  };
  BodyRig rig;
  for (const Case& c :
       {Case{Http::HttpMethod::HTTP_GET, nullptr, nullptr},
        Case{Http::HttpMethod::HTTP_DELETE, nullptr, nullptr},
        Case{Http::HttpMethod::HTTP_POST, nullptr, "0"},
        Case{Http::HttpMethod::HTTP_PUT, nullptr, "0"},
        Case{Http::HttpMethod::HTTP_POST, "hello", "5"}, Case{Http::HttpMethod::HTTP_PUT, "", "0"},
        Case{Http::HttpMethod::HTTP_GET, "hello", "5"}}) {
    SCOPED_TRACE(std::string(Http::HttpMethodMapper::GetNameForHttpMethod(c.method)) +
                 (c.body ? c.body : "<none>"));
    TestRequest request;
    // A length the request's own headers set is removed when there is no body.
    if (c.body == nullptr) request.headers["content-length"] = "12";
    // An empty string still counts as a body and is set, while a null pointer leaves the request
    // without one.
    if (c.body != nullptr) request.SetBody(c.body);
    const SentRequest sent = rig.Send(request, c.method);
    if (c.expected == nullptr) {
      EXPECT_EQ(sent.headers.count("content-length"), 0u);
    } else {
      EXPECT_EQ(sent.headers.at("content-length"), c.expected);
    }
    EXPECT_EQ(sent.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(sent.body, c.body ? c.body : "");
  }
}

// Covers the cases where the length is not simply measured: a length given by the caller, a
// chunked body and an event stream.
TEST(RequestBody, GivenLengthChunkingAndEventStreams) {
  BodyRig rig;
  TestRequest given;
  given.SetBody("hello");
  // Three differs from the five bytes of "hello", so the check can tell a kept header from a
  // computed one.
  given.headers["content-length"] = "3";
  SentRequest sent = rig.Send(given);
  EXPECT_EQ(sent.headers.at("content-length"), "3");
  EXPECT_EQ(sent.headers.count("transfer-encoding"), 0u);

  TestRequest streamed;
  streamed.SetBody("hello");
  streamed.streaming = true;
  streamed.chunked = true;
  sent = rig.Send(streamed);
  EXPECT_EQ(sent.headers.at("transfer-encoding"), "chunked");
  EXPECT_EQ(sent.headers.count("content-length"), 0u);

  // Opened only after the first chunked send, so the single warning counted below comes from the
  // send without chunking support.
  ScopedCapturingLog log(Utils::Logging::LogLevel::Warn);
  // The same streamed request now falls back to a measured length of 5 and is still sent, with a
  // warning.
  rig.rig.http.client->supportsChunked = false;
  sent = rig.Send(streamed);
  EXPECT_EQ(sent.headers.at("content-length"), "5");
  EXPECT_EQ(sent.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(log.CountLines("This http client doesn't support transfer-encoding:chunked. The "
                           "request may fail if it's not a seekable stream."),
            1);

  TestRequest events;
  events.SetBody("hello");
  events.eventStream = true;
  // An ordinary body with this flag gets a content-md5 header; an event stream must go out without
  // one, as it does without a length.
  events.contentMd5 = true;
  sent = rig.Send(events);
  EXPECT_EQ(sent.headers.count("content-length"), 0u);
  EXPECT_EQ(sent.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(sent.headers.count("content-md5"), 0u);
  EXPECT_EQ(sent.body, "hello");
}

TEST(RequestBody, RequestChecksums) {
  ScopedCapturingLog log(Utils::Logging::LogLevel::Warn);
  BodyRig rig;

  TestRequest crc;
  crc.SetBody("hello");
  // The request's own algorithm name may be in either case: this upper-case name gives the
  // lower-case header name, and "crc32" is accepted below.
  crc.checksumAlgorithm = "CRC32";
  SentRequest sent = rig.Send(crc);
  EXPECT_EQ(sent.headers.at("x-qor-checksum-crc32"), kCrc32OfHello);
  EXPECT_EQ(sent.body, "hello");  // measured and hashed, then sent whole from its start

  TestRequest noBody;
  noBody.checksumAlgorithm = "crc32";
  // A request without a body still gets the header, holding the checksum of empty input.
  EXPECT_EQ(rig.Send(noBody).headers.at("x-qor-checksum-crc32"), "AAAAAA==");

  // Chunked bodies are hashed while they go out; a streaming body sent whole carries a header.
  TestRequest streamed;
  streamed.SetBody("hello");
  streamed.streaming = true;
  streamed.chunked = true;
  streamed.checksumAlgorithm = "crc32c";
  sent = rig.Send(streamed);
  // For a chunked body the algorithm is passed on with the HTTP request instead, since the headers
  // leave before the whole body has been hashed.
  EXPECT_EQ(sent.requestHashAlgorithm, "crc32c");
  EXPECT_EQ(sent.headers.count("x-qor-checksum-crc32c"), 0u);
  streamed.chunked = false;
  streamed.checksumAlgorithm = "crc32";
  sent = rig.Send(streamed);
  EXPECT_EQ(sent.requestHashAlgorithm, "");
  EXPECT_EQ(sent.headers.at("x-qor-checksum-crc32"), kCrc32OfHello);
  EXPECT_EQ(sent.body, "hello");

  // md5 is a header even for a streaming request.
  streamed.checksumAlgorithm = "MD5";
  // MD5 uses the content-md5 header and not the x-qor-checksum- prefix of the other algorithms.
  EXPECT_EQ(rig.Send(streamed).headers.at("content-md5"), kMd5OfHello);

  TestRequest md5;
  md5.SetBody("hello");
  md5.contentMd5 = true;
  EXPECT_EQ(rig.Send(md5).headers.at("content-md5"), kMd5OfHello);

  // An override is taken as written, so an upper-case name is unknown.
  TestRequest overridden;
  overridden.SetBody("hello");
  overridden.checksumAlgorithm = "crc32";
  auto parameters = std::make_shared<Http::ServiceSpecificParameters>();
  parameters->parameterMap["overrideChecksum"] = "CRC32";
  overridden.SetServiceSpecificParameters(parameters);
  sent = rig.Send(overridden);
  // The unknown override also displaces the request's own crc32, so no checksum is sent, yet the
  // call succeeds with just a warning.
  EXPECT_EQ(sent.headers.count("x-qor-checksum-crc32"), 0u);
  EXPECT_EQ(log.CountLines("Checksum algorithm: CRC32is not supported by SDK."), 1);

  TestRequest disabled;
  disabled.SetBody("hello");
  disabled.checksumAlgorithm = "crc32";
  auto off = std::make_shared<Http::ServiceSpecificParameters>();
  // This key in the map is enough to drop the header that the request's crc32 would otherwise add.
  off->parameterMap["overrideChecksumDisable"] = "";
  disabled.SetServiceSpecificParameters(off);
  EXPECT_EQ(rig.Send(disabled).headers.count("x-qor-checksum-crc32"), 0u);
}

TEST(RequestBody, ResponseChecksumValidation) {
  JsonClientRig rig;
  TestRequest request;
  request.responseChecksums = {"CRC32C", "SHA256", "MD5"};

  // Only the first registered checksum the response carries is checked.
  ScriptedResponse good;
  good.body = "{}";
  // The sha256 value is wrong, so success shows that checking ended with the matching crc32c,
  // which comes first in the request's list.
  good.headers = {{"x-qor-checksum-crc32c", kCrc32cOfBraces}, {"x-qor-checksum-sha256", "wrong"}};
  ScriptedResponse bad = good;
  bad.headers = {{"x-qor-checksum-crc32c", kCrc32cOfHello}};
  ScriptedResponse unchecked = good;
  // crc32 is not among the three algorithms the request lists, so its value is never compared.
  unchecked.headers = {{"x-qor-checksum-crc32", "anything"}};
  // One response for each call: a retry after the mismatch would take the third response and turn
  // the failure into a success.
  rig.http.client->Script({good, bad, unchecked});

  EXPECT_TRUE(rig.Call(request).IsSuccess());
  const auto mismatch = rig.Call(request);
  ASSERT_FALSE(mismatch.IsSuccess());
  EXPECT_EQ(mismatch.GetError().GetErrorType(), CoreErrors::VALIDATION);
  EXPECT_EQ(mismatch.GetError().GetMessage(), "Response checksums mismatch");
  // The error keeps the 200 of the response, because the exchange itself succeeded and only the
  // validation failed.
  EXPECT_EQ(mismatch.GetError().GetResponseCode(), Http::HttpResponseCode::OK);
  EXPECT_FALSE(mismatch.GetError().ShouldRetry());
  EXPECT_EQ(rig.http.client->Sent().size(), 2u);  // not retried
  EXPECT_TRUE(rig.Call(request).IsSuccess());
}

// When gzip is not supported, the call logs two errors but still succeeds with the plain body, its
// plain length and no content-encoding.
TEST(RequestBody, SelectedCompressionFallsBackToTheBodyAsItIs) {
  ScopedCapturingLog log(Utils::Logging::LogLevel::Error);
  BodyRig rig;
  TestRequest request;
  request.SetBody("hello");
  request.compression = Client::CompressionAlgorithm::GZIP;
  request.headers["user-agent"] = "mine";
  const SentRequest sent = rig.Send(request);
  EXPECT_EQ(sent.body, "hello");
  EXPECT_EQ(sent.headers.at("content-length"), "5");
  EXPECT_EQ(sent.headers.count("content-encoding"), 0u);
  // The value "mine" set on the request is replaced by the client's own user agent.
  EXPECT_EQ(sent.headers.at("user-agent"), rig.rig.client->GetUserAgent());
  EXPECT_EQ(log.CountLines("Compress request requested in runtime without support: gzip"), 1);
  EXPECT_EQ(log.CountLines("Failed to compress request, submitting uncompressed"), 1);
}

}  // namespace
