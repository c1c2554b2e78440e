// On the wire: the object-storage client, signed with static keys, against the local test
// service started in this process, which checks the signature itself (scope "brelk", unsigned
// payload, the path as sent) and serves the result files that finished queries left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "brelk_client_test_support.h"
#include "directory_buckets.h"
#include "local_service.h"
#include "platform/clock.h"
#include "sdk/clients/brelk/brelk_errors.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/clients/brelk/model/put_bucket_acl_request.h"
#include "sdk/clients/brelk/model/put_object_request.h"
#include "sdk/clients/brelk/model/put_object_tagging_request.h"
#include "sdk/clients/brelk/model/write_get_object_response_request.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/async_caller_context.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"
#include "sdk/core/utils/string_utils.h"
#include "sdk/core/utils/threading/executor.h"
#include "xml_reader.h"

namespace {

using quarlo_local::LocalService;
using quarlo_local::LocalServiceOptions;
using quarlo_local::QueryState;
using Zyl::Brelk::Model::GetObjectRequest;
using Zyl::Brelk::Model::HeadObjectRequest;

// This pair is given both to the service and to the clients built here. Later tests compare the
// key id found in a logged authorization with it to tell a request signed with the static keys
// from one signed with the keys of a session.
constexpr char kBrelkLocalKeyId[] = "QLOCALBRELK";
constexpr char kBrelkLocalSecret[] = "local-brelk-secret";

// Each test gets a service of its own, so request logs, sessions and fault rules start fresh.
// Tests usually take the same path: ResultKeyBelow() has the service produce an object,
// ObjectBytes() reads the expected bytes, a client from Client(), MakeClient() or OwnedClient()
// makes the calls, and service->Requests() shows what arrived.
class BrelkAgainstTheLocalService : public quarlo::testing::BrelkSdkTest {
 protected:
  void SetUp() override {
    BrelkSdkTest::SetUp();
    LocalServiceOptions options;
    options.credentials = {kBrelkLocalKeyId, kBrelkLocalSecret, ""};
    options.region = "us-east-1";
    // Built in SetUp rather than in a constructor, since the clients made later take their
    // endpoint from the BaseUrl() of this running service.
    service = std::make_unique<LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    // The base class is torn down before the service stops, the reverse of SetUp, so whatever the
    // base still does with its clients meets a running service.
    BrelkSdkTest::TearDown();
    service->Stop();
  }

  // Runs a query whose result file goes below `folder` of `bucket`; returns the file's key.
  std::string ResultKeyBelow(const std::string& folder, const std::string& bucket = "results-bucket") {
    // The query goes straight to the service object instead of over HTTP, so it leaves nothing in
    // the request log. AnEndedClientOrARefusingExecutorGivesNotInitializedOnce depends on that: it
    // calls this helper and still expects an empty log.
    quarlo_local::StartRequest start;
    start.query = "SELECT n, name FROM numbers WHERE n <= 20 ORDER BY n";
    start.output_folder = "brelk://" + bucket + "/" + folder;
    const auto started = service->Executions().Start(start);
    EXPECT_TRUE(started.error.empty()) << started.error;
    // The steady clock keeps the 30-second limit independent of changes to the system time. The
    // loop looks again every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto info = service->Executions().Get(started.id);
      // Any state but queued and running ends the wait. A query that ended badly records a test
      // failure with its reason, and the key is still returned.
      if (info && info->state != QueryState::kQueued && info->state != QueryState::kRunning) {
        EXPECT_EQ(info->state, QueryState::kSucceeded) << info->state_change_reason;
        return info->output_location.substr(("brelk://" + bucket + "/").size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with an empty key.
    ADD_FAILURE() << "the query did not finish";
    return {};
  }

  std::string ObjectBytes(const std::string& key, const std::string& bucket = "results-bucket") {
    // Reads the result file from the service's own storage and not through the client, which gives
    // the tests an expected value the client had no part in. Binary mode keeps line ends as they
    // are.
    const auto path = service->Executions().ResultObject(bucket + "/" + key);
    EXPECT_TRUE(path.has_value());
    std::ifstream file(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The key id stays the same whatever secret is passed. A wrong secret therefore leads to a
  // signature mismatch and not to an unknown key. The caller gets a reference and does not own the
  // client; OwnedClient() is for tests that must destroy theirs.
  Zyl::Brelk::BrelkClient& Client(const std::string& secret = kBrelkLocalSecret) {
    return MakeClient(DriverConfiguration(BaseConfiguration(service->BaseUrl())), StaticKeys(kBrelkLocalKeyId, secret));
  }

  // A client of the test's own, which it may end and destroy; the configuration's executor share
  // goes with the configuration.
  std::unique_ptr<Zyl::Brelk::BrelkClient> OwnedClient() {
    return std::make_unique<Zyl::Brelk::BrelkClient>(
        StaticKeys(kBrelkLocalKeyId, kBrelkLocalSecret), std::make_shared<Zyl::Brelk::Endpoint::BrelkEndpointProvider>(),
        DriverConfiguration(BaseConfiguration(service->BaseUrl())));
  }

  // Works for any request type that has SetBucket and SetKey. The values go in unchanged, which
  // the tests on odd keys and on prefixes in the bucket name rely on.
  template <typename RequestT>
  static RequestT ObjectRequest(const std::string& bucket, const std::string& key) {
    RequestT request;
    request.SetBucket(bucket);
    request.SetKey(key);
    return request;
  }

  std::unique_ptr<LocalService> service;
};

TEST_F(BrelkAgainstTheLocalService, HeadGivesTheLengthAndARangedGetFillsExactlyThoseBytes) {
  const std::string key = ResultKeyBelow("prefix/");
  const std::string bytes = ObjectBytes(key);
  // The range below ends at byte 14, so the file has to reach past it for the answer to hold all
  // ten bytes.
  ASSERT_GT(bytes.size(), 20u);
  auto& client = Client();

  const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key));
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetExceptionName() << ": " << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(bytes.size()));

  // Bytes 5-14 into the caller's buffer; the guard bytes around them stay as they were.
  std::vector<unsigned char> block(12, '#');
  // The stream buffer covers block[1] to block[10]. That leaves block[0] and block[11] outside it,
  // where a write past either end would show. Both ends of the range count: 14 - 5 + 1 = 10 bytes.
  Zyl::Utils::Stream::PreallocatedStreamBuf storage(block.data() + 1, 10);
  auto request = ObjectRequest<GetObjectRequest>("results-bucket", key);
  request.SetRange("bytes=5-14");
  // The factory captures storage by reference, and an iostream does not own the buffer it is built
  // on. Both storage and block therefore have to outlive the call and its result.
  request.SetResponseStreamFactory([&storage]() -> std::iostream* {
    return Zyl::New<std::iostream>("BrelkWireTest", &storage);
  });
  const auto got = client.GetObject(request);
  ASSERT_TRUE(got.IsSuccess()) << got.GetError().GetMessage();
  EXPECT_EQ(got.GetResult().GetContentLength(), 10);
  // Compares all twelve bytes at once: guard, ten bytes of the file from offset 5, guard.
  EXPECT_EQ(std::string(block.begin(), block.end()), "#" + bytes.substr(5, 10) + "#");
}

TEST_F(BrelkAgainstTheLocalService, KeysTravelAsWrittenAndAPrefixedBucketIsAPath) {
  auto& client = Client();
  // Empty pieces, "." and ".." are names of the key, not path steps.
  for (const std::string folder : {"a//b/../c/./", "/lead/", "plain/"}) {
    SCOPED_TRACE(folder);
    const std::string key = ResultKeyBelow(folder);
    // Had the client tidied the first folder as a path, a//b/../c/./ would have become a/c/, which
    // is another key, and this HEAD would not find the object.
    const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key));
    ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetExceptionName() << ": " << head.GetError().GetMessage();
    EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(ObjectBytes(key).size()));
  }
  // brelk://results-bucket/deep/er/<file>: the key prefix travels in the bucket.
  const std::string key = ResultKeyBelow("deep/er/");
  // Cuts the 8 characters of deep/er/ off the key. Joined by a slash, the bucket
  // results-bucket/deep/er and this file name give the same path as results-bucket and the full
  // key.
  const std::string file = key.substr(std::string("deep/er/").size());
  const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket/deep/er", file));
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(ObjectBytes(key).size()));
}

TEST_F(BrelkAgainstTheLocalService, ServiceErrorsGiveTheirTypesAndNeverReachTheCallersBuffer) {
  const std::string key = ResultKeyBelow("errors/");
  // Filled with a known byte, so that even a partly written error document would show in the
  // comparison below.
  std::vector<unsigned char> block(64, '#');
  Zyl::Utils::Stream::PreallocatedStreamBuf storage(block.data(), block.size());
  // Adding a suffix to a real key gives a name that does not exist in a bucket that does, so the
  // answer is a missing key and not a missing bucket.
  auto missing = ObjectRequest<GetObjectRequest>("results-bucket", key + ".gone");
  missing.SetResponseStreamFactory([&storage]() -> std::iostream* {
    return Zyl::New<std::iostream>("BrelkWireTest", &storage);
  });
  auto& client = Client();
  const auto got = client.GetObject(missing);
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(static_cast<int>(got.GetError().GetErrorType()), static_cast<int>(Zyl::Brelk::BrelkErrors::NO_SUCH_KEY));
  EXPECT_EQ(got.GetError().GetMessage(), "The specified key does not exist.");
  // All 64 bytes still hold the filler, so the error text was read elsewhere and not through the
  // stream that the factory makes for a successful body.
  EXPECT_EQ(std::string(block.begin(), block.end()), std::string(64, '#'));

  const auto headMissing = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key + ".gone"));
  ASSERT_FALSE(headMissing.IsSuccess());
  EXPECT_EQ(headMissing.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::NOT_FOUND);
  // An HTTP answer to HEAD has no body, so no error document can name the missing key. The result
  // is the general core type for 404, where the GET above gave NO_SUCH_KEY. Both sides are cast to
  // int because the client's error type and the core type are different enums.
  EXPECT_EQ(static_cast<int>(headMissing.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::RESOURCE_NOT_FOUND));

  // No keys: the request goes unsigned and the service refuses it.
  auto& anonymous = MakeClient(DriverConfiguration(BaseConfiguration(service->BaseUrl())),
                               std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>());
  const auto denied = anonymous.GetObject(ObjectRequest<GetObjectRequest>("results-bucket", key));
  ASSERT_FALSE(denied.IsSuccess());
  EXPECT_EQ(static_cast<int>(denied.GetError().GetErrorType()), static_cast<int>(Zyl::Client::CoreErrors::ACCESS_DENIED));

  // A wrong secret: the service's own check refuses the signature.
  auto& wrong = Client("not-the-secret");
  // The object exists and the key id is the right one, so the secret alone decides this refusal.
  const auto refused = wrong.GetObject(ObjectRequest<GetObjectRequest>("results-bucket", key));
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetExceptionName(), "SignatureDoesNotMatch");
  EXPECT_EQ(refused.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::FORBIDDEN);
}

TEST_F(BrelkAgainstTheLocalService, AFieldHoldingALineBreakFailsBeforeAnythingIsSent) {
  auto& client = Client();
  auto request = ObjectRequest<GetObjectRequest>("results-bucket", "any.csv");
  // Written as it stands into a header, this value would end the range field at the line break and
  // start a second header. The client has to reject it while building the request.
  request.SetRange("bytes=0-1\r\nx-injected: 1");
  const auto got = client.GetObject(request);
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(got.GetError().GetExceptionName(), "INVALID_PARAMETER_VALUE");
  // The message names the field at fault, and the empty log below shows that the error came from
  // the client and not from an answer of the service.
  EXPECT_NE(got.GetError().GetMessage().find("[Range]"), std::string::npos);
  EXPECT_TRUE(service->Requests().Entries().empty());
}

// The header's values as the service's parser read them, whatever their spelling.
std::vector<std::string> BrelkLoggedHeader(const quarlo_local::LoggedRequest& entry,
                                           const std::string& name) {
  // Gives one element for each occurrence of the header and an empty vector when it is absent.
  // Comparing the result with a one-element vector thus also catches a header sent twice.
  std::vector<std::string> values;
  for (const auto& [key, value] : entry.headers) {
    // Lower case is applied to the logged name alone, so callers have to pass name in lower case
    // already.
    if (Zyl::Utils::StringUtils::ToLower(key) == name) values.push_back(value);
  }
  return values;
}

// A host prefix made of an empty member is refused as an invalid label is, before anything is
// sent; a valid one reaches the service in the Host header.
TEST_F(BrelkAgainstTheLocalService, AnEmptyRequestRouteIsRefusedAsAnInvalidHostLabel) {
  const std::string port = service->BaseUrl().substr(service->BaseUrl().rfind(':') + 1);
  // A label can be put before a host name such as localhost but not before an IP address, so this
  // client does not use BaseUrl() as it stands.
  auto& client = MakeClient(DriverConfiguration(BaseConfiguration("http://localhost:" + port)),
                            StaticKeys(kBrelkLocalKeyId, kBrelkLocalSecret));
  // The empty route would give .localhost, whose first label has no characters, and bad_route
  // holds an underscore, which a host label may not contain. Both have to end in the same error
  // type, with the resulting host in the message.
  for (const std::string route : {"", "bad_route"}) {
    SCOPED_TRACE("route \"" + route + "\"");
    Zyl::Brelk::Model::WriteGetObjectResponseRequest request;
    request.SetRequestRoute(route);
    request.SetRequestToken("token-1");
    const auto refused = client.WriteGetObjectResponse(request);
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()),
              static_cast<int>(Zyl::Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE));
    EXPECT_EQ(
        refused.GetError().GetMessage(),
        "Failed to add host prefix, resulting uri is an invalid hostname: " + route + ".localhost");
  }
  // Neither refused call may have left a trace; the log has to be empty before the valid route is
  // tried.
  EXPECT_TRUE(service->Requests().Entries().empty());

  Zyl::Brelk::Model::WriteGetObjectResponseRequest routed;
  routed.SetRequestRoute("route-1");
  routed.SetRequestToken("token-1");
  // The outcome is dropped on purpose, since it can only be an error. What counts is the host and
  // path that the service logged.
  client.WriteGetObjectResponse(routed);  // the service serves no such operation
  const auto entries = service->Requests().Entries();
  ASSERT_FALSE(entries.empty());
  // The route comes before the host with a dot, and the port stays at the end. The last entry is
  // read, so the check does not depend on how often the request was sent.
  EXPECT_EQ(BrelkLoggedHeader(entries.back(), "host"),
            std::vector<std::string>{"route-1.localhost:" + port});
  EXPECT_EQ(entries.back().path, "/WriteGetObjectResponse");
}

// An upload without a type sends no content-type header at all; one with a type sends it once.
// The service's own signature check accepts both (it refuses the upload itself: it stores none).
TEST_F(BrelkAgainstTheLocalService, AnUploadCarriesAContentTypeHeaderOnlyWhenItHasAType) {
  auto& client = Client();
  for (const std::string type : {"", "text/csv"}) {
    SCOPED_TRACE("type \"" + type + "\"");
    // Without this the second pass could read an entry that the first one left.
    service->Requests().Clear();
    auto request =
        ObjectRequest<Zyl::Brelk::Model::PutObjectRequest>("results-bucket", "up/load.csv");
    // In the untyped case the setter is not called at all, which differs from setting an empty
    // type.
    if (!type.empty()) request.SetContentType(type);
    request.SetBody(std::make_shared<std::stringstream>("a,b\n1,2\n"));
    const auto put = client.PutObject(request);
    ASSERT_FALSE(put.IsSuccess());
    // This name, rather than a signature error, shows that the request passed the signature check
    // and was refused for its method.
    EXPECT_EQ(put.GetError().GetExceptionName(), "MethodNotAllowed") << put.GetError().GetMessage();
    const auto entries = service->Requests().Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().method, "PUT");
    EXPECT_EQ(entries.back().body, "a,b\n1,2\n");
    // An empty content-type header would give a vector holding one empty string, which does not
    // equal the empty vector expected here. Sending a blank value therefore fails as well.
    EXPECT_EQ(BrelkLoggedHeader(entries.back(), "content-type"),
              type.empty() ? std::vector<std::string>{} : std::vector<std::string>{type});
  }
}

// Tabs and line ends reach the service's parser as they were set, in texts and in attributes; a
// character XML 1.0 cannot carry fails the call before anything is sent, naming its element.
TEST_F(BrelkAgainstTheLocalService, DocumentTextsArriveAsSetAndUncarriableCharactersNeverLeave) {
  using namespace Zyl::Brelk::Model;
  auto& client = Client();
  // An XML parser turns a literal CR or CRLF in text into LF, and literal tabs and line ends in an
  // attribute into spaces. These characters survive parsing if they are written as character
  // references, so equality after parsing proves the escaping.
  const std::string text = "tab\tcr\rlf\ncrlf\r\nend";
  Tag tag;
  tag.SetKey(text);
  tag.SetValue("v");
  Tagging tagging;
  tagging.AddTagSet(tag);
  auto tagged = ObjectRequest<PutObjectTaggingRequest>("results-bucket", "tagged.csv");
  tagged.SetTagging(tagging);
  Grantee grantee;
  grantee.SetID("id-7");
  // The mapper is given a name with a tab and a line end in it and has to hand it back unchanged,
  // because the grantee's type is written as the xsi:type attribute read back below.
  grantee.SetType(GranteeTypeMapper::GetGranteeTypeForName("Odd\tType\r\n"));
  Grant grant;
  grant.SetGrantee(grantee);
  grant.SetPermission(Permission::READ);
  AccessControlPolicy policy;
  policy.AddGrants(grant);
  PutBucketAclRequest acl;
  acl.SetBucket("results-bucket");
  acl.SetAccessControlPolicy(policy);

  // Parses the last logged body and returns the first item with the given path; element names are
  // joined by slashes and an attribute follows an @. Since the last entry is what it reads, it has
  // to run right after the request in question. The bracketed markers make a failed comparison say
  // which stage had nothing to give.
  const auto readBack = [&](const std::string& path) -> std::string {
    const auto entries = service->Requests().Entries();
    if (entries.empty()) return "<nothing sent>";
    const auto items = quarlo_local::ReadXmlItems(entries.back().body);
    if (!items) return "<not well-formed>";
    for (const auto& item : *items) {
      if (item.path == path) return item.value;
    }
    return "<no " + path + ">";
  };
  const auto tagResult = client.PutObjectTagging(tagged);
  // Success is not required. The test asks that the service did not find the document malformed
  // and that the text came through.
  EXPECT_NE(tagResult.GetError().GetExceptionName(), "MalformedXML");
  EXPECT_EQ(readBack("Tagging/TagSet/Tag/Key"), text);
  const auto aclResult = client.PutBucketAcl(acl);
  EXPECT_NE(aclResult.GetError().GetExceptionName(), "MalformedXML");
  EXPECT_EQ(readBack("AccessControlPolicy/AccessControlList/Grant/Grantee@xsi:type"),
            "Odd\tType\r\n");

  // The two calls above left entries, and the check at the end expects that the refused ones add
  // none.
  service->Requests().Clear();
  // A control character, a NUL and the UTF-8 form of U+FFFF, all outside the characters XML 1.0
  // allows. The NUL is appended as a char because a string literal converted to std::string would
  // stop before it.
  for (const std::string& uncarriable :
       {std::string("bell\x07"), std::string("nul") + '\0', std::string("\xef\xbf\xbf")}) {
    tag.SetKey(uncarriable);
    // Replaces the whole list where AddTagSet would append, so each pass tests one bad key and not
    // those of earlier passes too.
    tagging.SetTagSet({tag});
    tagged.SetTagging(tagging);
    const auto refused = client.PutObjectTagging(tagged);
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()),
              static_cast<int>(Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE));
    EXPECT_EQ(refused.GetError().GetExceptionName(), "INVALID_PARAMETER_VALUE");
    EXPECT_EQ(refused.GetError().GetMessage(),
              "Invalid value for field [Key]: it holds a character that XML 1.0 cannot carry");
  }
  // The streamed text is evaluated when the assertion fails, that is, when the log has an entry,
  // so front() is not called on an empty list.
  EXPECT_TRUE(service->Requests().Entries().empty()) << service->Requests().Entries().front().body;
}

// The credential scope and signed headers of a logged request, read from its authorization.
struct BrelkLoggedSignature {
  // The strings stay empty when there is no authorization header or its credential does not have
  // five parts. A test that expects a signed request has to check for that.
  std::string keyId;
  std::string service;
  // Read from the SignedHeaders list, while tokenPresent comes from the headers themselves. A
  // token that is sent but not covered by the signature sets just the latter.
  bool tokenSigned = false;
  bool tokenPresent = false;
  bool securityTokenPresent = false;
};

BrelkLoggedSignature BrelkSignatureOf(const quarlo_local::LoggedRequest& entry) {
  BrelkLoggedSignature form;
  for (const auto& [name, value] : entry.headers) {
    const std::string lower = Zyl::Utils::StringUtils::ToLower(name);
    // The loop passes over every header, so the flags are combined with their earlier value; a
    // plain assignment would let the next header reset them.
    form.tokenPresent = form.tokenPresent || lower == "x-qor-brelksession-token";
    form.securityTokenPresent = form.securityTokenPresent || lower == "x-qor-security-token";
    if (lower != "authorization") continue;
    const auto credential = value.find("Credential=");
    if (credential == std::string::npos) continue;
    // The 11 is the length of "Credential=". From "Credential=AK/day/us-east-1/brelk/end, ..."
    // this takes AK/day/us-east-1/brelk/end, whose parts 0 and 3 are AK and brelk. Without a comma
    // the count becomes huge and substr stops at the end of the value.
    const std::string scope = value.substr(credential + 11, value.find(',', credential) - credential - 11);
    const std::vector<std::string> parts = Zyl::Utils::StringUtils::Split(scope, '/');
    // A scope with more or fewer parts is left unread, since the positions of the service and key
    // id would not be certain.
    if (parts.size() == 5) {
      form.keyId = parts[0];
      form.service = parts[3];
    }
    const auto signedHeaders = value.find("SignedHeaders=");
    if (signedHeaders != std::string::npos) {
      // The 14 is the length of "SignedHeaders=". The list is separated by semicolons, as in
      // host;x-qor-brelksession-token, and its names are compared as written, without a change of
      // case.
      const std::string list = value.substr(signedHeaders + 14, value.find(',', signedHeaders) - signedHeaders - 14);
      for (const std::string& header : Zyl::Utils::StringUtils::Split(list, ';')) {
        form.tokenSigned = form.tokenSigned || header == "x-qor-brelksession-token";
      }
    }
  }
  return form;
}

// The real time moved on by a settable amount: far enough for the session's reuse window, not so
// far that the service refuses the signature's date.
class BrelkShiftedClock : public quarlo::platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now() + shift.load();
  }
  // Steady time and sleeping stay real, so timeouts and waits do not jump when the shift is
  // changed.
  std::chrono::steady_clock::time_point SteadyNow() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  // Atomic so that Now() can run on another thread while a test stores a new shift. The value is
  // added to the real time at each call, so storing 90 and then 150 moves the clock to 150 and not
  // to 240.
  std::atomic<std::chrono::seconds> shift{std::chrono::seconds(0)};
};

// The names of the buckets read through a session in these tests all share the ending
// --use1-az1--x-brelk; results-bucket, which lacks it, is read with the static keys.
constexpr char kBrelkWireDirectoryBucket[] = "mybucket--use1-az1--x-brelk";

TEST_F(BrelkAgainstTheLocalService, ADirectoryBucketIsReadWithItsSessionAfterOneCreateSession) {
  const std::string key = ResultKeyBelow("dir/", kBrelkWireDirectoryBucket);
  const std::string bytes = ObjectBytes(key, kBrelkWireDirectoryBucket);
  auto& client = Client();
  // Cleared so that the log holds just this test's requests in order: the session request at index
  // 0, then the HEAD and the GET.
  service->Requests().Clear();

  const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>(kBrelkWireDirectoryBucket, key));
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetExceptionName() << ": " << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(bytes.size()));
  auto request = ObjectRequest<GetObjectRequest>(kBrelkWireDirectoryBucket, key);
  request.SetRange("bytes=2-9");
  auto got = client.GetObject(request);
  ASSERT_TRUE(got.IsSuccess()) << got.GetError().GetMessage();
  // Positions 2 to 9 are eight bytes. No stream factory is set here, so they come from the body
  // that the result holds.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got.GetResult().GetBody()), {}), bytes.substr(2, 8));

  // Two reads and one session: the HEAD had it created and the GET used it again.
  EXPECT_EQ(service->DirectoryBucketSessions().SessionsCreated(kBrelkWireDirectoryBucket), 1);
  const auto entries = service->Requests().Entries();
  // Fatal, because the lines below index into the entries.
  ASSERT_EQ(entries.size(), 3u);
  // The session is asked for with the static keys; the reads carry its token, signed, and its keys.
  EXPECT_EQ(entries[0].operation, "CreateSession");
  EXPECT_EQ(entries[0].query, "session");
  const BrelkLoggedSignature session = BrelkSignatureOf(entries[0]);
  EXPECT_EQ(session.keyId, kBrelkLocalKeyId);
  EXPECT_EQ(session.service, "brelkexpress");
  EXPECT_FALSE(session.tokenPresent);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].operation);
    const BrelkLoggedSignature read = BrelkSignatureOf(entries[i]);
    // An unsigned read would have an empty key id, which also differs from the static one, so the
    // next line rules that out separately.
    EXPECT_NE(read.keyId, kBrelkLocalKeyId);
    EXPECT_FALSE(read.keyId.empty());
    EXPECT_EQ(read.service, "brelkexpress");
    EXPECT_TRUE(read.tokenSigned);
    // The session token travels in a header of its own and must not also appear in the general
    // security token header.
    EXPECT_FALSE(read.securityTokenPresent);
    EXPECT_EQ(entries[i].status / 100, 2);
  }
}

// Write callback for libcurl. It has to return the full number of bytes it was handed, since any
// other count makes libcurl abort the transfer with a write error.
size_t BrelkPresignedBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A plain GET of the URL as written, nothing added but what libcurl always sends.
std::pair<long, std::string> BrelkFetchUrl(const std::string& url) {
  std::string body;
  // Stays 0 when the transfer itself fails, which matches none of the statuses the tests expect.
  long status = 0;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, BrelkPresignedBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // curl_easy_setopt takes variable arguments and reads a long here, so the suffix matters. The
  // limit keeps a hanging request from blocking the test for more than 30 seconds.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 30000L);
  if (curl_easy_perform(handle) == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return {status, body};
}

// Cuts from the parameter's name through the & after it: u?a=1&b=2&c=3 without b is u?a=1&c=3. If
// the parameter is the last one, the & before it stays, and if it is absent the URL comes back
// unchanged.
std::string BrelkWithoutQueryParameter(const std::string& url, const std::string& name) {
  const size_t at = url.find(name + "=");
  const size_t end = url.find('&', at);
  return url.substr(0, at) + (end == std::string::npos ? "" : url.substr(end + 1));
}

// Presigned URLs checked by the service's own verifier: the session signer's carries the token
// as a query parameter, and each is accepted exactly as signed and only within its lifetime.
TEST_F(BrelkAgainstTheLocalService, PresignedUrlsAreAcceptedAsSignedAndRefusedChangedOrLate) {
  struct Case {
    const char* bucket;
    const char* signer;
    const char* signingName;
  } cases[] = {{"results-bucket", "SignatureV4", "brelk"},
               {kBrelkWireDirectoryBucket, "BrelkExpressSigner", "brelkexpress"}};
  auto& client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    const std::string key = ResultKeyBelow("presigned/", c.bucket);
    const std::string bytes = ObjectBytes(key, c.bucket);
    Zyl::Http::Standard::StandardHttpRequest request(Zyl::Http::URI(service->BaseUrl() + "/" + c.bucket + "/" + key),
                                           Zyl::Http::HttpMethod::HTTP_GET);
    // The request is built by hand and not by an operation of the client, so the bucket name is
    // attached here for the signer in addition to standing in the path.
    auto parameters = std::make_shared<Zyl::Http::ServiceSpecificParameters>();
    parameters->parameterMap.emplace("bucketName", c.bucket);
    request.SetServiceSpecificParameters(parameters);
    // The URL is signed for 600 seconds. The replaced X-Qor-Expires value and the late check below
    // both depend on that number.
    ASSERT_TRUE(client.GetSignerProvider()->GetSigner(c.signer)->PresignRequest(request, "us-east-1", c.signingName, 600));
    const std::string url = request.GetUri().GetURIString();
    const bool express = std::string(c.signer) == "BrelkExpressSigner";
    // Comparing two truth values checks both directions: the token parameter has to be in the
    // session signer's URL and has to be missing from the other.
    EXPECT_EQ(url.find("X-Qor-Brelksession-Token=") != std::string::npos, express) << url;
    EXPECT_EQ(url.find("X-Qor-Security-Token"), std::string::npos) << url;
    // Presigning for the directory bucket has already asked for a session, so the log is emptied
    // to leave the plain GET as the thing examined. The session count read below is not affected
    // by this.
    service->Requests().Clear();

    const auto fetched = BrelkFetchUrl(url);
    EXPECT_EQ(fetched.first, 200) << fetched.second;
    EXPECT_EQ(fetched.second, bytes);
    const auto logged = service->Requests().Entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().operation, "GetObject");
    if (express) {
      // The parameter has to be in the logged query, but with its value replaced, so the log does
      // not give away a usable token.
      EXPECT_NE(logged.back().query.find("X-Qor-Brelksession-Token=<redacted>"), std::string::npos);
      EXPECT_EQ(service->DirectoryBucketSessions().SessionsCreated(c.bucket), 1);
    }

    const size_t question = url.find('?');
    // The inserted x makes the path name an object that does not exist. Getting 403 and not 404
    // shows that the signature is judged before the object is looked for.
    EXPECT_EQ(BrelkFetchUrl(url.substr(0, question) + "x" + url.substr(question)).first, 403) << "another key";
    std::string longer = url;
    // The lifetime is itself part of what was signed, so turning 600 into 6000 breaks the
    // signature instead of extending the URL.
    longer.replace(longer.find("X-Qor-Expires=600"), std::strlen("X-Qor-Expires=600"), "X-Qor-Expires=6000");
    EXPECT_EQ(BrelkFetchUrl(longer).first, 403) << "a longer lifetime than signed";
    if (express) {
      // A missing token is answered with 400, apart from the 403 for a signature that does not
      // match.
      EXPECT_EQ(BrelkFetchUrl(BrelkWithoutQueryParameter(url, "X-Qor-Brelksession-Token")).first, 400)
          << "no session token";
    }

    // Past its lifetime: the same URL, checked at a later time.
    const size_t path = url.find('/', std::strlen("http://"));
    quarlo_local::SignedRequest late;
    late.method = "GET";
    late.raw_path = url.substr(path, question - path);
    late.raw_query = url.substr(question + 1);
    late.headers = {{"Host", url.substr(std::strlen("http://"), path - std::strlen("http://"))}};
    quarlo_local::SignatureScope scope;
    scope.region = "us-east-1";
    // Stays brelk for the directory bucket as well, although that URL was signed for brelkexpress;
    // the directory bucket check takes this scope and still has to accept the URL at the present
    // time.
    scope.service = "brelk";
    scope.path_form = quarlo_local::PathForm::kAsSent;
    scope.unsigned_payload_allowed = true;
    const quarlo_local::SigningCredentials own{kBrelkLocalKeyId, kBrelkLocalSecret, ""};
    const quarlo_local::SignatureVerifier verifier(own, std::chrono::seconds(900));
    // Runs the verifier in-process with a chosen time, so that expiry can be tested without
    // waiting ten minutes. The directory bucket needs the service's session store, because its URL
    // was signed with a session's keys.
    const auto check = [&](std::chrono::system_clock::time_point at) {
      return express ? quarlo_local::VerifyDirectoryBucketRequest(service->DirectoryBucketSessions(), verifier, own,
                                                                 std::chrono::seconds(900), c.bucket, false, late,
                                                                 scope, at)
                     : verifier.Verify(late, scope, at);
    };
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(check(now).ok()) << check(now).message;
    // The time now was taken after signing, so at least 602 seconds have passed, two more than the
    // 600 signed for. That is still under the verifier's 900, so the refusal comes from the URL's
    // own lifetime.
    EXPECT_EQ(check(now + std::chrono::seconds(602)).failure, quarlo_local::SignatureFailure::kStale);
  }
}

TEST_F(BrelkAgainstTheLocalService, ASessionIsReusedUntilAMinuteBeforeItEnds) {
  using ExpirationReply = quarlo_local::DirectoryBuckets::ExpirationReply;
  // Declared before the override that refers to it, so that it is destroyed after the override has
  // ended.
  BrelkShiftedClock clock;
  const quarlo::platform::ScopedClockOverride installed(clock);
  auto& client = Client();
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Warn);
  struct LifetimeCase {
    const char* bucket;
    ExpirationReply reply;  // without a readable time the client gives the session five minutes
    std::chrono::seconds lifetime;
  };
  for (const LifetimeCase& lifetime :
       {LifetimeCase{"given--use1-az1--x-brelk", ExpirationReply::kCarried,
                     std::chrono::seconds(180)},
        LifetimeCase{"default--use1-az1--x-brelk", ExpirationReply::kAbsent,
                     std::chrono::seconds(3600)},
        LifetimeCase{"unreadable--use1-az1--x-brelk", ExpirationReply::kUnreadable,
                     std::chrono::seconds(3600)}}) {
    SCOPED_TRACE(lifetime.bucket);
    const std::string key = ResultKeyBelow("reuse/", lifetime.bucket);
    // Has to come before the first HEAD on the bucket, because that call creates the session whose
    // lifetime is under test.
    service->DirectoryBucketSessions().SetSessionLifetime(lifetime.lifetime, lifetime.reply);
    // The end as the client sees it: 180 seconds when the reply carries a time, otherwise the
    // client's own 300, although the service keeps those sessions for 3600.
    const std::chrono::seconds end =
        lifetime.reply == ExpirationReply::kCarried ? lifetime.lifetime : std::chrono::seconds(300);
    // Sets the clock, makes one signed call and returns the bucket's session count so far. The
    // count is a running total, so 2 means that one replacement was made.
    auto sessionsAfterAHead = [&](std::chrono::seconds shift) {
      clock.shift = shift;
      const auto outcome = client.HeadObject(ObjectRequest<HeadObjectRequest>(lifetime.bucket, key));
      EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
      return service->DirectoryBucketSessions().SessionsCreated(lifetime.bucket);
    };
    // With an end of 180 the calls come at 0, 90 and 150 seconds and the limit for reuse is 120.
    // With 300 they come at 0, 210 and 270 and the limit is 240. Each bucket thus ends with two
    // sessions.
    EXPECT_EQ(sessionsAfterAHead(std::chrono::seconds(0)), 1);
    // Half a minute either side of the last minute: the session's end is set by the service's
    // real clock, so real time passing between the calls must not move a case across the line.
    EXPECT_EQ(sessionsAfterAHead(end - std::chrono::seconds(90)), 1) << "reused while more than a minute is left";
    EXPECT_EQ(sessionsAfterAHead(end - std::chrono::seconds(30)), 2) << "replaced within its last minute";
  }
  // Two unreadable replies, one line.
  EXPECT_EQ(log.CountLines("BrelkExpressIdentityProvider"), 1);
  // The bucket with unreadable times gets two such replies, one for its first session and one for
  // the replacement, yet the warning appears once. Replies without a time at all add no line.
  EXPECT_EQ(log.CountLines("Expiration"), 1);
}

TEST_F(BrelkAgainstTheLocalService, ThreadsOnOneBucketShareOneSessionAndBucketsRunTheirsInParallel) {
  const std::vector<std::string> buckets = {"one--use1-az1--x-brelk", "two--use1-az1--x-brelk", "three--use1-az1--x-brelk"};
  std::vector<std::string> keys;
  // All objects are made before the threads start, so the threads just read keys and buckets.
  for (const std::string& bucket : buckets) keys.push_back(ResultKeyBelow("par/", bucket));
  auto& client = Client();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Thread t works on bucket t % 3, so four threads share each bucket; with three calls each, that
  // is 12 HEADs per bucket and 36 in all.
  for (int t = 0; t < 12; ++t) {
    // The index is captured by value because the loop goes on changing its own variable. The rest
    // is captured by reference and lives until the joins below.
    threads.emplace_back([&, t] {
      const std::size_t b = static_cast<std::size_t>(t) % buckets.size();
      for (int i = 0; i < 3; ++i) {
        // Failures are counted and checked after the joins, which gives one result for all 36
        // calls.
        if (!client.HeadObject(ObjectRequest<HeadObjectRequest>(buckets[b], keys[b])).IsSuccess()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& bucket : buckets) {
    // Four threads can find the bucket without a session at the same moment. A count of one shows
    // that the others used the session being made instead of asking for their own.
    EXPECT_EQ(service->DirectoryBucketSessions().SessionsCreated(bucket), 1) << bucket;
  }
}

TEST_F(BrelkAgainstTheLocalService, AFailingCreateSessionFailsTheCallAndNothingGoesOutUnsigned) {
  const std::string key = ResultKeyBelow("fail/", kBrelkWireDirectoryBucket);
  quarlo_local::FaultRule refused;
  refused.operation = "CreateSession";
  refused.status = 403;
  refused.error_name = "AccessDenied";
  refused.message = "No sessions for you";
  // Makes each CreateSession fail while the object itself stays readable, so that the missing
  // session is the one thing that can stop the GET.
  service->Faults().Add(refused);
  auto& client = Client();
  service->Requests().Clear();

  const auto got = client.GetObject(ObjectRequest<GetObjectRequest>(kBrelkWireDirectoryBucket, key));
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(static_cast<int>(got.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::CLIENT_SIGNING_FAILURE));
  // The error has to carry both the client's account of the failed step and the service's own
  // message; the type alone says no more than that signing failed.
  EXPECT_NE(got.GetError().GetMessage().find("CreateSession failed"), std::string::npos) << got.GetError().GetMessage();
  EXPECT_NE(got.GetError().GetMessage().find("No sessions for you"), std::string::npos) << got.GetError().GetMessage();
  // One session request per signing; the read itself never left.
  const auto entries = service->Requests().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].operation, "CreateSession");
  // The one request that went out was itself signed, with the static keys.
  EXPECT_EQ(BrelkSignatureOf(entries[0]).keyId, kBrelkLocalKeyId);
}


// A context the handler gets back untouched.
class BrelkTestContext : public Zyl::Client::AsyncCallerContext {
 public:
  // The test compares the context's address and not its tag, so the text passed here is of no
  // consequence.
  explicit BrelkTestContext(std::string tag) : AsyncCallerContext(std::move(tag)) {}
};

// An executor that takes nothing, as one that is stopping.
class BrelkRefusingExecutor : public Zyl::Utils::Threading::Executor {
 public:
  void WaitUntilStopped() override {}
  // False tells the caller that the task will not run, and the task is dropped without being
  // called. The client then has to produce the answer itself, or a waiting future would never
  // become ready.
  bool SubmitToThread(std::function<void()>&& /*task*/) override { return false; }
};

std::string BrelkBodyOf(const Zyl::Brelk::Model::GetObjectOutcome& outcome) {
  // Reads the stream to its end and so uses it up, even though the outcome is const; a second call
  // on the same outcome would return an empty string.
  return std::string(std::istreambuf_iterator<char>(outcome.GetResult().GetBody()), {});
}

TEST_F(BrelkAgainstTheLocalService, TheFormsGiveTheSynchronousOutcomeFromTheirOwnCopyOfTheRequest) {
  const std::string key = ResultKeyBelow("forms/");
  auto& client = Client();
  const auto direct = client.GetObject(ObjectRequest<GetObjectRequest>("results-bucket", key));
  ASSERT_TRUE(direct.IsSuccess()) << direct.GetError().GetMessage();

  auto request = ObjectRequest<GetObjectRequest>("results-bucket", key);
  std::future<Zyl::Brelk::Model::GetObjectOutcome> future = client.GetObjectCallable(request);
  // Changed right after the call, while the request may still be waiting or running. A client that
  // held on to the caller's object could then ask for the wrong key.
  request.SetKey("changed-after-the-call");
  const auto later = future.get();
  ASSERT_TRUE(later.IsSuccess()) << later.GetError().GetMessage();
  EXPECT_EQ(BrelkBodyOf(later), ObjectBytes(key));
  EXPECT_EQ(later.GetResult().GetContentLength(), direct.GetResult().GetContentLength());

  std::promise<std::string> handled;
  std::atomic<int> calls{0};
  const auto context = std::make_shared<const BrelkTestContext>("ctx-1");
  // The assignment in the argument list restores the real key just before the call, and request is
  // changed again just after it. The handler can therefore see the real key in sent only if the
  // client made a copy.
  client.GetObjectAsync(
      request = ObjectRequest<GetObjectRequest>("results-bucket", key),
      [&](const Zyl::Brelk::BrelkClient* caller, const GetObjectRequest& sent,
          const Zyl::Brelk::Model::GetObjectOutcome& outcome,
          const std::shared_ptr<const Zyl::Client::AsyncCallerContext>& got) {
        ++calls;
        EXPECT_EQ(caller, &client);
        EXPECT_EQ(sent.GetKey(), key);
        EXPECT_EQ(got.get(), context.get());
        // On failure the error text is passed on in place of the body, so the comparison below
        // prints the reason and the waiting test is released in either case.
        handled.set_value(outcome.IsSuccess() ? BrelkBodyOf(outcome) : outcome.GetError().GetMessage());
      },
      context);
  request.SetKey("changed-again");
  // Waiting here also keeps the promise, the counter and the key alive for the handler, which
  // holds references to them.
  EXPECT_EQ(handled.get_future().get(), ObjectBytes(key));
  EXPECT_EQ(calls.load(), 1);
  for (const auto& entry : service->Requests().Entries()) {
    EXPECT_EQ(entry.path.find("changed"), std::string::npos) << entry.path;
  }
}

TEST_F(BrelkAgainstTheLocalService, AnEndedClientOrARefusingExecutorGivesNotInitializedOnce) {
  const std::string key = ResultKeyBelow("ended/");
  auto refusing = DriverConfiguration(BaseConfiguration(service->BaseUrl()));
  // Set in the configuration before the client is built, so this client has no executor that
  // accepts work. The other client has a usable one but is shut down, and both have to answer
  // alike.
  refusing.taskExecutor = std::make_shared<BrelkRefusingExecutor>();
  auto& refused = MakeClient(refusing, StaticKeys(kBrelkLocalKeyId, kBrelkLocalSecret));
  auto& ended = Client();
  Zyl::Brelk::BrelkClient::ShutdownSdkClient(&ended, 0);

  for (Zyl::Brelk::BrelkClient* client : {&refused, &ended}) {
    const auto request = ObjectRequest<GetObjectRequest>("results-bucket", key);
    // With no task run, get() returns only because the client fills the future itself; otherwise
    // this line would block for good.
    const auto outcome = client->GetObjectCallable(request).get();
    EXPECT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()),
              static_cast<int>(Zyl::Client::CoreErrors::NOT_INITIALIZED));
    // A plain int is enough, because the handler has to run on this thread before GetObjectAsync
    // returns, as the check right after the call requires.
    int calls = 0;
    client->GetObjectAsync(request, [&](const Zyl::Brelk::BrelkClient*, const GetObjectRequest&,
                                        const Zyl::Brelk::Model::GetObjectOutcome& failed,
                                        const std::shared_ptr<const Zyl::Client::AsyncCallerContext>& context) {
      ++calls;
      // No context was passed, and the handler has to receive a null one.
      EXPECT_EQ(context, nullptr);
      EXPECT_EQ(static_cast<int>(failed.GetError().GetErrorType()),
                static_cast<int>(Zyl::Client::CoreErrors::NOT_INITIALIZED));
    });
    EXPECT_EQ(calls, 1);
    // An empty handler is refused at the call.
    client->GetObjectAsync(request, {});
  }
  EXPECT_TRUE(service->Requests().Entries().empty());
}

TEST_F(BrelkAgainstTheLocalService, AHandlerMayEndAndDestroyItsOwnClient) {
  const std::string key = ResultKeyBelow("self/");
  // The client holds the executor's only shares.
  std::unique_ptr<Zyl::Brelk::BrelkClient> client = OwnedClient();
  std::promise<bool> done;
  // The call goes through the plain pointer, because the handler empties the unique_ptr on another
  // thread, possibly before this call has returned.
  Zyl::Brelk::BrelkClient* raw = client.get();
  raw->GetObjectAsync(ObjectRequest<GetObjectRequest>("results-bucket", key),
                      [&](const Zyl::Brelk::BrelkClient*, const GetObjectRequest&,
                          const Zyl::Brelk::Model::GetObjectOutcome& outcome,
                          const std::shared_ptr<const Zyl::Client::AsyncCallerContext>&) {
                        // Taken before the reset, so the outcome is not needed once the client is
                        // gone.
                        const bool ok = outcome.IsSuccess();
                        // On the executor's own thread: the shut-down and destruction neither wait for
                        // this task nor end the executor under it.
                        client.reset();
                        // Set after the client has been destroyed, so the test's wait covers the
                        // destruction too. If that blocked on the running task, the promise would
                        // stay unset.
                        done.set_value(ok);
                      });
  auto finished = done.get_future();
  // Bounded, so that a deadlock in the handler shows up as a failure after 60 seconds instead of a
  // test that never ends.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(finished.get());
}

TEST_F(BrelkAgainstTheLocalService, FormsRacingAShutDownEachAnswerOnce) {
  const std::string key = ResultKeyBelow("race/");
  std::unique_ptr<Zyl::Brelk::BrelkClient> client = OwnedClient();
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 4;
  std::atomic<int> handled{0};
  // One vector for each thread, so the callers can append without a lock; the main thread reads
  // them after the joins.
  std::vector<std::future<Zyl::Brelk::Model::GetObjectOutcome>> futures[kCallers];
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const auto request = ObjectRequest<GetObjectRequest>("results-bucket", key);
        futures[t].push_back(client->GetObjectCallable(request));
        // The handler counts calls and ignores the outcome, since whether a call succeeds depends
        // on when the shut-down overtakes it.
        client->GetObjectAsync(request, [&](const Zyl::Brelk::BrelkClient*, const GetObjectRequest&,
                                            const Zyl::Brelk::Model::GetObjectOutcome&,
                                            const std::shared_ptr<const Zyl::Client::AsyncCallerContext>&) { ++handled; });
      }
    });
  }
  // Runs while the callers are still issuing requests, so some calls may come before it, some
  // during it and some after it.
  Zyl::Brelk::BrelkClient::ShutdownSdkClient(client.get(), -1);
  // The callers use the client and write to futures, so they have to finish before the futures are
  // read and the client is destroyed.
  for (auto& caller : callers) caller.join();
  for (auto& perThread : futures) {
    for (auto& future : perThread) {
      // A future that was never answered would block here, which makes this loop the check that
      // each callable form gives a result.
      const auto outcome = future.get();
      // Success and NOT_INITIALIZED are both accepted, as timing decides between them; any other
      // error means that the shut-down broke a call halfway.
      if (!outcome.IsSuccess()) {
        EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()),
                  static_cast<int>(Zyl::Client::CoreErrors::NOT_INITIALIZED));
      }
    }
  }
  client.reset();  // waits for the handlers still running
  // Six callers with four calls each make 24 handler calls. Fewer would mean a handler that was
  // dropped, more a handler that was called twice.
  EXPECT_EQ(handled.load(), kCallers * kCallsEach);
}

}  // namespace
