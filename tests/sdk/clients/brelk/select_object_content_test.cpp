// SelectObjectContent on the wire: the select document it posts, and the reply's event stream
// decoded into the request's handler while the call runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/brelk_requests.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/utils/event/event_stream_decoder.h"
#include "signature.h"
#include "support/event_stream_frames.h"
#include "support/http_test_server.h"
#include "support/raw_http_test_server.h"

namespace {

using Zyl::Brelk::BrelkClient;
using namespace Zyl::Brelk::Model;
using quarlo::testing::EncodeSelectEventFrame;

// What the handler saw: each event's type and payload, and whether the call had returned then.
struct SelectEventLog {
  // Guards events, errors and eventAfterReturn, which the two callbacks write. The tests read
  // errors and eventAfterReturn without it, once the calls that could change them have returned.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<int> errors;
  // Set by the test right after the call comes back. It is atomic because that store is made
  // without the mutex.
  std::atomic<bool> callReturned{false};
  // Sticky: one event that arrives late sets it, and nothing clears it again.
  bool eventAfterReturn = false;

  // Both callbacks capture this, so the log has to outlive each handler made from it. The tests
  // keep that rule by declaring the log before the request that holds the handler.
  std::shared_ptr<Zyl::Utils::Event::EventStreamHandler> Handler() {
    return std::make_shared<Zyl::Utils::Event::EventStreamCallbackHandler>(
        [this](const Zyl::Utils::Event::EventStreamMessage& event) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (callReturned) eventAfterReturn = true;
          const auto& payload = event.GetEventPayload();
          // An entry is the event type, a colon and the payload: a Records frame holding "first"
          // is logged as "Records:first", and an End frame without payload as "End:".
          events.push_back(event.GetEventHeaders().at(":event-type").GetEventHeaderValueAsString() + ":" +
                           std::string(payload.begin(), payload.end()));
        },
        [this](int code) {
          const std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(code);
        });
  }
  // Returns a copy made under the lock, so a caller can compare it at leisure.
  std::vector<std::string> Events() {
    const std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// Builds the request shared by the tests of this suite and leaves the event handler to the caller.
// The first test spells out the XML for these very settings, so a change here has to be matched
// there.
SelectObjectContentRequest CsvSelect(const std::string& expression) {
  CSVInput csv;
  csv.SetFileHeaderInfo(FileHeaderInfo::USE);
  csv.SetFieldDelimiter(",");
  InputSerialization input;
  input.SetCSV(csv);
  input.SetCompressionType(CompressionType::GZIP);
  JSONOutput json;
  // A newline as a setting shows whether it is escaped in the posted XML, where it must appear as
  // &#xA;.
  json.SetRecordDelimiter("\n");
  OutputSerialization output;
  output.SetJSON(json);
  SelectParameters parameters;
  parameters.SetExpression(expression);
  parameters.SetExpressionType(ExpressionType::SQL);
  parameters.SetInputSerialization(input);
  parameters.SetOutputSerialization(output);
  SelectObjectContentRequest request;
  request.SetBucket("sel-bucket");
  // The doubled slash is deliberate: the request target must keep it rather than fold it into one.
  request.SetKey("dir//rows.csv");
  request.SetSelectParameters(parameters);
  return request;
}

class BrelkSelectObjectContent : public quarlo::testing::BrelkSdkTest {
 protected:
  // No retries: an attempt that breaks must reach the outcome, not be hidden by a second one.
  const BrelkClient& Client(const std::string& url) {
    Zyl::Client::ClientConfiguration base = BaseConfiguration(url);
    base.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(0, 1);
    return MakeClient(DriverConfiguration(base));
  }
};

// Works in three steps: the handler's log is compared with the frames queued, then the recorded
// request with its exact target and body, and last its signature is verified from what the server
// received.
TEST_F(BrelkSelectObjectContent, PostsTheSelectDocumentAndHandsEveryEventToTheHandlerBeforeReturning) {
  quarlo::testing::HttpTestServer server;
  const std::string records(2500, 'r');  // more than one decoder buffer
  // The four frames are joined into one body, so the decoder has to find the borders between
  // events itself.
  server.Enqueue({200, {{"Content-Type", "application/octet-stream"}},
                  EncodeSelectEventFrame("Records", "{\"a\":1}\n") + EncodeSelectEventFrame("Records", records) +
                      EncodeSelectEventFrame("Stats", "<Stats/>") + EncodeSelectEventFrame("End", "")});
  const BrelkClient& client = Client(server.Url(""));
  SelectEventLog log;
  // Holds the five characters that XML escapes (<, ', &, > and "), so the expected body below
  // shows an entity for each.
  SelectObjectContentRequest request = CsvSelect("SELECT * FROM s WHERE a < '1' & b > \"2\"");
  request.SetEventStreamHandler(log.Handler());

  const auto outcome = client.SelectObjectContent(request);
  // Has to follow the call directly: an event handled after this store would set eventAfterReturn.
  log.callReturned = true;
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  // The 2500-byte payload must come back as a single entry, not as one for each buffer filled.
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"Records:{\"a\":1}\n", "Records:" + records, "Stats:<Stats/>",
                                                    "End:"}));
  EXPECT_FALSE(log.eventAfterReturn);
  EXPECT_TRUE(log.errors.empty());

  ASSERT_EQ(server.Requests().size(), 1u);
  const quarlo::testing::RecordedRequest sent = server.Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  // The signer puts the query in canonical form, where a bare name takes itself as its value.
  EXPECT_EQ(sent.target, "/sel-bucket/dir//rows.csv?select=select&select-type=2");
  // Compared as a whole, so element order counts and a setting that CsvSelect never made must not
  // appear, not even as an empty element.
  EXPECT_EQ(sent.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SelectObjectContentRequest>"
            "<Expression>SELECT * FROM s WHERE a &lt; &apos;1&apos; &amp; b &gt; &quot;2&quot;</Expression>"
            "<ExpressionType>SQL</ExpressionType>"
            "<InputSerialization><CSV><FileHeaderInfo>USE</FileHeaderInfo><FieldDelimiter>,</FieldDelimiter></CSV>"
            "<CompressionType>GZIP</CompressionType></InputSerialization>"
            "<OutputSerialization><JSON><RecordDelimiter>&#xA;</RecordDelimiter></JSON></OutputSerialization>"
            "</SelectObjectContentRequest>");
  // Takes the same key pair the client is expected to sign with, so the verdict depends on the
  // recorded method, path, query, headers and body.
  const quarlo_local::SignatureVerifier verifier({"AKIDBRELK", "brelk-secret", ""}, std::chrono::minutes(5));
  quarlo_local::SignatureScope scope;
  scope.region = "us-east-1";
  scope.service = "brelk";
  scope.path_form = quarlo_local::PathForm::kAsSent;
  scope.unsigned_payload_allowed = true;
  quarlo_local::SignedRequest signedRequest;
  signedRequest.method = sent.method;
  // Path and query together are the target checked above, split at the question mark. The doubled
  // slash stays in, since the scope asks for the path as sent.
  signedRequest.raw_path = "/sel-bucket/dir//rows.csv";
  signedRequest.raw_query = "select=select&select-type=2";
  signedRequest.headers = sent.headers;
  signedRequest.body = sent.body;
  const auto verdict = verifier.Verify(signedRequest, scope, std::chrono::system_clock::now());
  EXPECT_TRUE(verdict.ok()) << verdict.message;
}

// One client, one request and one handler serve all three calls, so decoder state left over from a
// failed reply would show up in the next one.
TEST_F(BrelkSelectObjectContent, AReplyCutInsideAnEventFailsAndTheNextCallDecodesAfresh) {
  quarlo::testing::HttpTestServer server;
  const std::string second = EncodeSelectEventFrame("Records", "second");
  const std::string broken = EncodeSelectEventFrame("Records", "bad");
  // The first frame is whole and the second stops after 20 bytes, before its payload is complete.
  server.Enqueue({200, {}, EncodeSelectEventFrame("Records", "first") + second.substr(0, 20)});
  // Only the last byte is changed. It belongs to the message checksum, so the frame has its full
  // length and fails on that check alone.
  server.Enqueue({200, {}, broken.substr(0, broken.size() - 1) + "X"});
  server.Enqueue({200, {}, EncodeSelectEventFrame("Records", "again") + EncodeSelectEventFrame("End", "")});
  const BrelkClient& client = Client(server.Url(""));
  SelectEventLog log;
  SelectObjectContentRequest request = CsvSelect("SELECT 1");
  request.SetEventStreamHandler(log.Handler());

  const auto cut = client.SelectObjectContent(request);
  EXPECT_FALSE(cut.IsSuccess()) << "a reply that ends inside an event is no success";
  // Both sides are cast to int, so the two enumerations need not be the same type.
  EXPECT_EQ(static_cast<int>(cut.GetError().GetErrorType()), static_cast<int>(Zyl::Client::CoreErrors::INTERNAL_FAILURE));
  const auto corrupt = client.SelectObjectContent(request);
  EXPECT_FALSE(corrupt.IsSuccess()) << "a message whose checksum fails is no success";
  // One entry after two failed calls: the cut reply fails the outcome without reporting a code to
  // the handler, while the corrupt one does both.
  EXPECT_EQ(log.errors, std::vector<int>{ZYL_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE});
  const auto again = client.SelectObjectContent(request);
  ASSERT_TRUE(again.IsSuccess()) << again.GetError().GetMessage();
  // "first" was delivered before its reply broke off, and it stays in the log although that call
  // failed. Neither "second" nor "bad" may appear.
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"Records:first", "Records:again", "End:"}));
}

TEST_F(BrelkSelectObjectContent, AnErrorReplyFailsWithTheServiceErrorAndNoEvent) {
  quarlo::testing::HttpTestServer server;
  server.Enqueue({403, {{"Content-Type", "application/xml"}},
                  "<Error><Code>AccessDenied</Code><Message>no select for you</Message></Error>"});
  const BrelkClient& client = Client(server.Url(""));
  SelectEventLog log;
  SelectObjectContentRequest request = CsvSelect("SELECT 1");
  request.SetEventStreamHandler(log.Handler());
  const auto outcome = client.SelectObjectContent(request);
  ASSERT_FALSE(outcome.IsSuccess());
  // The Code element becomes the exception name and the Message element the message.
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "AccessDenied");
  EXPECT_EQ(outcome.GetError().GetMessage(), "no select for you");
  EXPECT_TRUE(log.Events().empty());
  EXPECT_TRUE(log.errors.empty()) << "the error document never reaches the decoder";
}

// The server sends one event and then nothing more: the handler has it while the call still
// waits for the rest, which it never gets.
TEST_F(BrelkSelectObjectContent, AnEventReachesTheHandlerWhileTheExchangeStillRuns) {
  quarlo::testing::RawHttpTestServer server;
  const std::string event = EncodeSelectEventFrame("Records", "early");
  // Content-Length promises 100 bytes more than the event has, so the client holds a complete
  // event and still has to wait.
  server.Enqueue(quarlo::testing::RawAction::StallAfter(
      quarlo::testing::RawResponse(200, {{"Content-Length", std::to_string(event.size() + 100)}}, event)));
  Zyl::Client::ClientConfiguration base = BaseConfiguration(server.Url(""));
  base.retryStrategy = std::make_shared<Zyl::Client::DefaultRetryStrategy>(0, 1);
  // Twice the 30 seconds the test waits for the event, so this limit does not end the exchange
  // first.
  base.requestTimeoutMs = 60000;
  const BrelkClient& client = MakeClient(DriverConfiguration(base));

  // A promise can be fulfilled once only; a second event would make set_value throw. The reply
  // therefore carries a single event.
  std::promise<void> seen;
  std::atomic<bool> returned{false};
  std::atomic<bool> seenWhileRunning{false};
  SelectObjectContentRequest request = CsvSelect("SELECT 1");
  // Cancels the transfer once the event has arrived, so the call ends without waiting for a timeout.
  std::atomic<bool> stop{false};
  request.SetContinueRequestHandler([&stop](const Zyl::Http::HttpRequest*) { return !stop.load(); });
  request.SetEventStreamHandler(std::make_shared<Zyl::Utils::Event::EventStreamCallbackHandler>(
      [&](const Zyl::Utils::Event::EventStreamMessage&) {
        // Stored before the promise is fulfilled, so the test thread finds the flag settled when
        // its wait ends.
        seenWhileRunning = !returned.load();
        seen.set_value();
      }));
  // The async policy is needed: a deferred call would not start until call.get(), and the wait
  // below would run out first.
  auto call = std::async(std::launch::async, [&] {
    auto outcome = client.SelectObjectContent(request);
    returned = true;
    return outcome;
  });
  // On a failure here the test still waits for the call, because a future from std::async blocks
  // in its destructor. The locals captured by reference were declared earlier and so outlive it.
  ASSERT_EQ(seen.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(seenWhileRunning);
  stop = true;
  const auto outcome = call.get();
  EXPECT_FALSE(outcome.IsSuccess()) << "the reply never ended";
}

}  // namespace
