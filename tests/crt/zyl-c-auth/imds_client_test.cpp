// The instance metadata client and its credentials provider over the fake HTTP operations, a
// fake retry strategy and the fake clock.
#include <gtest/gtest.h>

#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/auth/zyl_imds_client.h>
#include <zyl/common/error.h>

#include <string>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "fake_auth_http.h"

namespace crt_test {
namespace {

// Drives the metadata client, and the credentials provider built on it, through whole queries
// without a network. The HTTP fake records requests by index; a test answers an index and then
// looks at the request that follows or at the result its callback stored. In the token form a PUT
// for the token comes before the GET, while the token-less form starts with the GET and turns to a
// token on a 401. The fakes belong to the fixture and keep counting when a test replaces its
// client, so later indexes are taken relative to the count so far.
constexpr uint64_t kImdsTestSecondNs = 1000000000ULL;

// Keeps the outcome of one query. The error starts at -1 so that a callback that didn't run can't
// pass for success, and calls shows a callback that ran twice.
struct FetchedImdsResource {
  int calls = 0;
  int error = -1;
  bool had_resource = false;
  std::string text;
  // Copies the text during the callback, so a test can compare it later without touching the
  // client's buffer. A null resource leaves the text as it was.
  static void Record(const zyl_byte_buf* resource, int error_code, void* user_data) {
    auto* self = static_cast<FetchedImdsResource*>(user_data);
    ++self->calls;
    self->error = error_code;
    self->had_resource = resource != nullptr;
    if (resource != nullptr) self->text = Str(zyl_byte_cursor_from_buf(resource));
  }
};

// Keeps the order of the headers, so comparing the result with a list also checks the order they
// are sent in.
std::vector<std::string> ImdsHeaderLines(const FakeHttpRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  return lines;
}

// The first header with this name decides. Without one the result is true just for an empty token,
// so passing "" asks whether the request went out token-less.
bool HasImdsTokenHeader(const FakeHttpRequest& request, const std::string& token) {
  for (const auto& [name, value] : request.headers) {
    if (name == "x-zyl-jarn-metadata-token") return value == token;
  }
  return token.empty();
}

class ImdsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  // The client goes first because it may still hold connections and a reference to the retry
  // strategy. After that the counts must be back at zero, and the one strategy reference left is
  // the fixture's own.
  void TearDown() override {
    ReleaseClient();
    EXPECT_EQ(fake_.ConnectionsOut(), 0u);
    EXPECT_EQ(fake_.StreamsOut(), 0u);
    EXPECT_EQ(retry_.TokensOut(), 0u);
    EXPECT_EQ(retry_.References(), 1);
    zyl_auth_library_clean_up();
  }

  // Replaces the client of an earlier loop round, so a case starts with no cached token. The fakes
  // and shutdowns_ carry on, which is why tests in a loop measure from the current request count.
  void NewClient(zyl_imds_protocol_version version, bool fallback_disabled = false) {
    ReleaseClient();
    zyl_imds_client_options options{};
    options.shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns_};
    options.host = Cur("127.0.0.1");
    // Goes in front of the request paths: "/latest/api/token" is sent as "/m/latest/api/token".
    options.path_prefix = Cur("/m");
    options.retry_strategy = retry_.Get();
    options.imds_version = version;
    options.fallback_disabled = fallback_disabled;
    options.function_table = fake_.Table();
    client_ = zyl_imds_client_new(zyl_default_allocator(), &options);
    ASSERT_NE(client_, nullptr);
  }
  // Expects the shutdown callback before the release returns. That holds when no request is open
  // and the connection manager shuts down at once; a test that delays either has to take client_
  // out of the fixture first.
  void ReleaseClient() {
    if (client_ == nullptr) return;
    const int before = shutdowns_;
    zyl_imds_client_release(client_);
    client_ = nullptr;
    EXPECT_EQ(shutdowns_, before + 1);
  }
  // Returns what the start returned. On -1 the callback doesn't run; on 0 the target must stay
  // alive until it has.
  int Query(FetchedImdsResource* into, const char* suffix = "/r") {
    return zyl_imds_client_query_resource(client_, Cur("/latest/meta-data"), Cur(suffix),
                                          FetchedImdsResource::Record, into);
  }

  FakeAuthHttp fake_;
  FakeRetryStrategy retry_;
  zyl_imds_client* client_ = nullptr;
  int shutdowns_ = 0;
};

TEST_F(ImdsClientTest, TokenFormRequestsAndTheCachedTokenNeverLogged) {
  // Created before the client so that the lines of its start-up and of both queries are searched
  // for the token below.
  RecordingLogger logger;
  NewClient(ZYL_IMDS_PROTOCOL_V2);
  FetchedImdsResource role;
  ASSERT_EQ(zyl_imds_client_get_attached_iam_role(client_, FetchedImdsResource::Record, &role), 0);
  ASSERT_EQ(fake_.RequestCount(), 1u);
  const FakeHttpRequest put = fake_.Request(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/m/latest/api/token");
  EXPECT_EQ(ImdsHeaderLines(put),
            (std::vector<std::string>{"x-zyl-jarn-metadata-token-ttl-seconds: 21600", "Host: 127.0.0.1",
                                      "Accept: */*", "User-Agent: zyl-sdk-crt/zyl-imds-client",
                                      "Connection: keep-alive", "Content-Length: 0"}));
  EXPECT_EQ(put.first_byte_timeout_ms, 1000u);
  fake_.Answer(0, 200, " secret-imds-token\n");  // cached without the blanks and line end

  ASSERT_EQ(fake_.RequestCount(), 2u);
  const FakeHttpRequest get = fake_.Request(1);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/m/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(ImdsHeaderLines(get),
            (std::vector<std::string>{"x-zyl-jarn-metadata-token: secret-imds-token", "Host: 127.0.0.1",
                                      "Accept: */*", "User-Agent: zyl-sdk-crt/zyl-imds-client",
                                      "Connection: keep-alive"}));
  fake_.Answer(1, 200, "role-a\n");
  EXPECT_EQ(role.calls, 1);
  EXPECT_EQ(role.error, 0);
  // The line end is still there: the client trims the token but hands a resource on as it came.
  // Cutting the role name is left to the provider.
  EXPECT_EQ(role.text, "role-a\n");

  FetchedImdsResource again;
  ASSERT_EQ(Query(&again), 0);
  ASSERT_EQ(fake_.RequestCount(), 3u);  // no second PUT
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(2), "secret-imds-token"));
  fake_.Answer(2, 200, "x");
  EXPECT_EQ(again.text, "x");
  // One PUT and two GETs make three, so the token fetch reports its success to the retry strategy
  // like an ordinary request.
  EXPECT_EQ(retry_.Successes(), 3u);
  for (const auto& line : logger.Lines()) {
    EXPECT_EQ(line.text.find("secret-imds-token"), std::string::npos) << line.text;
  }
}

TEST_F(ImdsClientTest, ConcurrentRequestsShareOneTokenFetchAndAnExpiredTokenIsFetchedAnew) {
  NewClient(ZYL_IMDS_PROTOCOL_V2);
  fake_.SetNowNs(1000);
  FetchedImdsResource first;
  FetchedImdsResource second;
  ASSERT_EQ(Query(&first), 0);
  ASSERT_EQ(Query(&second), 0);
  // The second query finds a fetch under way and waits for it instead of sending its own PUT. The
  // single answer below then releases both GETs, as requests 1 and 2.
  ASSERT_EQ(fake_.RequestCount(), 1u);
  fake_.Answer(0, 200, "t1");
  ASSERT_EQ(fake_.RequestCount(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(fake_.Request(i).method, "GET");
    EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(i), "t1"));
    fake_.Answer(i, 200, "ok");
  }
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(second.error, 0);

  // The PUT asks for 21600 seconds, but the token is used for 5 fewer, counted from the clock's
  // 1000 ns. At 1000 ns + 21595 s it still serves; one nanosecond later, below, a new PUT goes
  // out.
  fake_.SetNowNs(1000 + 21595 * kImdsTestSecondNs);  // the last moment it is valid
  FetchedImdsResource at_expiry;
  ASSERT_EQ(Query(&at_expiry), 0);
  ASSERT_EQ(fake_.RequestCount(), 4u);
  EXPECT_EQ(fake_.Request(3).method, "GET");
  fake_.Answer(3, 200, "ok");

  fake_.SetNowNs(1001 + 21595 * kImdsTestSecondNs);
  FetchedImdsResource expired;
  ASSERT_EQ(Query(&expired), 0);
  ASSERT_EQ(fake_.RequestCount(), 5u);
  EXPECT_EQ(fake_.Request(4).method, "PUT");
  fake_.Answer(4, 200, "t2");
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(5), "t2"));
  fake_.Answer(5, 200, "ok");
  EXPECT_EQ(expired.error, 0);
}

TEST_F(ImdsClientTest, OnlyA200IsAResource) {
  struct Case {
    int status;
    int error;
  };
  for (const Case& c : {Case{200, 0}, Case{404, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE},
                        Case{500, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE},
                        Case{302, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE}}) {
    SCOPED_TRACE(c.status);
    NewClient(ZYL_IMDS_PROTOCOL_V1);
    FetchedImdsResource resource;
    ASSERT_EQ(Query(&resource), 0);
    // The fake numbers requests across clients, so the newest one is at count - 1. The same body
    // comes with each status, which shows that the status alone decides whether the caller gets
    // it.
    fake_.Answer(fake_.RequestCount() - 1, c.status, "<html>page</html>");
    EXPECT_EQ(resource.calls, 1);
    EXPECT_EQ(resource.error, c.error);
    EXPECT_EQ(resource.had_resource, c.error == 0);
  }
}

TEST_F(ImdsClientTest, FailedTokenFetchFallsBackUnlessRefused) {
  struct Case {
    const char* name;
    bool fallback_disabled;
    int put_status;
    int put_error;
    int get_status;  // 0: no token-less request may follow
    int error;
    const char* line;  // a logged text the outcome must show, or null
  };
  // A 403 or a broken stream on the PUT leads to a GET without a token, unless fallback is
  // disabled. A 400 ends the query even with fallback allowed.
  const Case cases[] = {
      {"403 falls back", false, 403, 0, 200, 0, nullptr},
      {"a failed stream falls back", false, 0, ZYL_ERROR_UNKNOWN, 200, 0, nullptr},
      {"the token-less request answered 401", false, 403, 0, 401, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE,
       "Server response 401 UNAUTHORIZED."},
      {"fallback disabled", true, 403, 0, 0, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE, nullptr},
      {"400 never falls back", false, 400, 0, 0, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogger logger;
    NewClient(ZYL_IMDS_PROTOCOL_V2, c.fallback_disabled);
    const size_t first = fake_.RequestCount();
    FetchedImdsResource resource;
    ASSERT_EQ(Query(&resource), 0);
    // With put_status 0 the PUT ends in a stream error instead of an HTTP answer.
    fake_.Answer(first, c.put_status, "", c.put_error);
    if (c.get_status != 0) {
      ASSERT_EQ(fake_.RequestCount(), first + 2);
      EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(first + 1), ""));
      fake_.Answer(first + 1, c.get_status, "body");
    }
    // Counted after the last answer, so it also shows that a 401 to the fallback GET doesn't start
    // another token fetch.
    EXPECT_EQ(fake_.RequestCount(), first + (c.get_status != 0 ? 2 : 1));
    EXPECT_EQ(resource.calls, 1);
    EXPECT_EQ(resource.error, c.error);
    if (c.line != nullptr) {
      EXPECT_NE(logger.Joined().find(c.line), std::string::npos);
    }
  }
}

TEST_F(ImdsClientTest, A401SwitchesATokenLessRequestToTheTokenFormOnce) {
  // Two token-less requests out at once: the first 401 brings a token; the second, answered 401
  // while that token is cached, goes again with it and needs no fetch.
  NewClient(ZYL_IMDS_PROTOCOL_V1);
  FetchedImdsResource first;
  FetchedImdsResource second;
  ASSERT_EQ(Query(&first), 0);
  ASSERT_EQ(Query(&second), 0);
  ASSERT_EQ(fake_.RequestCount(), 2u);
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(0), ""));
  // The request numbers from here: 0 and 1 are the token-less GETs, 2 is the PUT, 3 and 4 repeat
  // the GETs with "tok", 5 is the rejected one, 6 the new PUT and 7 the GET with "tok2".
  fake_.Answer(0, 401, "");
  ASSERT_EQ(fake_.RequestCount(), 3u);
  EXPECT_EQ(fake_.Request(2).method, "PUT");
  fake_.Answer(2, 200, "tok");
  ASSERT_EQ(fake_.RequestCount(), 4u);
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(3), "tok"));
  fake_.Answer(3, 200, "one");
  fake_.Answer(1, 401, "");
  ASSERT_EQ(fake_.RequestCount(), 5u);
  EXPECT_EQ(fake_.Request(4).method, "GET");
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(4), "tok"));
  fake_.Answer(4, 200, "two");
  EXPECT_EQ(first.text, "one");
  EXPECT_EQ(second.text, "two");

  // 401 to the token itself: the request fails and the cached token is dropped.
  FetchedImdsResource rejected;
  ASSERT_EQ(Query(&rejected), 0);
  // Request 5 carried the cached "tok". The query ends here without another attempt; the next
  // query is the one that pays for a new token.
  fake_.Answer(5, 401, "");
  EXPECT_EQ(rejected.error, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
  FetchedImdsResource after;
  ASSERT_EQ(Query(&after), 0);
  EXPECT_EQ(fake_.Request(6).method, "PUT");
  fake_.Answer(6, 200, "tok2");
  EXPECT_TRUE(HasImdsTokenHeader(fake_.Request(7), "tok2"));
  fake_.Answer(7, 200, "three");
  EXPECT_EQ(after.text, "three");

  // A token-less request answered 401 whose token fetch then fails: it has switched once already.
  RecordingLogger logger;
  NewClient(ZYL_IMDS_PROTOCOL_V1);
  FetchedImdsResource twice;
  const size_t base = fake_.RequestCount();
  ASSERT_EQ(Query(&twice), 0);
  fake_.Answer(base, 401, "");
  // For a query that began in the token form, a 403 here would lead to a token-less GET. This one
  // has already tried that, so the count stays at two requests.
  fake_.Answer(base + 1, 403, "");
  EXPECT_EQ(fake_.RequestCount(), base + 2);
  EXPECT_EQ(twice.error, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
  EXPECT_NE(logger.Joined().find("failed to fetch resource without token, and also failed to fetch token."),
            std::string::npos);
}

TEST_F(ImdsClientTest, StreamFailuresRetryOnANewConnectionUntilTheStrategyStops) {
  struct Case {
    size_t max_retries;
    size_t failures;
    int error;
  };
  // With 2 retries and 2 failures the third request succeeds. With 1 retry the second failure is
  // final, and its socket error reaches the caller unchanged.
  for (const Case& c : {Case{2, 2, 0}, Case{1, 2, ZYL_IO_SOCKET_CLOSED}}) {
    SCOPED_TRACE(c.max_retries);
    retry_.SetMaxRetries(c.max_retries);
    NewClient(ZYL_IMDS_PROTOCOL_V1);
    const size_t base = fake_.RequestCount();
    const size_t retries_before = retry_.Retries();
    FetchedImdsResource resource;
    ASSERT_EQ(Query(&resource), 0);
    // Answers a request only if it was made, so a strategy that stops early fails the checks below
    // instead of addressing a missing request.
    for (size_t i = 0; i < c.failures && fake_.RequestCount() > base + i; ++i) {
      // Status 200 and some body arrive before the stream breaks. The status doesn't save the
      // attempt, and the next one has to start with an empty buffer.
      fake_.Answer(base + i, 200, "partial", ZYL_IO_SOCKET_CLOSED);
    }
    if (c.error == 0) fake_.Answer(base + c.failures, 200, "whole");
    EXPECT_EQ(retry_.Retries() - retries_before, std::min(c.max_retries, c.failures));
    EXPECT_EQ(resource.calls, 1);
    EXPECT_EQ(resource.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(resource.text, "whole");  // nothing of the failed attempts
    }
  }
  retry_.SetMaxRetries(0);
}

TEST_F(ImdsClientTest, ResponseLimitPassesAtItAndClosesTheConnectionAboveIt) {
  // The limit is 65535 bytes: a body of that size passes, and one byte more gives an error, no
  // text and a closed connection.
  for (size_t size : {65535u, 65536u}) {
    SCOPED_TRACE(size);
    NewClient(ZYL_IMDS_PROTOCOL_V1);
    const size_t closed = fake_.ClosedConnections();
    FetchedImdsResource resource;
    ASSERT_EQ(Query(&resource), 0);
    fake_.Answer(fake_.RequestCount() - 1, 200, std::string(size, 'a'), 0, 4096);
    const bool over = size > 65535;
    EXPECT_EQ(resource.error, over ? ZYL_ERROR_SHORT_BUFFER : 0);
    EXPECT_EQ(resource.text.size(), over ? 0u : size);
    EXPECT_EQ(fake_.ClosedConnections() - closed, over ? 1u : 0u);
  }
}

TEST_F(ImdsClientTest, RetryStrategyAnsweringLaterAtOnceOrRefusing) {
  // Refused: -1 and no callback, whether the token fetch or the request asked.
  retry_.SetTokens(FakeRetryStrategy::Tokens::kRefuse);
  // The first retry token is asked for by the GET in version 1 and by the PUT in version 2, so
  // both ways of starting have to pass the refusal back.
  for (zyl_imds_protocol_version version : {ZYL_IMDS_PROTOCOL_V1, ZYL_IMDS_PROTOCOL_V2}) {
    NewClient(version);
    FetchedImdsResource resource;
    EXPECT_EQ(Query(&resource), -1);
    EXPECT_EQ(resource.calls, 0);
    EXPECT_EQ(fake_.RequestCount(), 0u);
  }

  // Later: nothing goes out until the token comes.
  retry_.SetTokens(FakeRetryStrategy::Tokens::kLater);
  NewClient(ZYL_IMDS_PROTOCOL_V2);
  FetchedImdsResource later;
  ASSERT_EQ(Query(&later), 0);
  EXPECT_EQ(fake_.RequestCount(), 0u);
  // Lets the PUT go. The GET asks for a retry token of its own once the PUT is answered, hence the
  // second grant below.
  retry_.GrantTokens();
  ASSERT_EQ(fake_.RequestCount(), 1u);
  fake_.Answer(0, 200, "tok");
  retry_.GrantTokens();
  fake_.Answer(1, 200, "ok");
  EXPECT_EQ(later.text, "ok");

  // At once, with a manager refusing at once: the failed fetch re-enters the client while the
  // token step is still running; it must not hold its lock then.
  retry_.SetTokens(FakeRetryStrategy::Tokens::kAtOnce);
  fake_.SetConnections(FakeAuthHttp::Connections::kRefuse, ZYL_IO_SOCKET_TIMEOUT);
  NewClient(ZYL_IMDS_PROTOCOL_V2);
  FetchedImdsResource refused;
  // The start counts as accepted although the connection is refused, so the result is 0 and the
  // failure goes to the callback, which has run before the query returns.
  ASSERT_EQ(Query(&refused), 0);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.error, ZYL_IO_SOCKET_TIMEOUT);
}

TEST_F(ImdsClientTest, ShutsDownAfterItsLastRequestAndItsManager) {
  fake_.DeferManagerShutdown();
  NewClient(ZYL_IMDS_PROTOCOL_V1);
  FetchedImdsResource resource;
  ASSERT_EQ(Query(&resource), 0);
  // Taken out of the fixture so that the release happens here, with a request still open, and
  // TearDown doesn't release the client a second time.
  zyl_imds_client* client = client_;
  client_ = nullptr;
  zyl_imds_client_release(client);
  EXPECT_FALSE(fake_.ManagerReleased());  // the request holds the client
  // The end of the request drops the last hold on the client, which then releases its connection
  // manager. The shutdown callback still waits until the manager reports its own shutdown.
  fake_.Answer(0, 200, "ok");
  EXPECT_EQ(resource.text, "ok");
  EXPECT_TRUE(fake_.ManagerReleased());
  EXPECT_EQ(shutdowns_, 0);
  fake_.ShutDownManager();
  EXPECT_EQ(shutdowns_, 1);
}

// The provider kind: role name, then that role's credentials.
class ImdsProviderTest : public ::testing::Test {
 protected:
  // Version 1 keeps the token PUT out of these tests: a query is a GET for the role name and then
  // a GET for its credentials. There is no path prefix, so the paths start at "/latest".
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    zyl_credentials_provider_imds_options options{};
    options.shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns_};
    options.client.host = Cur("127.0.0.1");
    options.client.retry_strategy = retry_.Get();
    options.client.imds_version = ZYL_IMDS_PROTOCOL_V1;
    options.client.function_table = fake_.Table();
    provider_ = zyl_credentials_provider_new_imds(zyl_default_allocator(), &options);
    ASSERT_NE(provider_, nullptr);
  }
  // The release has to end the provider and the client inside it at once, with one shutdown
  // callback, before the library is cleaned up.
  void TearDown() override {
    zyl_credentials_provider_release(provider_);
    EXPECT_EQ(shutdowns_, 1);
    EXPECT_EQ(fake_.ConnectionsOut(), 0u);
    zyl_auth_library_clean_up();
  }

  FakeAuthHttp fake_;
  FakeRetryStrategy retry_;
  zyl_credentials_provider* provider_ = nullptr;
  int shutdowns_ = 0;
};

// A complete answer. Its expiration comes out as 1893553445: 1893456000 for the start of 2030,
// plus 86400 for one day, plus 11045 for 03:04:05.
constexpr char kImdsDocument[] =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN",)"
    R"("Expiration":"2030-01-02T03:04:05Z"})";

TEST_F(ImdsProviderTest, RoleNameThenItsCredentials) {
  struct Case {
    const char* role_answer;
    const char* credentials_path;  // null: no credentials request may follow
  };
  // The line end is cut and the name is percent-encoded, so a space becomes %20 and a plus %2B. A
  // name with a slash, "..", a control byte or nothing left after trimming is refused, because as
  // a path segment it would be malformed or lead to another resource.
  const Case cases[] = {
      {"role-a\n", "/latest/meta-data/iam/security-credentials/role-a"},
      {"my role+1", "/latest/meta-data/iam/security-credentials/my%20role%2B1"},
      {"../../user-data", nullptr},
      {"a/b", nullptr},
      {"..", nullptr},
      {"bad\x01name", nullptr},
      {"\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role_answer);
    const size_t base = fake_.RequestCount();
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, FetchedCredentials::Record, &fetched), 0);
    EXPECT_EQ(fake_.Request(base).path, "/latest/meta-data/iam/security-credentials/");
    fake_.Answer(base, 200, c.role_answer);
    if (c.credentials_path == nullptr) {
      EXPECT_EQ(fake_.RequestCount(), base + 1);
      // The client delivered the role answer without an error here, so the code is the provider's
      // own.
      EXPECT_EQ(fetched.Error(), ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE);
      continue;
    }
    ASSERT_EQ(fake_.RequestCount(), base + 2);
    EXPECT_EQ(fake_.Request(base + 1).path, c.credentials_path);
    fake_.Answer(base + 1, 200, kImdsDocument);
    EXPECT_EQ(fetched.Calls(), 1);
    EXPECT_EQ(fetched.Error(), 0);
    EXPECT_EQ(fetched.Id(), "AKID");
    EXPECT_EQ(fetched.Token(), "TOKEN");
    EXPECT_EQ(fetched.Expiration(), 1893553445u);
  }
}

TEST_F(ImdsProviderTest, FailuresCarryACode) {
  struct Case {
    const char* name;
    int role_status;
    int credentials_status;  // 0: no credentials request
    const char* document;
    int error;
  };
  // The code depends on the step. A failed role request and an unusable document give the
  // provider's code, while a failed credentials request passes on the client's code.
  const Case cases[] = {
      {"role answered 404", 404, 0, "", ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE},
      {"credentials answered 500", 200, 500, kImdsDocument, ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE},
      {"document without Token", 200, 200, R"({"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05Z"})",
       ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE},
      {"no document", 200, 200, "<html>", ZYL_AUTH_CREDENTIALS_PROVIDER_IMDS_SOURCE_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t base = fake_.RequestCount();
    FetchedCredentials fetched;
    ASSERT_EQ(zyl_credentials_provider_get_credentials(provider_, FetchedCredentials::Record, &fetched), 0);
    fake_.Answer(base, c.role_status, "role-a");
    // The second GET exists only after a role name was accepted, so it is answered just in the
    // cases that expect one.
    if (c.credentials_status != 0) fake_.Answer(base + 1, c.credentials_status, c.document);
    EXPECT_EQ(fake_.RequestCount(), base + (c.credentials_status != 0 ? 2 : 1));
    EXPECT_EQ(fetched.Calls(), 1);
    EXPECT_FALSE(fetched.HadCredentials());
    EXPECT_EQ(fetched.Error(), c.error);
  }
  // Refused at the start: -1 and no callback.
  retry_.SetTokens(FakeRetryStrategy::Tokens::kRefuse);
  FetchedCredentials refused;
  EXPECT_EQ(zyl_credentials_provider_get_credentials(provider_, FetchedCredentials::Record, &refused), -1);
  EXPECT_EQ(refused.Calls(), 0);
}

}  // namespace
}  // namespace crt_test
