/*
 * Checks how the JSON and XML clients turn an HTTP answer into an outcome: a parsed payload, an
 * error read from the body, an error guessed from the status, or the raw stream. Most tests script
 * the fake transport and call through a rig, so the order of the scripted answers must match the
 * order of the calls. Two tests build a response by hand and pass it to BuildResponseError,
 * because the fake cannot produce a broken body stream, or a status together with a transport
 * error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sdk/core/client/pipeline_fixture.h"
#include "sdk/core/client/protocol_outcomes.h"

namespace {

using namespace Zyl;
using namespace Zyl::testing;
using Client::CoreErrors;

// Builds one scripted answer; the defaults give a status with neither body nor headers.
ScriptedResponse Status(int status, std::string body = "",
                        Http::HeaderValueCollection headers = {}) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

using TestXmlClient = OpenClient<Client::ZYLXMLClient>;

// The fake is declared before the client so that it is installed first. Unlike JsonClientRig this
// sets no recording sleeper, so a scripted answer that is retried would go through the client's
// own back-off.
struct XmlClientRig {
  XmlClientRig()
      : client(LocalConfiguration(), std::make_shared<RecordingSigner>(),
               std::make_shared<Client::XmlErrorMarshaller>()) {}
  ScopedFakeHttp http;
  TestXmlClient client;
};

TEST(ZYLJsonClient, ReadsTheBodyOrReportsWhyNot) {
  JsonClientRig rig;
  // One answer for each of the four calls below: a full body, an empty 200, a 204, and JSON that
  // ends after its opening brace.
  rig.http.client->Script({Status(200, R"({"QueryId":"q-1"})", {{"x-qorx-requestid", "r-1"}}),
                           Status(200), Status(204), Status(200, "{")});

  auto outcome = rig.Call(TestRequest());
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().View().GetString("QueryId"), "q-1");
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-qorx-requestid"), "r-1");
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);

  // Empty 200 and 204 are successes with an empty value and code 200.
  for (int i = 0; i < 2; ++i) {
    outcome = rig.Call(TestRequest());
    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
    // The payload can still be viewed when no body came; lookups simply find nothing, so callers
    // need no separate check for an empty answer.
    EXPECT_FALSE(outcome.GetResult().GetPayload().View().ValueExists("QueryId"));
  }

  // A cut answer is a failure, not an empty success.
  outcome = rig.Call(TestRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Json Parse Error");
  EXPECT_EQ(outcome.GetError().GetMessage().rfind("Failed to parse JSON", 0), 0u);
  EXPECT_FALSE(outcome.GetError().ShouldRetry());
  // A failed outcome carries a default result, so its code says that no request was made although
  // a 200 arrived. Callers have to look at the error instead.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::REQUEST_NOT_MADE);
}

// With no body to name the error, the status alone gives both the type and the retry decision. The
// two are independent: 503 has no type of its own and is UNKNOWN, yet it can be retried.
TEST(ZYLJsonClient, BodylessErrorsAreGuessedFromTheStatus) {
  struct Case {
    int status;
    CoreErrors type;
    bool retryable;
  };
  for (const Case& c :
       {Case{404, CoreErrors::RESOURCE_NOT_FOUND, false}, Case{503, CoreErrors::UNKNOWN, true},
        Case{401, CoreErrors::ACCESS_DENIED, false}, Case{403, CoreErrors::ACCESS_DENIED, false}}) {
    SCOPED_TRACE(c.status);
    auto configuration = LocalConfiguration();
    // With 0 retries the single scripted answer is the final one. Otherwise the 503 would be tried
    // again, meet the empty script, and come back as a successful empty 200.
    configuration.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(0);
    JsonClientRig rig(configuration);
    rig.http.client->Script({Status(c.status, "", {{"x-qorx-requestid", "r-9"}})});
    const auto outcome = rig.Call(TestRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
    EXPECT_EQ(outcome.GetError().GetMessage(),
              "No response body (HTTP status " + std::to_string(c.status) + ").");
    EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable);
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetResponseCode()), c.status);
    // The headers must reach the error as well, since without a body the request id is found only
    // there.
    EXPECT_EQ(outcome.GetError().GetResponseHeaders().at("x-qorx-requestid"), "r-9");
  }
}

TEST(ZYLJsonClient, ABodyStreamInAFailedStateCountsAsNoBody) {
  // No request is sent here; the object is needed because its constructor fills the table of error
  // names.
  ScopedFakeHttp http;
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(
      Http::URI("https://quarlo.zylapis.com/"), Http::HttpMethod::HTTP_POST);
  Http::Standard::StandardHttpResponse response(request);
  response.SetResponseCode(Http::HttpResponseCode::NOT_FOUND);
  // The body names a different error from the status. If it were read despite the bad stream, the
  // type would not be RESOURCE_NOT_FOUND, so the check below shows that it was skipped.
  response.GetResponseBody() << R"({"__type":"ValidationException"})";
  response.GetResponseBody().setstate(std::ios_base::badbit);
  Client::JsonErrorMarshaller marshaller;
  const auto error = Client::BuildResponseError(response, &marshaller, "ZYLJsonClient", false);
  EXPECT_EQ(error.GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
  EXPECT_EQ(error.GetMessage(), "No response body (HTTP status 404).");
}

// A body found short of its announced length after the status came is a failed answer: it names
// the endpoint with the status, as the answers whose bodies were read do.
TEST(ZYLJsonClient, AnAnswerCutAfterItsStatusKeepsTheEndpoint) {
  ScopedFakeHttp http;
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(
      Http::URI("https://quarlo.example:8443/"), Http::HttpMethod::HTTP_POST);
  Http::Standard::StandardHttpResponse response(request);
  response.SetResponseCode(Http::HttpResponseCode::OK);
  // A status together with a client error is what marks the answer as cut; the 200 alone would
  // look like a success.
  response.SetClientErrorType(CoreErrors::NETWORK_CONNECTION);
  response.SetClientErrorMessage("Response body length doesn't match the content-length header.");
  Client::JsonErrorMarshaller marshaller;
  const auto cut = Client::BuildResponseError(response, &marshaller, "ZYLJsonClient", false);
  EXPECT_EQ(cut.GetResponseCode(), Http::HttpResponseCode::OK);
  EXPECT_EQ(cut.GetEndpoint(), "https://quarlo.example:8443");
  // A transfer that failed before any status names the endpoint in its own text only.
  Http::Standard::StandardHttpResponse unanswered(request);
  // No response code is set on this one, which is the only difference in kind from the cut answer
  // above.
  unanswered.SetClientErrorType(CoreErrors::NETWORK_CONNECTION);
  unanswered.SetClientErrorMessage("curlCode: 7, Couldn't connect to server");
  EXPECT_EQ(
      Client::BuildResponseError(unanswered, &marshaller, "ZYLJsonClient", false).GetEndpoint(),
      "");
}

// The same broken document is sent twice. The overload that takes a request reports a parse error,
// while the one that takes only an endpoint and a name succeeds and leaves the check to its
// caller.
TEST(ZYLXMLClient, MalformedXmlFailsOnlyTheRequestForm) {
  XmlClientRig rig;
  // The "open" element is never closed, so the document is not well formed although the status is
  // 200.
  rig.http.client->Script({Status(200, "<Result><open></Result>"),
                           Status(200, "<Result><open></Result>"),
                           Status(200, "<Result>ok</Result>"), Status(204)});
  TestRequest request;
  auto outcome = rig.client.MakeRequest(request, EndpointAt("https://store.zylapis.com/"));
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Xml Parse Error");
  EXPECT_FALSE(outcome.GetError().GetMessage().empty());

  outcome = rig.client.MakeRequest(EndpointAt("https://store.zylapis.com/"), "ListBuckets");
  ASSERT_TRUE(outcome.IsSuccess());
  // After this form of the call, IsSuccess() says nothing about the XML; WasParseSuccessful() must
  // be asked before the payload is used.
  EXPECT_FALSE(outcome.GetResult().GetPayload().WasParseSuccessful());

  outcome = rig.client.MakeRequest(request, EndpointAt("https://store.zylapis.com/"));
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().GetRootElement().GetText(), "ok");

  outcome = rig.client.MakeRequest(request, EndpointAt("https://store.zylapis.com/"));
  ASSERT_TRUE(outcome.IsSuccess());
  // As in the JSON client, a 204 is reported with code 200.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
}

TEST(ZYLXMLClient, ErrorBodyIsMarshalled) {
  XmlClientRig rig;
  rig.http.client->Script(
      {Status(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>")});
  const auto outcome =
      rig.client.MakeRequest(TestRequest(), EndpointAt("https://store.zylapis.com/"));
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::ACCESS_DENIED);
  // The message is what shows that the body was read: a 403 without a body also gives
  // ACCESS_DENIED in the JSON client, but with the "No response body" text.
  EXPECT_EQ(outcome.GetError().GetMessage(), "no");
}

// The payload is the response's own stream and is not parsed, so text that is not JSON goes
// through a JSON client unchanged. Errors are still recognised by their status.
TEST(ZYLClient, UnparsedResponseHandsTheStreamOverAtItsStart) {
  JsonClientRig rig;
  rig.http.client->Script({Status(200, "raw bytes", {{"content-type", "text/csv"}}), Status(404)});
  auto outcome = rig.client->MakeRequestWithUnparsedResponse(
      TestRequest(), EndpointAt("https://quarlo.zylapis.com/"), Http::HttpMethod::HTTP_GET,
      "SignatureV4");
  ASSERT_TRUE(outcome.IsSuccess());
  std::ostringstream read;
  // Copying the buffer starts at the current read position, so getting the full text proves that
  // nothing was consumed before the hand-over.
  read << outcome.GetResult().GetPayload().GetUnderlyingStream().rdbuf();
  EXPECT_EQ(read.str(), "raw bytes");
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("content-type"), "text/csv");

  outcome = rig.client->MakeRequestWithUnparsedResponse(TestRequest(),
                                                        EndpointAt("https://quarlo.zylapis.com/"),
                                                        Http::HttpMethod::HTTP_GET, "SignatureV4");
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
  // The outcome variable is reused, so this also shows that nothing of the earlier success is left
  // in the result.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::REQUEST_NOT_MADE);
}

}  // namespace
