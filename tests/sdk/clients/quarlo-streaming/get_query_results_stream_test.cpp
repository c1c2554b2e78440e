// GetQueryResultsStream: its query string and headers, its result read from the response headers
// with the body left unread, and both on the wire against the loopback test server.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_request.h"
#include "sdk/clients/quarlo-streaming/model/get_query_results_stream_result.h"
#include "sdk/clients/quarlo-streaming/quarlo_streaming_errors.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "streaming_test_support.h"
#include "support/http_test_server.h"

namespace {

using quarlo::testing::HttpTestServer;
using Zyl::QuarloStreaming::Model::GetQueryResultsStreamRequest;
using Zyl::QuarloStreaming::Model::GetQueryResultsStreamResult;
using Zyl::Utils::Stream::ResponseStream;
using UnparsedResult = GetQueryResultsStreamResult::UnparsedResult;

// The URI merely collects the parameters and nothing is sent to it. The result starts with "?" or
// is empty when no member was set.
std::string QueryStringOf(const GetQueryResultsStreamRequest& request) {
  Zyl::Http::URI uri("http://127.0.0.1:1/");
  request.AddQueryStringParameters(uri);
  return uri.GetQueryString();
}

TEST(GetQueryResultsStreamRequest, QueryStringHoldsTheSetMembersInOrderUrlEncoded) {
  struct Case {
    const char* what;
    std::function<void(GetQueryResultsStreamRequest&)> set;
    const char* expected;
  };
  // What counts is whether a member was set, not its value: an empty id and a page size of 0 both
  // appear. Values are percent-encoded byte by byte, so a blank becomes %20 and "ä", two bytes in
  // UTF-8, becomes %C3%A4.
  const std::vector<Case> cases = {
      {"nothing set", [](GetQueryResultsStreamRequest&) {}, ""},
      {"the id alone", [](GetQueryResultsStreamRequest& r) { r.SetQueryExecutionId("q 1/ä"); },
       "?QueryExecutionId=q%201%2F%C3%A4"},
      {"an id set to the empty text",
       [](GetQueryResultsStreamRequest& r) { r.SetQueryExecutionId(""); }, "?QueryExecutionId="},
      {"all five, set in another order",
       [](GetQueryResultsStreamRequest& r) {
         // The setters run in the reverse of the expected order, so the output order must come
         // from the request itself.
         r.SetVersion("v2");
         r.SetWorkGroup("work group");
         r.SetMaxResults(1000);
         r.SetNextToken("AQ+t/k=");
         r.SetQueryExecutionId("id-7");
       },
       "?QueryExecutionId=id-7&NextToken=AQ%2Bt%2Fk%3D&MaxResults=1000&WorkGroup=work%20group&"
       "Version=v2"},
      {"a negative page size", [](GetQueryResultsStreamRequest& r) { r.SetMaxResults(-1); },
       "?MaxResults=-1"},
      {"a zero page size is still sent once set",
       [](GetQueryResultsStreamRequest& r) { r.SetMaxResults(0); }, "?MaxResults=0"},
  };
  for (const Case& c : cases) {
    // A new request for each row keeps members set by an earlier row out of the next query string.
    GetQueryResultsStreamRequest request;
    c.set(request);
    EXPECT_EQ(QueryStringOf(request), c.expected) << c.what;
  }
}

TEST(GetQueryResultsStreamRequest, CarriesItsTwoHeadersAndNoBody) {
  const GetQueryResultsStreamRequest request;
  const Zyl::Http::HeaderValueCollection expected = {{"content-type", "application/json"},
                                                     {"x-qor-api-version", "2018-03-20"}};
  // The whole collection is compared, so an additional header would fail the test as well.
  EXPECT_EQ(request.GetHeaders(), expected);
  EXPECT_EQ(request.GetBody(), nullptr);
  EXPECT_STREQ(request.GetServiceRequestName(), "GetQueryResultsStream");
}

// A body stream that says when it is destroyed.
class WatchedStream : public std::stringstream {
 public:
  // The stream keeps just the pointer, so the flag must outlive it. The constructor does not reset
  // the flag; callers start with false.
  WatchedStream(const std::string& text, bool* destroyed)
      : std::stringstream(text), destroyed_(destroyed) {}
  ~WatchedStream() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// Builds the unparsed answer from which a result is made, without any network. The factory
// captures body and flag by reference, so it may run only while this call lasts.
UnparsedResult Answer(const std::string& body, Zyl::Http::HeaderValueCollection headers,
                      bool* destroyed = nullptr) {
  // Static because the stream outlives this call and writes to the flag when it is destroyed.
  static bool ignored;
  bool* flag = destroyed ? destroyed : &ignored;
  ResponseStream stream([&] { return Zyl::New<WatchedStream>("test", body, flag); });
  return UnparsedResult(std::move(stream), std::move(headers));
}

// Reads from the current position to the end and so uses the stream up; a second call would return
// the empty text.
std::string Rest(std::istream& stream) {
  std::ostringstream rest;
  rest << stream.rdbuf();
  return rest.str();
}

TEST(GetQueryResultsStreamResult, UpdateCountAndRequestIdComeFromTheHeaders) {
  struct Case {
    Zyl::Http::HeaderValueCollection headers;
    int64_t updateCount;
    std::string requestId;
  };
  // The count is read from the leading number: "-7 rows" gives -7, while "many" has none and gives
  // 0. The last row needs all 64 bits.
  const std::vector<Case> cases = {
      {{{"x-qorx-quarlo-update-count", "42"}, {"x-qorx-requestid", "req-9"}}, 42, "req-9"},
      {{}, 0, ""},
      {{{"x-qorx-quarlo-update-count", "many"}}, 0, ""},
      {{{"x-qorx-quarlo-update-count", "-7 rows"}}, -7, ""},
      {{{"x-qorx-quarlo-update-count", "9223372036854775807"}}, INT64_MAX, ""},
  };
  for (const Case& c : cases) {
    const GetQueryResultsStreamResult result(Answer("", c.headers));
    EXPECT_EQ(result.GetUpdateCount(), c.updateCount) << testing::PrintToString(c.headers);
    EXPECT_EQ(result.GetRequestId(), c.requestId);
  }

  // An answer without the headers keeps what the result held.
  GetQueryResultsStreamResult kept;
  kept.SetUpdateCount(5);
  kept.SetRequestId("earlier");
  // Assigning an answer writes just the fields whose headers are present, so a result used again
  // can still show values from an earlier answer.
  kept = Answer("", {});
  EXPECT_EQ(kept.GetUpdateCount(), 5);
  EXPECT_EQ(kept.GetRequestId(), "earlier");
}

TEST(GetQueryResultsStreamResult, BodyMovesInUnreadAndAResultMovedOverReleasesTheEarlierOne) {
  bool firstDestroyed = false;
  bool secondDestroyed = false;
  GetQueryResultsStreamResult current(Answer("{\"meta\":1}\n{\"row\":1}\n", {}, &firstDestroyed));
  // The full text is still there, which shows that building the result took nothing from the body.
  EXPECT_EQ(Rest(current.GetPayload()), "{\"meta\":1}\n{\"row\":1}\n");

  GetQueryResultsStreamResult next(
      Answer("{\"row\":2}\n", {{"x-qorx-quarlo-update-count", "3"}, {"x-qorx-requestid", "r2"}},
             &secondDestroyed));
  // The assignment must destroy the stream held so far and take over the new one alive, together
  // with its header values.
  current = std::move(next);
  EXPECT_TRUE(firstDestroyed);
  EXPECT_FALSE(secondDestroyed);
  EXPECT_EQ(current.GetUpdateCount(), 3);
  EXPECT_EQ(current.GetRequestId(), "r2");

  // The alias names the same object, so the next line moves the result onto itself. That must
  // neither release the stream nor clear the fields, and the body must still be readable in full
  // afterwards.
  GetQueryResultsStreamResult& alias = current;
  current = std::move(alias);
  EXPECT_FALSE(secondDestroyed);
  EXPECT_EQ(current.GetRequestId(), "r2");
  EXPECT_EQ(Rest(current.GetPayload()), "{\"row\":2}\n");
}

class GetQueryResultsStreamOnTheWire : public quarlo::testing::StreamingSdkTest {
 protected:
  quarlo::testing::QuarloStreamingClient& Client() {
    return MakeClient(LoopbackConfiguration(server.Url("")));
  }
  // gtest builds a new fixture for each test, so every test has its own server and its request
  // count starts at zero.
  HttpTestServer server;
};

TEST_F(GetQueryResultsStreamOnTheWire, SignedGetWithTheQueryStringAndTheBodyHandedBackUnread) {
  const std::string body =
      "{\"metadata\":[]}\n{\"data\":[{\"varCharValue\":\"1\"}]}\n\n{\"data\":[{}]}\n";
  // The count header is sent in mixed case, while the result is built from lower-case names in the
  // tests above; the 42 checked below shows that case does not matter on the wire.
  server.Enqueue({200,
                  {{"Content-Type", "application/json"},
                   {"X-Qorx-Quarlo-Update-Count", "42"},
                   {"x-qorx-requestid", "req-1"}},
                  body});
  GetQueryResultsStreamRequest request = RequestFor("a1b2-c3d4");
  request.SetNextToken("AQ+token/with=chars ä");
  request.SetMaxResults(1000);
  auto outcome = Client().GetQueryResultsStream(request);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();

  const auto log = server.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The signer puts the parameters in their canonical order before the request goes out.
  EXPECT_EQ(
      log[0].target,
      "/?MaxResults=1000&NextToken=AQ%2Btoken%2Fwith%3Dchars%20%C3%A4&QueryExecutionId=a1b2-c3d4");
  EXPECT_EQ(log[0].Header("content-type"), "application/json");
  EXPECT_EQ(log[0].Header("x-qor-api-version"), "2018-03-20");
  EXPECT_FALSE(log[0].HasHeader("x-qor-target"));
  EXPECT_EQ(log[0].body, "");
  // rfind with position 0 can match only at the start, so a result of 0 means that the header
  // begins with this text.
  EXPECT_EQ(log[0].Header("authorization").rfind("ZYL4-HMAC-SHA256 Credential=AKIDSTREAMING/", 0),
            0u);
  // The scope names the region and "quarlo" as the signing service, not a name of the streaming
  // service's own. Searching for it leaves open what stands between the key id and the region.
  EXPECT_NE(log[0].Header("authorization").find("/us-east-1/quarlo/zyl4_request"),
            std::string::npos);

  const auto& result = outcome.GetResult();
  EXPECT_EQ(result.GetUpdateCount(), 42);
  EXPECT_EQ(result.GetRequestId(), "req-1");
  std::vector<std::string> lines;
  // The body is read here for the first time, line by line. The blank line in the middle comes out
  // as an empty string, and the final line break adds no further line.
  for (std::string line; std::getline(result.GetPayload(), line);) lines.push_back(line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"{\"metadata\":[]}", "{\"data\":[{\"varCharValue\":\"1\"}]}",
                                      "", "{\"data\":[{}]}"}));
}

// A page is never empty (its first line holds the columns): an empty 200 is no page, but an answer
// that broke off, retried as one and then failed with its status and endpoint.
TEST_F(GetQueryResultsStreamOnTheWire, AnEmptyBodyIsAFailedAnswerRetriedLikeACutOne) {
  // One empty answer for each expected attempt: the first and two retries.
  for (int i = 0; i < 3; ++i) server.Enqueue({200, {}, ""});
  auto outcome = Client().GetQueryResultsStream(RequestFor(""));
  ASSERT_FALSE(outcome.IsSuccess());
  const auto& error = outcome.GetError();
  EXPECT_EQ(error.GetMessage(),
            "The answer is not a GetQueryResultsStream answer: the body is empty.");
  EXPECT_EQ(static_cast<int>(error.GetErrorType()), 99);  // NETWORK_CONNECTION, as a cut answer
  EXPECT_TRUE(error.ShouldRetry());
  // The error keeps the status 200 although the call failed, so the status alone does not tell
  // success from failure.
  EXPECT_EQ(static_cast<int>(error.GetResponseCode()), 200);
  EXPECT_EQ(error.GetEndpoint(), server.Url(""));
  // Asked and retried twice; an id set to the empty text is sent, empty.
  ASSERT_EQ(server.RequestCount(), 3u);
  EXPECT_EQ(server.Requests()[0].target, "/?QueryExecutionId=");
}

TEST_F(GetQueryResultsStreamOnTheWire, AMissingQueryExecutionIdFailsBeforeAnythingIsSent) {
  GetQueryResultsStreamRequest request;
  request.SetMaxResults(10);
  // The client is made before the capture starts, so anything logged while it is built cannot add
  // to the single line expected below.
  auto& client = Client();
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  auto outcome = client.GetQueryResultsStream(request);
  const auto lines = log.Lines();
  // This has to stop the test on failure, because the checks that follow index lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[ERROR] ", 0), 0u);
  EXPECT_NE(lines[0].find(" GetQueryResultsStream ["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("] Required field: QueryExecutionId, is not set"), std::string::npos)
      << lines[0];
  ASSERT_FALSE(outcome.IsSuccess());
  const auto& error = outcome.GetError();
  EXPECT_EQ(static_cast<int>(error.GetErrorType()), 9);
  EXPECT_EQ(error.GetExceptionName(), "MISSING_PARAMETER");
  EXPECT_EQ(error.GetMessage(), "Missing required field [QueryExecutionId]");
  EXPECT_FALSE(error.ShouldRetry());
  // No request was made, so there is no HTTP status and the code is -1.
  EXPECT_EQ(static_cast<int>(error.GetResponseCode()), -1);
  // A failed outcome still holds a default result that can be read, with a count of 0.
  EXPECT_EQ(outcome.GetResult().GetUpdateCount(), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(GetQueryResultsStreamOnTheWire, ThrottlingIsTheStreamingServicesOwnNumberAndRetryable) {
  // A default response answers every attempt alike, so the retries do not depend on how many
  // answers were queued.
  server.SetDefaultResponse({429,
                             {{"Content-Type", "application/json"}},
                             R"({"__type":"TooManyRequestsException","Message":"slow down"})"});
  auto outcome = Client().GetQueryResultsStream(RequestFor("q"));
  ASSERT_FALSE(outcome.IsSuccess());
  // The outcome carries the service's own error type, so it compares directly with the named
  // value; the next line pins the number behind it.
  EXPECT_EQ(outcome.GetError().GetErrorType(),
            Zyl::QuarloStreaming::QuarloStreamingErrors::TOO_MANY_REQUESTS);
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 131);
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
  // The name comes from "__type" and the message from "Message" in the JSON body.
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "TooManyRequestsException");
  EXPECT_EQ(outcome.GetError().GetMessage(), "slow down");
  // The first attempt and the strategy's two retries.
  EXPECT_EQ(server.RequestCount(), 3u);
}

}  // namespace
