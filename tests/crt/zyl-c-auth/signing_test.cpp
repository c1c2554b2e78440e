/*
 * Exercises the signing library through its C interface: credentials, signables, applying results,
 * the signing call, and library start and clean-up. Most tests share a fixture that starts the
 * library and holds a small request with credentials made on demand. The signing tests turn on how
 * a run ends: a configuration that is refused returns -1 and never calls back, while trouble found
 * during the run returns 0 and arrives through the callback. With explicit credentials that
 * callback comes before the call returns; with a provider it comes when the provider answers. The
 * last two tests start and stop the library themselves, as that is what they check.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "auth_test_support.h"
#include "crt/zyl-c-auth/source/signing_tables.h"
#include "crt/recording_logger.h"

namespace {

// A cursor only points at the text, which must outlive it; the string literals used here last for
// the whole program.
zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
// Copies by length, since a cursor need not end in a zero byte.
std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// The configuration it hands out is for the asymmetric algorithm, so tests of another one must
// change that field.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(nullptr);
    request = zyl_http_message_new_request(alloc);
    zyl_http_message_set_request_method(request, Cur("GET"));
    zyl_http_message_set_request_path(request, Cur("/a?x=1"));
  }
  // A test may give up its request by setting the field to null, as the signable test does. The
  // credentials are null if Config() was never called.
  void TearDown() override {
    zyl_http_message_release(request);
    zyl_credentials_release(credentials);
    zyl_auth_library_clean_up();
  }

  void AddHeader(const char* name, const char* value) {
    zyl_http_message_add_header(request, {Cur(name), Cur(value), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  }

  // Keeps the request's own order and repeated names, so tests can tell a header that was added
  // from one that was replaced.
  std::vector<std::string> Headers() const {
    std::vector<std::string> all;
    for (size_t i = 0; i < zyl_http_message_get_header_count(request); ++i) {
      zyl_http_header header;
      zyl_http_message_get_header(request, &header, i);
      all.push_back(Str(header.name) + ": " + Str(header.value));
    }
    return all;
  }

  std::string Path() const {
    zyl_byte_cursor path{};
    zyl_http_message_get_request_path(request, &path);
    return Str(path);
  }

  // The credentials are made on the first call and reused by later ones. The returned struct
  // borrows them, so a test may null or swap its copy without losing the fixture's. Fields not set
  // here, the date and signature type among them, stay zero.
  zyl_signing_config_zyl Config() {
    if (credentials == nullptr) {
      credentials = zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), Cur(""), 0);
    }
    zyl_signing_config_zyl config = {};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.algorithm = ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC;
    config.region = Cur("eu-west-1");
    config.service = Cur("brelk");
    config.credentials = credentials;
    return config;
  }

  zyl_allocator* alloc = zyl_default_allocator();
  zyl_http_message* request = nullptr;
  zyl_credentials* credentials = nullptr;
};

TEST_F(AuthTest, CredentialsNeedAKeyIdAndASecret) {
  // Clears what earlier code may have left, so the code read below must come from this call.
  zyl_reset_error();
  EXPECT_EQ(zyl_credentials_new(alloc, Cur("AKID"), Cur(""), Cur("t"), 0), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // A key id that is missing altogether is refused just like an empty secret.
  EXPECT_EQ(zyl_credentials_new(alloc, zyl_byte_cursor{}, Cur("s"), Cur(""), 0), nullptr);

  zyl_credentials* made = zyl_credentials_new(alloc, Cur("AKID"), Cur("s"), Cur(""), 77);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(made)), "AKID");
  EXPECT_EQ(Str(zyl_credentials_get_secret_access_key(made)), "s");
  // An empty token is accepted and simply means there is none, unlike an empty key id or secret.
  EXPECT_EQ(zyl_credentials_get_session_token(made).len, 0u);
  EXPECT_EQ(zyl_credentials_get_expiration_timepoint_seconds(made), 77u);
  zyl_credentials_acquire(made);
  zyl_credentials_release(made);
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(made)), "AKID");  // one reference is left
  zyl_credentials_release(made);
}

// Asks the signable for what it has and for what it lacks. Lacking something is an ordinary
// answer: -1 with an emptied output and no error raised, so a caller must look at the return value
// and not at the last error.
TEST_F(AuthTest, HttpRequestSignableAnswersFromTheRequest) {
  AddHeader("host", "h");
  AddHeader("x-b", "2");
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  ASSERT_NE(signable, nullptr);
  zyl_byte_cursor value;
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_request_uri_property_name, &value), 0);
  EXPECT_EQ(Str(value), "/a?x=1");
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value), 0);
  EXPECT_EQ(Str(value), "GET");
  zyl_reset_error();
  EXPECT_EQ(zyl_signable_get_property(signable, g_zyl_signature_property_name, &value), -1);
  // The cursor still held "GET" from the call before, so a length of 0 shows that the failed
  // lookup cleared it.
  EXPECT_EQ(value.len, 0u);
  EXPECT_EQ(zyl_last_error(), 0);

  zyl_array_list* headers = nullptr;
  ASSERT_EQ(zyl_signable_get_property_list(signable, g_zyl_http_headers_property_list_name,
                                           &headers),
            0);
  ASSERT_EQ(zyl_array_list_length(headers), 2u);
  zyl_signable_property_list_pair pair;
  // Index 1 is the second header added: the list follows the order of the request.
  zyl_array_list_get_at(headers, &pair, 1);
  EXPECT_EQ(Str(pair.name) + "=" + Str(pair.value), "x-b=2");
  EXPECT_EQ(zyl_signable_get_property_list(signable, g_zyl_http_query_params_property_list_name,
                                           &headers),
            -1);
  // The pointer was set by the successful lookup above, so null proves that this call reset it.
  EXPECT_EQ(headers, nullptr);
  EXPECT_EQ(zyl_last_error(), 0);

  // The signable keeps the request alive.
  zyl_http_message* mine = request;
  // Keeps TearDown from releasing the same reference again.
  request = nullptr;
  zyl_http_message_release(mine);
  ASSERT_EQ(zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value), 0);
  EXPECT_EQ(Str(value), "GET");
  zyl_signable_destroy(signable);
  // Destroying null must be harmless, so cleanup code need not check for it.
  zyl_signable_destroy(nullptr);
}

// Builds a result by hand and applies it, which separates the apply step from signing.
TEST_F(AuthTest, ResultsApplyParamsThenHeaders) {
  AddHeader("x-qor-date", "old");
  zyl_signing_result result;
  ASSERT_EQ(zyl_signing_result_init(&result, alloc), 0);
  zyl_byte_cursor name = Cur("X-Qor-Signature");
  zyl_byte_cursor value = Cur("abc%2F");
  // The value is already percent-encoded and must go into the path as given; encoding it again
  // would turn %2F into %252F.
  ASSERT_EQ(zyl_signing_result_append_property_list(
                &result, g_zyl_http_query_params_property_list_name, &name, &value),
            0);
  name = Cur("X-Qor-Expires");
  value = Cur("60");
  zyl_signing_result_append_property_list(&result, g_zyl_http_query_params_property_list_name,
                                          &name, &value);
  name = Cur("x-qor-date");
  value = Cur("new");
  zyl_signing_result_append_property_list(&result, g_zyl_http_headers_property_list_name, &name,
                                          &value);
  value = Cur("first");
  zyl_signing_result_set_property(&result, g_zyl_signature_property_name, &value);
  value = Cur("second");
  // Properties hold one value for each name, so the second replaces the first, whereas the lists
  // above keep every pair.
  zyl_signing_result_set_property(&result, g_zyl_signature_property_name, &value);
  zyl_string* signature = nullptr;
  zyl_signing_result_get_property(&result, g_zyl_signature_property_name, &signature);
  ASSERT_NE(signature, nullptr);
  EXPECT_STREQ(zyl_string_c_str(signature), "second");

  ASSERT_EQ(zyl_apply_signing_result_to_http_request(request, alloc, &result), 0);
  // The query already has x=1, so both parameters are joined with "&" in the order they were
  // appended.
  EXPECT_EQ(Path(), "/a?x=1&X-Qor-Signature=abc%2F&X-Qor-Expires=60");
  // The existing x-qor-date stays and the new one is added behind it. The signature property is
  // not a list entry and leaves no trace in the request.
  EXPECT_EQ(Headers(), (std::vector<std::string>{"x-qor-date: old", "x-qor-date: new"}));
  zyl_signing_result_clean_up(&result);

  // Without lists nothing changes.
  ASSERT_EQ(zyl_signing_result_init(&result, alloc), 0);
  // A path without a query shows that an empty result does not even add a "?".
  zyl_http_message_set_request_path(request, Cur("/b"));
  ASSERT_EQ(zyl_apply_signing_result_to_http_request(request, alloc, &result), 0);
  EXPECT_EQ(Path(), "/b");
  zyl_signing_result_clean_up(&result);
}

// The error starts at -1, so a callback that never ran cannot be taken for success, which is 0.
struct Completion {
  int calls = 0;
  int error = -1;
  bool had_result = false;
};

// Notes only whether there was a result; the pointer is not kept beyond the call.
void Complete(zyl_signing_result* result, int error_code, void* user_data) {
  auto* completion = static_cast<Completion*>(user_data);
  ++completion->calls;
  completion->error = error_code;
  completion->had_result = result != nullptr;
}

// Each case spoils one thing in a configuration that is otherwise good. The call must return -1
// with the right code, log at most one line and leave the callback alone.
TEST_F(AuthTest, SigningRefusesBadConfigurationsWithoutCallingBack) {
  crt_test::RecordingLogger log;
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  Completion completion;
  // Only the small base struct exists here, so the type has to be checked before the pointer is
  // read as the larger configuration.
  const zyl_signing_config_base other_kind = {static_cast<zyl_signing_config_type>(2)};
  EXPECT_EQ(zyl_sign_request(alloc, signable, &other_kind, Complete, &completion), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_AUTH_SIGNING_MISMATCHED_CONFIGURATION);

  // Credentials with a key id and no secret: the derived kind.
  static const zyl_credentials* derived;
  // Static, as the captureless lambdas in the table can reach only variables with static storage.
  static crt_test::ScriptedProvider provider;
  // The temporary configuration ends with this statement, but the fixture still owns the
  // credentials it pointed to.
  derived = zyl_credentials_derive_ecc(alloc, Config().credentials);
  struct Case {
    void (*change)(zyl_signing_config_zyl*);
    int error;
    const char* line;  // after "(id=0x...) "; null: no line
  } cases[] = {
      {[](zyl_signing_config_zyl* c) { c->region = zyl_byte_cursor{}; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Signing config is missing a region identifier"},
      {[](zyl_signing_config_zyl* c) { c->service = zyl_byte_cursor{}; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Signing config is missing a service identifier"},
      {[](zyl_signing_config_zyl* c) { c->credentials = nullptr; },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION,
       "Sigv4 asymmetric signing config is missing a credentials provider or credentials"},
      {[](zyl_signing_config_zyl* c) {
         c->algorithm = ZYL_SIGNING_ALGORITHM_V4_BRELK_EXPRESS;  // needs a session token
       },
       ZYL_AUTH_SIGNING_INVALID_CREDENTIALS,
       "Sigv4 Brelk Express signing configured with invalid credentials"},
      {[](zyl_signing_config_zyl* c) {
         // The algorithm stays the asymmetric one from Config(), and that combination is what gets
         // refused.
         c->signature_type = ZYL_ST_HTTP_REQUEST_EVENT;
       },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, "Event signing is only supported for Sigv4 yet"},
      {[](zyl_signing_config_zyl* c) {
         // A chunk run needs its credentials in hand, so it is refused even though the provider
         // could supply some.
         c->signature_type = ZYL_ST_HTTP_REQUEST_CHUNK;
         c->credentials_provider = provider.Get();  // a provider alone is not enough
         c->credentials = nullptr;
       },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION,
       "Chunk/event signing config must contain explicit credentials"},
      {[](zyl_signing_config_zyl* c) {
         c->algorithm = ZYL_SIGNING_ALGORITHM_V4;
         c->credentials = derived;
       },
       ZYL_AUTH_SIGNING_INVALID_CREDENTIALS, "Sigv4 signing configured with invalid credentials"},
      {[](zyl_signing_config_zyl* c) {
         // The same gap as in the third case under another algorithm: the code is equal, but the
         // line names the algorithm.
         c->algorithm = ZYL_SIGNING_ALGORITHM_V4;
         c->credentials = nullptr;
       },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION,
       "Sigv4 signing config is missing a credentials provider or credentials"},
      {[](zyl_signing_config_zyl* c) { c->algorithm = static_cast<zyl_signing_algorithm>(7); },
       ZYL_AUTH_SIGNING_INVALID_CONFIGURATION, nullptr},
  };
  for (const Case& c : cases) {
    // Leaves only the lines of this case, which the exact count below depends on.
    log.Clear();
    zyl_signing_config_zyl config = Config();
    c.change(&config);
    EXPECT_EQ(zyl_sign_request(alloc, signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config), Complete,
                               &completion),
              -1)
        << (c.line ? c.line : "no line");
    EXPECT_EQ(zyl_last_error(), c.error) << (c.line ? c.line : "no line");
    if (c.line == nullptr) {
      // An unknown algorithm is told by its error code alone, with nothing logged.
      EXPECT_EQ(log.Lines().size(), 0u) << log.Joined();
      continue;
    }
    ASSERT_EQ(log.Lines().size(), 1u) << c.line;
    EXPECT_NE(log.Lines()[0].text.find(c.line), std::string::npos) << log.Joined();
    EXPECT_EQ(log.Lines()[0].level, ZYL_LL_ERROR);
  }
  zyl_credentials_release(derived);
  // Counts over all the calls above, the one with the wrong configuration type included.
  EXPECT_EQ(completion.calls, 0);
  zyl_signable_destroy(signable);
}

// Holds callers to a result that is there as soon as the call returns, and then shows that
// anonymous credentials end the run just as early but with nothing in the result.
TEST_F(AuthTest, ExplicitAndAnonymousCredentialsEndTheRunBeforeTheCallReturns) {
  AddHeader("host", "h");
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  zyl_signing_config_zyl config = Config();
  // Points at config itself, so the changes made to it further down are seen by the later calls.
  const auto* base = reinterpret_cast<const zyl_signing_config_base*>(&config);

  crt_test::SigningOutcome outcome;
  ASSERT_EQ(zyl_sign_request(alloc, signable, base, crt_test::RecordSigningOutcome, &outcome), 0);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, 0);
  // The credentials have no session token, so there is no fourth header for it.
  ASSERT_EQ(outcome.headers.size(), 3u);  // date, region set, authorization
  // A search from the back limited to position 0 can match only at the start, so this tests the
  // prefix; the rest of the value varies with the signature.
  EXPECT_EQ(outcome.headers[2].rfind("Authorization: ZYL4-ECDSA-P256-SHA256 Credential=AKID/", 0),
            0u)
      << outcome.headers[2];

  // Anonymous credentials sign nothing: an empty result, and applying it changes nothing.
  zyl_credentials* anonymous = zyl_credentials_new_anonymous(alloc);
  for (zyl_signing_algorithm algorithm :
       {ZYL_SIGNING_ALGORITHM_V4, ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC}) {
    config.algorithm = algorithm;
    config.credentials = anonymous;
    struct Applied {
      zyl_http_message* request;
      int calls = 0;
      int error = -1;
      int applied = -1;
      // Starts at 99 so that 0 can only come from the count in the callback.
      size_t items = 99;
    } applied{request};
    ASSERT_EQ(zyl_sign_request(alloc, signable, base,
                               [](zyl_signing_result* result, int error, void* data) {
                                 auto* self = static_cast<Applied*>(data);
                                 ++self->calls;
                                 self->error = error;
                                 // Single properties and lists are kept in two tables, and both
                                 // must be empty. The result itself is still passed rather than
                                 // null, which sets this apart from a failed run.
                                 self->items = zyl_hash_table_get_entry_count(&result->properties) +
                                               zyl_hash_table_get_entry_count(&result->property_lists);
                                 self->applied = zyl_apply_signing_result_to_http_request(
                                     self->request, zyl_default_allocator(), result);
                               },
                               &applied),
              0);
    EXPECT_EQ(applied.calls, 1);
    EXPECT_EQ(applied.error, 0);
    EXPECT_EQ(applied.items, 0u);
    EXPECT_EQ(applied.applied, 0);
    // The first run's outcome was recorded but never applied, so the request is as it was at the
    // start.
    EXPECT_EQ(Headers(), std::vector<std::string>{"host: h"});
    EXPECT_EQ(Path(), "/a?x=1");
  }
  zyl_credentials_release(anonymous);
  zyl_signable_destroy(signable);
}

// The request's content is checked only during the run, so the call returns 0 and the error comes
// through the callback without a result. Names match whatever their case, while the logged line
// shows them as the request spelled them, once decoded: %53 is "S", so X-Qor-%53ignature is
// caught.
TEST_F(AuthTest, GuardViolationsArriveThroughTheCallback) {
  struct Case {
    const char* header;  // null: none added
    const char* path;
    int error;
    const char* line;
  } cases[] = {
      {"authorization", "/a", ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER,
       "ZYL authorization header \"authorization\" found in request while signing"},
      {"X-QOR-SECURITY-TOKEN", "/a", ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER,
       "ZYL authorization header \"X-QOR-SECURITY-TOKEN\" found in request while signing"},
      {nullptr, "/a?x-qor-date=1", ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM,
       "ZYL authorization query param \"x-qor-date\" found in request while signing"},
      // Names are compared once decoded.
      {nullptr, "/a?X-Qor-%53ignature=1", ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM,
       "ZYL authorization query param \"X-Qor-Signature\" found in request while signing"},
      {nullptr, "/a?x=%zz", ZYL_ERROR_MALFORMED_INPUT_STRING,
       "Signing failed to build canonical request via algorithm SigV4Asymmetric"},
  };
  for (const Case& c : cases) {
    // The first pass releases the request made by SetUp; the last one made here is left to
    // TearDown.
    zyl_http_message_release(request);
    request = zyl_http_message_new_request(alloc);
    zyl_http_message_set_request_method(request, Cur("GET"));
    zyl_http_message_set_request_path(request, Cur(c.path));
    if (c.header != nullptr) AddHeader(c.header, "v");
    zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
    zyl_signing_config_zyl config = Config();
    crt_test::RecordingLogger log;
    crt_test::SigningOutcome outcome;
    EXPECT_EQ(zyl_sign_request(alloc, signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               crt_test::RecordSigningOutcome, &outcome),
              0)
        << c.line;
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, c.error) << c.line;
    EXPECT_FALSE(outcome.had_result);
    // Searched for in everything logged, as a failed run may write more than one line.
    EXPECT_NE(log.Joined().find(c.line), std::string::npos) << log.Joined();
    zyl_signable_destroy(signable);
  }
}

// Covers three answers from a provider: keys that come later, an answer with no keys, and a
// refusal to be asked. Only the refusal makes the signing call itself fail.
TEST_F(AuthTest, ProvidersAnswerLaterNothingOrRefuse) {
  AddHeader("host", "h");
  zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
  zyl_signing_config_zyl config = Config();
  // With explicit credentials gone, the run has to turn to the provider.
  config.credentials = nullptr;
  const auto* base = reinterpret_cast<const zyl_signing_config_base*>(&config);

  // Answered from another thread: the run happens there, with keys derived for the asymmetric
  // algorithm, and the provider is held until then.
  crt_test::ScriptedProvider later;
  config.credentials_provider = later.Get();
  crt_test::SigningOutcome outcome;
  ASSERT_EQ(zyl_sign_request(alloc, signable, base, crt_test::RecordSigningOutcome, &outcome), 0);
  // No callback yet: the run is waiting, and outcome must stay alive until the provider has
  // answered.
  EXPECT_EQ(outcome.calls, 0);
  ASSERT_TRUE(later.Asked());
  // One reference is the test's own and the other is held by the waiting run.
  EXPECT_EQ(later.References(), 2);
  zyl_credentials* keys = zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), Cur("tok"), 0);
  std::thread answering([&] { later.Answer(keys, 0); });
  // Joining before outcome is read guarantees that everything the other thread wrote is visible
  // here.
  answering.join();
  zyl_credentials_release(keys);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, 0);
  // One more than with the fixture's credentials, because these carry a token, and its header
  // comes first.
  ASSERT_EQ(outcome.headers.size(), 4u);
  EXPECT_EQ(outcome.headers[0], "X-Qor-Security-Token: tok");
  // Back to the test's own reference once the run has ended.
  EXPECT_EQ(later.References(), 1);

  // An answer without credentials, and without a code: the run fails, the line shows error 3.
  crt_test::ScriptedProvider empty_handed;
  config.credentials_provider = empty_handed.Get();
  // Reset, since otherwise the count of 1 from the first run would hide a callback that never
  // came.
  outcome = crt_test::SigningOutcome();
  crt_test::RecordingLogger log;
  ASSERT_EQ(zyl_sign_request(alloc, signable, base, crt_test::RecordSigningOutcome, &outcome), 0);
  empty_handed.Answer(nullptr, 0);
  EXPECT_EQ(outcome.calls, 1);
  // Code 0 with no credentials does not count as success; the run supplies an error code of its
  // own.
  EXPECT_EQ(outcome.error, ZYL_AUTH_SIGNING_NO_CREDENTIALS);
  EXPECT_FALSE(outcome.had_result);
  EXPECT_NE(log.Joined().find("Credentials Provider failed to source credentials with error 3("),
            std::string::npos)
      << log.Joined();

  // A provider that refuses the query: no run, no callback, nothing held.
  crt_test::ScriptedProvider refusing(true);
  config.credentials_provider = refusing.Get();
  outcome = crt_test::SigningOutcome();
  // The refusal comes back as the return value, so no callback may follow and the caller cleans up
  // at once.
  EXPECT_EQ(zyl_sign_request(alloc, signable, base, crt_test::RecordSigningOutcome, &outcome), -1);
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(refusing.References(), 1);
  zyl_signable_destroy(signable);
}

// Looks up the same error code before and after clean-up: the text is known only while the tables
// are registered.
TEST(AuthLibraryTest, StartAndCleanUpRegisterTheTables) {
  zyl_auth_library_init(zyl_default_allocator());
  EXPECT_STREQ(zyl_error_str(6161), "Attempt to sign using an unusupported signature type");
  EXPECT_STREQ(zyl_error_debug_str(ZYL_AUTH_SIGNING_NO_CREDENTIALS),
               "zyl-c-auth: ZYL_AUTH_SIGNING_NO_CREDENTIALS, Attempt to sign an http request "
               "without credentials");
  EXPECT_EQ(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE, 6172);
  EXPECT_STREQ(zyl_log_subject_name(6147), "AuthSigning");
  // A value outside the enum gets a placeholder name instead of failing, so it can still be
  // logged.
  EXPECT_STREQ(zyl_signing_algorithm_to_string(static_cast<zyl_signing_algorithm>(7)), "Unknown");
  zyl_auth_library_clean_up();
  EXPECT_STREQ(zyl_error_str(6161), "Unknown Error Code");
  // Cleaning up a library that is already down must do no harm.
  zyl_auth_library_clean_up();
}

// After two starts, one clean-up and another start, the tables must be filled again. The three
// lookups are independent of each other, so every name states all three answers.
TEST(AuthLibraryTest, SigningTablesIgnoreCaseAndSurviveARestart) {
  zyl_auth_library_init(nullptr);
  zyl_auth_library_init(nullptr);  // a second start changes nothing
  zyl_auth_library_clean_up();
  zyl_auth_library_init(nullptr);
  // A name can be refused in both places, as x-qor-date is, or in one only: x-qor-signature just
  // as a parameter, authorization just as a header. The entry for host shows that an ordinary name
  // is in none of the tables.
  struct Case {
    const char* name;
    bool skipped;
    bool forbidden_header;
    bool forbidden_param;
  } cases[] = {
      {"CONNECTION", true, false, false},
      {"Expect", true, false, false},
      {"user-agent", true, false, false},
      {"X-QORX-TRACE-ID", true, false, false},
      {"Sec-WebSocket-Key", true, false, false},
      {"sec-websocket-protocol", true, false, false},
      {"SEC-WEBSOCKET-VERSION", true, false, false},
      {"Upgrade", true, false, false},
      {"authorization", false, true, false},
      {"X-QOR-CONTENT-SHA256", false, true, false},
      {"x-qor-brelksession-token", false, true, false},
      {"x-qor-date", false, true, true},
      {"X-Qor-Region-Set", false, true, true},
      {"X-Qor-Security-Token", false, true, true},
      {"x-qor-signature", false, false, true},
      {"X-Qor-Credential", false, false, true},
      {"X-QOR-ALGORITHM", false, false, true},
      {"X-Qor-SignedHeaders", false, false, true},
      {"X-Qor-Expires", false, false, true},
      {"host", false, false, false},
  };
  for (const Case& c : cases) {
    // The lookups take a pointer, so the cursor needs a variable of its own.
    const zyl_byte_cursor name = Cur(c.name);
    EXPECT_EQ(zyl_signing_is_skipped_header(&name), c.skipped) << c.name;
    EXPECT_EQ(zyl_signing_is_forbidden_header(&name), c.forbidden_header) << c.name;
    EXPECT_EQ(zyl_signing_is_forbidden_param(&name), c.forbidden_param) << c.name;
  }
  zyl_auth_library_clean_up();
}

}  // namespace
