/*
 * Tests the wrappers that take part in signing an HTTP request: the request, the credentials, the
 * signing configuration and the signer. Values set through the wrappers are read back from the
 * runtime records beneath them, which shows what is copied and what is shared. The signer test
 * then reuses one configuration through refused, failed and successful runs, changing one part at
 * a time, so its steps depend on their order. SignRequest tells by its result whether a run took
 * place, and the callback reports how that run ended.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crt/wrappers/auth_credentials.h"
#include "crt/wrappers/http_request.h"
#include "crt/wrappers/signing_config.h"
#include "crt/wrappers/sigv4_signer.h"

namespace {

using namespace Zyl::Crt;

zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

class SigningWrappersTest : public ::testing::Test {
 protected:
  // Credentials and signing need the auth library, which is started here without an ApiHandle.
  void SetUp() override { zyl_auth_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_auth_library_clean_up(); }

  // Each call makes a new object with the same values; the id and the token turn up again in the
  // signed requests below.
  static std::shared_ptr<Auth::Credentials> Keys() {
    return std::make_shared<Auth::Credentials>(Cur("AKID"), Cur("secret"), Cur("token"), 0,
                                               zyl_default_allocator());
  }

  zyl_allocator* alloc = zyl_default_allocator();
};

TEST_F(SigningWrappersTest, RuntimeRequestHeadersPathAndBody) {
  Http::HttpRequest request(alloc);
  // A path that was never set is reported as absent, not as empty text.
  EXPECT_FALSE(request.GetPath().has_value());
  ASSERT_TRUE(request.AddHeader({Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT}));
  // A header without a name is refused and leaves the count at 1.
  EXPECT_FALSE(request.AddHeader({Cur(""), Cur("v"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT}));
  EXPECT_EQ(request.GetHeaderCount(), 1u);
  ASSERT_TRUE(request.GetHeader(0).has_value());
  EXPECT_EQ(Str(request.GetHeader(0)->value), "h");
  // The index equal to the count is the first one out of range; it gives no value.
  EXPECT_FALSE(request.GetHeader(request.GetHeaderCount()).has_value());
  ASSERT_TRUE(request.SetPath(Cur("https://h/p?q=1")));
  ASSERT_TRUE(request.SetMethod(Cur("PUT")));
  EXPECT_EQ(Str(*request.GetPath()), "https://h/p?q=1");

  auto body = std::make_shared<std::stringstream>("payload");
  ASSERT_TRUE(request.SetBody(body));
  // Read through the runtime message, as the signer would, to show that the body is reachable from
  // the C side.
  zyl_input_stream* stream = zyl_http_message_get_body_stream(request.GetUnderlyingMessage());
  ASSERT_NE(stream, nullptr);
  char storage[16];
  zyl_byte_buf read = zyl_byte_buf_from_empty_array(storage, sizeof(storage));
  ASSERT_EQ(zyl_input_stream_read(stream, &read), 0);
  EXPECT_EQ(std::string(storage, read.len), "payload");

  // A null body is accepted and removes the one set before.
  ASSERT_TRUE(request.SetBody(nullptr));
  EXPECT_EQ(zyl_http_message_get_body_stream(request.GetUnderlyingMessage()), nullptr);
}

TEST_F(SigningWrappersTest, ConfigurationOwnsItsTextsAndSharesItsCredentials) {
  std::weak_ptr<Auth::Credentials> watch;
  {
    auto keys = Keys();
    watch = keys;
    {
      Auth::ZylSigningConfig config(alloc);
      // Taken once and used after later setters, so the record must keep its address while the
      // configuration lives.
      const zyl_signing_config_zyl* record = config.GetUnderlyingHandle();
      EXPECT_EQ(record->config_type, ZYL_SIGNING_CONFIG_ZYL);
      EXPECT_EQ(record->algorithm, ZYL_SIGNING_ALGORITHM_V4);
      EXPECT_TRUE(record->flags.should_normalize_uri_path);
      EXPECT_TRUE(record->flags.use_double_uri_encode);
      EXPECT_FALSE(record->flags.omit_session_token);
      EXPECT_EQ(record->expiration_in_seconds, 0u);
      std::string region = "eu-west-1";
      config.SetRegion(region);
      // Changes the caller's string after the call; the record must still show the old region, so
      // the text was copied.
      region = "changed";
      EXPECT_EQ(Str(record->region), "eu-west-1");
      config.SetSignedBodyValue("UNSIGNED-PAYLOAD");
      config.SetSigningTimepointMillis(1700000000123);
      EXPECT_EQ(zyl_date_time_as_millis(&record->date), 1700000000123u);
      config.SetCredentials(keys);
      // The credentials are not copied: the record points to the same runtime object, and the
      // configuration has to keep it alive.
      EXPECT_EQ(record->credentials, keys->GetUnderlyingHandle());
    }
    // The configuration is gone but keys still holds the credentials, so giving up its share must
    // not destroy them.
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(Str(zyl_credentials_get_access_key_id(watch.lock()->GetUnderlyingHandle())), "AKID");
  }
  // With keys gone as well nothing holds them; a hold leaked by the configuration would keep the
  // pointer valid here.
  EXPECT_TRUE(watch.expired());

  zyl_reset_error();
  // An id without a secret is not usable: the object tests false and the reason is in the last
  // error, with no exception.
  Auth::Credentials no_secret(Cur("AKID"), Cur(""), Cur(""), 0, alloc);
  EXPECT_FALSE(no_secret);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST_F(SigningWrappersTest, SignerReportsTheRunThroughItsCallback) {
  auto request = std::make_shared<Http::HttpRequest>(alloc);
  request->SetMethod(Cur("GET"));
  request->SetPath(Cur("https://h/"));
  Auth::Sigv4HttpRequestSigner signer(alloc);
  EXPECT_TRUE(signer.IsValid());
  int calls = 0;
  int error = -1;
  // Captures locals by reference, which works because the checks right after each SignRequest
  // expect the callback to have run already.
  const Auth::OnHttpRequestSigningComplete done =
      [&](const std::shared_ptr<Http::HttpRequest>& signed_, int errorCode) {
        ++calls;
        error = errorCode;
        EXPECT_EQ(signed_, request);
      };

  // Neither credentials nor a provider: refused before any run.
  Auth::ZylSigningConfig config(alloc);
  config.SetRegion("r");
  config.SetService("s");
  config.SetSigningAlgorithm(Auth::SigningAlgorithm::SigV4A);
  // False means that no run began and the callback is not called, so the caller has to read the
  // last error instead.
  EXPECT_FALSE(signer.SignRequest(request, config, done));
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(calls, 0);

  // The runtime refuses a configuration it cannot use, again without a run.
  config.SetCredentials(Keys());
  // Credentials are now present, so the empty region is what makes the configuration unusable.
  config.SetRegion("");
  EXPECT_FALSE(signer.SignRequest(request, config, done));
  EXPECT_EQ(zyl_last_error(), ZYL_AUTH_SIGNING_INVALID_CONFIGURATION);
  EXPECT_EQ(calls, 0);

  // A request the runtime refuses to sign: the run reports why and the request stays as it was.
  config.SetRegion("r");
  // The signer writes X-Qor-Date itself, as the signed request below shows, so a request that
  // already carries it is refused.
  request->AddHeader({Cur("X-Qor-Date"), Cur("stale"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  // True although signing fails: the run took place and its error arrives through the callback.
  EXPECT_TRUE(signer.SignRequest(request, config, done));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER);
  EXPECT_EQ(request->GetHeaderCount(), 1u);

  // Signed for real: the result's headers reach the runtime request before the callback runs.
  auto fresh = std::make_shared<Http::HttpRequest>(alloc);
  fresh->SetMethod(Cur("GET"));
  fresh->SetPath(Cur("https://h/p?q=1"));
  fresh->AddHeader({Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  // Filled inside the callback, so the list shows what the request held at that moment.
  std::vector<std::string> seen;
  EXPECT_TRUE(signer.SignRequest(fresh, config,
                                 [&](const std::shared_ptr<Http::HttpRequest>& signed_, int code) {
                                   EXPECT_EQ(code, 0);
                                   for (size_t i = 0; i < signed_->GetHeaderCount(); ++i) {
                                     seen.push_back(Str(signed_->GetHeader(i)->name));
                                   }
                                 }));
  // The caller's host header stays first and the signer's follow. The security token is there
  // because the credentials carry one, and the region set belongs to the SigV4A algorithm chosen
  // above.
  EXPECT_EQ(seen, (std::vector<std::string>{"host", "X-Qor-Security-Token", "X-Qor-Date",
                                            "X-Qor-Region-Set", "Authorization"}));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // value begins with this text. Index 4 is the Authorization header, the last of the five.
  EXPECT_EQ(Str(fresh->GetHeader(4)->value).rfind("ZYL4-ECDSA-P256-SHA256 Credential=AKID/", 0),
            0u);

  // The query form rewrites the path instead.
  config.SetSignatureType(Auth::SignatureType::HttpRequestViaQueryParams);
  // The 60 seconds come back as X-Qor-Expires=60 in the path.
  config.SetExpirationInSeconds(60);
  auto presigned = std::make_shared<Http::HttpRequest>(alloc);
  presigned->SetMethod(Cur("GET"));
  presigned->SetPath(Cur("https://h/p?q=1"));
  presigned->AddHeader({Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  EXPECT_TRUE(signer.SignRequest(presigned, config,
                                 [](const std::shared_ptr<Http::HttpRequest>&, int code) {
                                   EXPECT_EQ(code, 0);
                                 }));
  const std::string path = Str(*presigned->GetPath());
  // The caller's own q=1 stays in front, and the signing parameters are appended after it with an
  // ampersand.
  EXPECT_EQ(path.rfind("https://h/p?q=1&X-Qor-Algorithm=ZYL4-ECDSA-P256-SHA256&", 0), 0u) << path;
  EXPECT_NE(path.find("&X-Qor-Expires=60&"), std::string::npos) << path;
  EXPECT_NE(path.find("&X-Qor-Signature="), std::string::npos) << path;
  // Still just host, since in this form the signature travels in the query and no header is added.
  EXPECT_EQ(presigned->GetHeaderCount(), 1u);
}

}  // namespace
