#include <zyl/auth/auth.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/http_request.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "signer_test_support.h"

namespace {

using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthV4Signer;
using Zyl::Http::HttpMethod;
using Zyl::Http::URI;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::testing::LoggedAfter;
using Zyl::testing::MutableCredentialsProvider;
using Zyl::testing::ScopedCapturingLog;
using Mode = ZYLAuthV4Signer::PayloadSigningMode;
namespace SigV4 = Zyl::Client::SignatureV4;

std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// What the runtime was handed, seen from a computation that stands in for the real one.
struct Handover {
  int runs = 0;
  std::string signedBodyValue;
  int signedBodyHeader = -1;
  int signatureType = -1;
  int algorithm = -1;
  std::string region;
  std::string service;
  std::string uri;
  std::string method;
  bool doubleEncode = false;
  uint64_t expiration = 0;
  uint64_t dateMillis = 0;
  std::vector<std::string> signedHeaders;  // as the header filter decides
};
Handover seen;

int RecordingComputation(zyl_allocator*, const zyl_signable* signable,
                         const zyl_signing_config_zyl* config, zyl_signing_result* result) {
  ++seen.runs;
  seen.signedBodyValue = Str(config->signed_body_value);
  seen.signedBodyHeader = config->signed_body_header;
  seen.signatureType = config->signature_type;
  seen.algorithm = config->algorithm;
  seen.region = Str(config->region);
  seen.service = Str(config->service);
  seen.doubleEncode = config->flags.use_double_uri_encode;
  seen.expiration = config->expiration_in_seconds;
  seen.dateMillis = zyl_date_time_as_millis(&config->date);
  zyl_byte_cursor value;
  zyl_signable_get_property(signable, g_zyl_http_request_uri_property_name, &value);
  seen.uri = Str(value);
  zyl_signable_get_property(signable, g_zyl_http_method_property_name, &value);
  seen.method = Str(value);
  zyl_array_list* headers = nullptr;
  zyl_signable_get_property_list(signable, g_zyl_http_headers_property_list_name, &headers);
  seen.signedHeaders.clear();
  for (size_t i = 0; i < zyl_array_list_length(headers); ++i) {
    zyl_signable_property_list_pair pair;
    zyl_array_list_get_at(headers, &pair, i);
    if (config->should_sign_header(&pair.name, config->should_sign_header_ud)) {
      seen.signedHeaders.push_back(Str(pair.name));
    }
  }
  const zyl_byte_cursor signature = zyl_byte_cursor_from_c_str("sig-value");
  if (config->signature_type == ZYL_ST_HTTP_REQUEST_QUERY_PARAMS) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str("X-Qor-Signature");
    zyl_signing_result_append_property_list(result, g_zyl_http_query_params_property_list_name,
                                            &name, &signature);
  } else {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str("Authorization");
    zyl_signing_result_append_property_list(result, g_zyl_http_headers_property_list_name, &name,
                                            &signature);
  }
  return 0;
}

class ExposedSigner : public ZYLAuthV4Signer {
 public:
  using ZYLAuthV4Signer::ZYLAuthV4Signer;
  bool SignWithType(Zyl::Http::HttpRequest& request, int type) const {
    return SignRequestAsymmetric(request, "eu-west-1", "brelk", true, 0,
                                 static_cast<SignatureType>(type));
  }
};

class AsymmetricSigner : public ::testing::Test {
 protected:
  void SetUp() override {
    zyl_auth_library_init(Zyl::Crt::ApiAllocator());
    zyl_signing_set_computation(RecordingComputation);
    seen = Handover();
  }
  void TearDown() override {
    zyl_signing_set_computation(nullptr);
    zyl_auth_library_clean_up();
  }

  static ExposedSigner Signer(const char* service = "brelk", bool urlEscapePath = false) {
    return ExposedSigner(std::make_shared<MutableCredentialsProvider>(
                             ZYLCredentials("AKID", "secret", "token")),
                         service, "eu-west-1", Mode::RequestDependent, urlEscapePath,
                         ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  }

  Zyl::testing::FakeClock clock_{Zyl::testing::January5th()};
};

TEST_F(AsymmetricSigner, RuntimeRequestCarriesTheWholeUrl) {
  struct Case {
    const char* uri;
    HttpMethod method;
    const char* path;
    const char* methodName;
  } cases[] = {
      {"https://host?a=b", HttpMethod::HTTP_GET, "https://host?a=b", "GET"},
      {"https://host/", HttpMethod::HTTP_HEAD, "https://host", "HEAD"},
      {"https://host:443/x", HttpMethod::HTTP_PUT, "https://host/x", "PUT"},
      {"http://host:8080/a b/c?x=1", HttpMethod::HTTP_POST, "http://host:8080/a%20b/c?x=1",
       "POST"},
      {"http://host:443/", HttpMethod::HTTP_DELETE, "http://host:443", "DELETE"},
  };
  for (const Case& c : cases) {
    StandardHttpRequest request(URI(c.uri), c.method);
    request.SetHeaderValue("X-B", "2");
    request.SetHeaderValue("a", "1");
    const auto runtime = request.ToCrtHttpRequest();
    ASSERT_TRUE(runtime->GetPath().has_value()) << c.uri;
    EXPECT_EQ(Str(*runtime->GetPath()), c.path);
    zyl_byte_cursor method;
    ASSERT_EQ(zyl_http_message_get_request_method(runtime->GetUnderlyingMessage(), &method), 0);
    EXPECT_EQ(Str(method), c.methodName);
    // Headers in name order, as stored.
    ASSERT_EQ(runtime->GetHeaderCount(), 3u) << c.uri;
    EXPECT_EQ(Str(runtime->GetHeader(0)->name), "a");
    EXPECT_EQ(Str(runtime->GetHeader(1)->name), "host");
    EXPECT_EQ(Str(runtime->GetHeader(2)->name) + "=" + Str(runtime->GetHeader(2)->value), "x-b=2");
    // A request without a body hands over an empty one.
    EXPECT_NE(zyl_http_message_get_body_stream(runtime->GetUnderlyingMessage()), nullptr);
  }
}

TEST_F(AsymmetricSigner, PayloadHashHandover) {
  struct Case {
    const char* scheme;
    bool signBody;
    const char* body;  // null: none
    bool presign;
    const char* service;
    std::string expected;
  } cases[] = {
      {"https", false, nullptr, false, "brelk", SigV4::kUnsignedPayload},
      {"https", false, "abc", false, "brelk", SigV4::kUnsignedPayload},
      {"https", true, "abc", false, "brelk", ""},
      {"https", true, nullptr, false, "brelk", SigV4::kEmptyPayloadHash},
      {"http", false, nullptr, false, "brelk", SigV4::kEmptyPayloadHash},
      {"http", false, "abc", false, "brelk", ""},
      {"https", false, nullptr, true, "brelk", SigV4::kUnsignedPayload},
      {"https", false, nullptr, true, "quarlo", SigV4::kEmptyPayloadHash},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.scheme) + (c.signBody ? " signed" : " unsigned") +
                              (c.body ? " body" : " no body") + (c.presign ? " query " : " ") +
                              c.service;
    const ExposedSigner signer = Signer(c.service);
    StandardHttpRequest request(URI(std::string(c.scheme) + "://host/"), HttpMethod::HTTP_PUT);
    if (c.body != nullptr) request.AddContentBody(std::make_shared<std::stringstream>(c.body));
    seen = Handover();
    const bool signedOk = c.presign ? signer.PresignRequest(request, 900)
                                    : signer.SignRequest(request, c.signBody);
    ASSERT_TRUE(signedOk) << label;
    ASSERT_EQ(seen.runs, 1) << label;
    EXPECT_EQ(seen.signedBodyValue, c.expected) << label;
    EXPECT_EQ(seen.signedBodyHeader, c.presign ? ZYL_SBHT_NONE : ZYL_SBHT_X_QOR_CONTENT_SHA256)
        << label;
    EXPECT_EQ(seen.signatureType,
              c.presign ? ZYL_ST_HTTP_REQUEST_QUERY_PARAMS : ZYL_ST_HTTP_REQUEST_HEADERS);
    EXPECT_EQ(seen.expiration, c.presign ? 900u : 0u) << label;
  }
}

TEST_F(AsymmetricSigner, SignaturesComeBackAsHeadersOrQuery) {
  const ExposedSigner signer = Signer("brelk", true);
  StandardHttpRequest request(URI("https://host/k?x=1"), HttpMethod::HTTP_GET);
  request.SetHeaderValue("User-Agent", "agent");
  request.SetHeaderValue("X-Qorx-Trace-Id", "trace");
  request.SetHeaderValue("authorization", "stale");
  ASSERT_TRUE(signer.SignRequest(request));
  EXPECT_EQ(request.GetHeaderValue("authorization"), "sig-value");
  EXPECT_EQ(seen.algorithm, ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC);
  EXPECT_EQ(seen.region, "eu-west-1");
  EXPECT_EQ(seen.service, "brelk");
  EXPECT_EQ(seen.uri, "https://host/k?x=1");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_TRUE(seen.doubleEncode);
  EXPECT_EQ(seen.dateMillis, 1704438489045u);
  // The same headers stay unsigned as in the symmetric form.
  EXPECT_EQ(seen.signedHeaders, (std::vector<std::string>{"authorization", "host"}));

  StandardHttpRequest presigned(URI("https://host/k?x=1"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.PresignRequest(presigned, 60));
  EXPECT_EQ(presigned.GetUri().GetQueryString(), "?x=1&X-Qor-Signature=sig-value");
  EXPECT_FALSE(presigned.HasHeader("authorization"));
}

TEST_F(AsymmetricSigner, RefusalsLeaveTheRequestAlone) {
  ScopedCapturingLog log;
  const ExposedSigner signer = Signer();
  StandardHttpRequest request(URI("https://host/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(signer.SignWithType(request, 2));
  EXPECT_EQ(LoggedAfter(log.Lines(), "The signature type should be either"),
            " \"HttpRequestViaHeaders\" or \"HttpRequestViaQueryParams\"");
  EXPECT_EQ(seen.runs, 0);

  // The runtime's own failure: its text is logged and nothing reaches the request.
  zyl_signing_set_computation(nullptr);
  EXPECT_FALSE(signer.SignRequest(request));
  EXPECT_EQ(LoggedAfter(log.Lines(),
                        "Encountered internal error during signing process with ZYL signature "
                        "version 4 (Asymmetric):"),
            "zyl-c-auth: ZYL_AUTH_SIGNING_UNSUPPORTED_ALGORITHM, Attempt to sign an http request "
            "with an unsupported version of the ZYL signing protocol");
  EXPECT_FALSE(request.HasHeader("authorization"));
  EXPECT_FALSE(request.HasHeader("x-qor-content-sha256"));

  // Credentials without a key id never reach the runtime.
  const ExposedSigner anonymous(
      std::make_shared<MutableCredentialsProvider>(ZYLCredentials("", "secret")), "brelk",
      "eu-west-1", Mode::RequestDependent, false, ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  zyl_signing_set_computation(RecordingComputation);
  EXPECT_TRUE(anonymous.SignRequest(request));
  EXPECT_EQ(seen.runs, 0);
}

}  // namespace
