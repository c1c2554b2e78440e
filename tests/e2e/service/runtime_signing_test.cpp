// Requests signed by the runtime signer, sent to the local test service, whose own check derives
// the keys itself: the HMAC header form with and without a session token, and the asymmetric
// form through the SDK's signer.
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "local_service.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/zyl_api.h"

namespace {

using Header = std::pair<std::string, std::string>;

// Signs one ListWorkGroups call, once with the C runtime and once with the SDK's signer, and posts
// it to a service that holds the same keys. Both ways end in a list of header pairs that Send
// turns into a real request. Each test first expects 200, then changes the signed probe header
// while keeping the old signature, and expects 403. SetUp has to start the SDK before the runtime
// calls are used. Cursors made by Bytes borrow their text, so that text must stay alive while the
// runtime works with it.
zyl_byte_cursor Bytes(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
// Copies by length, since a cursor's text need not end in a NUL.
std::string Text(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// The one body that is both signed and sent. Its hash is covered by the signature, so the two uses
// must not drift apart.
constexpr char kBody[] = "{}";

// The parameter says whether the service's keys include a session token, so every test here runs
// in both forms.
class RuntimeSigningOnTheWire : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    quarlo_local::LocalServiceOptions options;
    options.credentials.access_key_id = "QLOCALRUNTIMEKEY";
    options.credentials.secret_key = "runtime-secret/+=";
    if (GetParam()) options.credentials.session_token = "runtime-session-token";
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();
    // The SDK start-up starts the runtime signing library too.
    Zyl::InitAPI(options_);
  }
  void TearDown() override {
    Zyl::ShutdownAPI(options_);
    service_->Stop();
  }

  const quarlo_local::SigningCredentials& Keys() const { return service_->Options().credentials; }

  // The query call's headers, signed in the header form by the runtime (HMAC).
  std::vector<Header> SignedByRuntime() {
    // The spelling matters further on: Send and the test compare these names exactly, capitals
    // included.
    const std::vector<Header> unsigned_headers = {
        {"Host", service_->HostPort()},
        {"Content-Type", "application/x-qor-json-1.1"},
        {"X-Qor-Target", "VeltroQuarlo.ListWorkGroups"},
        {"X-Probe", "signed value"}};
    zyl_allocator* allocator = zyl_default_allocator();
    zyl_http_message* request = zyl_http_message_new_request(allocator);
    zyl_http_message_set_request_method(request, Bytes("POST"));
    zyl_http_message_set_request_path(request, Bytes("/"));
    for (const Header& header : unsigned_headers) {
      zyl_http_message_add_header(request, {Bytes(header.first), Bytes(header.second),
                                            ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    }
    // A named string, because the stream reads through a cursor over it until the signing is done.
    const std::string body = kBody;
    zyl_input_stream* stream = zyl_input_stream_new_from_cursor(allocator, Bytes(body));
    zyl_http_message_set_body_stream(request, stream);
    zyl_credentials* keys =
        zyl_credentials_new(allocator, Bytes(Keys().access_key_id), Bytes(Keys().secret_key),
                            Bytes(Keys().session_token), 0);
    zyl_signing_config_zyl config{};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.algorithm = ZYL_SIGNING_ALGORITHM_V4;
    config.signature_type = ZYL_ST_HTTP_REQUEST_HEADERS;
    // Kept in a local so that the cursor in config stays valid for the whole signing call.
    const std::string region = service_->Options().region;
    config.region = Bytes(region);
    config.service = zyl_byte_cursor_from_c_str("quarlo");
    zyl_date_time_init_now(&config.date);
    // The path is a lone slash, which neither double encoding nor normalizing alters.
    config.flags.use_double_uri_encode = 1;
    config.flags.should_normalize_uri_path = 1;
    // Puts the body's hash into a header of its own, which comes back with the others and has to
    // be sent along.
    config.signed_body_header = ZYL_SBHT_X_QOR_CONTENT_SHA256;
    config.credentials = keys;
    zyl_signable* signable = zyl_signable_new_http_request(allocator, request);
    struct Applied {
      zyl_http_message* request;
      // Starts at -1 so that a callback that never ran is not taken for success.
      int error = -1;
    } applied{request};
    // The outcome is read as soon as this call returns. Had the callback not run by then, error
    // would still be -1 and the check below would fail.
    EXPECT_EQ(zyl_sign_request(allocator, signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               [](zyl_signing_result* result, int error, void* data) {
                                 auto* self = static_cast<Applied*>(data);
                                 // A signing error is kept as it is; the result is applied to the
                                 // request only when there was none, and the error of that step is
                                 // then recorded instead.
                                 self->error = error != 0 ? error
                                                          : zyl_apply_signing_result_to_http_request(
                                                                self->request,
                                                                zyl_default_allocator(), result);
                               },
                               &applied),
              0);
    EXPECT_EQ(applied.error, 0);
    std::vector<Header> headers;
    for (size_t i = 0; i < zyl_http_message_get_header_count(request); ++i) {
      zyl_http_header header;
      zyl_http_message_get_header(request, &header, i);
      // Copied into strings because the cursors point into the message, which is released below.
      headers.emplace_back(Text(header.name), Text(header.value));
    }
    zyl_signable_destroy(signable);
    zyl_credentials_release(keys);
    zyl_input_stream_release(stream);
    zyl_http_message_release(request);
    return headers;
  }

  // The answer's status and error type to a POST of the query API with these headers.
  std::pair<int, std::string> Send(const std::vector<Header>& headers) {
    httplib::Client client(service_->BaseUrl());
    httplib::Headers sent;
    std::string content_type;
    for (const Header& header : headers) {
      // The client writes these itself, with the same values.
      if (header.first == "Host" || header.first == "content-length") continue;
      // Post takes the content type as an argument, so leaving it among the headers as well would
      // send it twice.
      if (header.first == "Content-Type") {
        content_type = header.second;
        continue;
      }
      sent.emplace(header.first, header.second);
    }
    const httplib::Result result = client.Post("/", sent, kBody, content_type);
    // Status 0 matches neither 200 nor 403, so a lost connection cannot pass for an acceptance or
    // a refusal.
    if (!result) return {0, "no answer"};
    return {result->status, result->get_header_value("x-qorx-errortype")};
  }

  std::unique_ptr<quarlo_local::LocalService> service_;
  Zyl::StartupOptions options_;
};

TEST_P(RuntimeSigningOnTheWire, HeaderFormIsAcceptedAndAChangedSignedHeaderRefused) {
  std::vector<Header> headers = SignedByRuntime();
  const auto accepted = Send(headers);
  EXPECT_EQ(accepted.first, 200) << accepted.second;

  for (Header& header : headers) {
    // Only the value changes. The signature was made over "signed value", so the one the service
    // computes no longer agrees.
    if (header.first == "X-Probe") header.second = "changed value";
  }
  const auto refused = Send(headers);
  EXPECT_EQ(refused.first, 403);
}

TEST_P(RuntimeSigningOnTheWire, AsymmetricFormThroughTheSdkSigner) {
  using Zyl::Client::ZYLAuthV4Signer;
  const Zyl::Auth::ZYLCredentials credentials(Keys().access_key_id, Keys().secret_key,
                                              Keys().session_token);
  const ZYLAuthV4Signer signer(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials),
                               "quarlo", service_->Options().region,
                               ZYLAuthV4Signer::PayloadSigningMode::Always, true,
                               ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  Zyl::Http::Standard::StandardHttpRequest request(Zyl::Http::URI(service_->BaseUrl() + "/"),
                                                   Zyl::Http::HttpMethod::HTTP_POST);
  request.SetHeaderValue("content-type", "application/x-qor-json-1.1");
  request.SetHeaderValue("x-qor-target", "VeltroQuarlo.ListWorkGroups");
  request.SetHeaderValue("x-probe", "signed value");
  request.AddContentBody(std::make_shared<std::stringstream>(kBody));
  ASSERT_TRUE(signer.SignRequest(request));
  // rfind from position 0 tests for a prefix. Without this check, a signer that used the HMAC form
  // could still be answered with 200 and the test would prove nothing about the asymmetric one.
  ASSERT_EQ(request.GetHeaderValue("authorization").rfind("ZYL4-ECDSA-P256-SHA256 ", 0), 0u);

  std::vector<Header> headers;
  for (const auto& [name, value] : request.GetHeaders()) headers.emplace_back(name, value);
  // The SDK's names are in lower case, while Send looks for the capitalized ones. Left alone, both
  // headers would be sent beside those the client writes. Header names are case-insensitive in
  // HTTP, so renaming them does not disturb the signature.
  for (Header& header : headers) {
    if (header.first == "content-type") header.first = "Content-Type";
    if (header.first == "host") header.first = "Host";
  }
  const auto accepted = Send(headers);
  EXPECT_EQ(accepted.first, 200) << accepted.second;

  for (Header& header : headers) {
    // Lower case here, unlike in the runtime's test, because these pairs come from the SDK's
    // request.
    if (header.first == "x-probe") header.second = "changed value";
  }
  EXPECT_EQ(Send(headers).first, 403);
}

// Bool yields false and true, and the naming function turns them into WithoutToken and WithToken
// in the test names.
INSTANTIATE_TEST_SUITE_P(Keys, RuntimeSigningOnTheWire, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithToken") : std::string("WithoutToken");
                         });

}  // namespace
