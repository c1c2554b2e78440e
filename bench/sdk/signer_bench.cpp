// The cost of signing one typical query-service call in the header form: a JSON body of a few
// hundred bytes, the call's usual headers, fixed keys with a session token. Each iteration
// builds a fresh request, as every attempt of the pipeline does. The runtime signer is timed
// beside the SDK's: HMAC, and the asymmetric form with fresh credentials each time (so the key
// derivation and its import are part of every signature).
#include <benchmark/benchmark.h>
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/http/request_response.h>
#include <zyl/io/stream.h>

#include <memory>
#include <sstream>
#include <string>

#include "crt/wrappers/api_allocator.h"
#include "sdk/core/auth/signer/zyl_auth_event_stream_v4_signer.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "support/bench_checks.h"

namespace {

using Zyl::Auth::SimpleZYLCredentialsProvider;
using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthV4Signer;
using Zyl::Http::HttpMethod;
using Zyl::Http::Standard::StandardHttpRequest;

std::shared_ptr<SimpleZYLCredentialsProvider> Keys() {
  return std::make_shared<SimpleZYLCredentialsProvider>(
      ZYLCredentials("AKIDQUARLOEXAMPLE", "qRsT/uVwX+yZ0123456789abcdefGHIJKLMNopq",
                     std::string(700, 'T')));
}

const std::string& QueryBody() {
  static const std::string body =
      R"({"QueryString":"SELECT col_a, col_b, count(*) FROM sales.orders WHERE day > )"
      R"(date '2024-01-01' GROUP BY 1, 2","QueryExecutionContext":{"Database":"sales",)"
      R"("Catalog":"QorDataCatalog"},"WorkGroup":"primary","ClientRequestToken":)"
      R"("5b1c6f0e-8d4a-4c1e-9f7a-3e2d1c0b9a87"})";
  return body;
}

StandardHttpRequest QueryRequest() {
  StandardHttpRequest request("https://quarlo.us-west-2.zyl.test/", HttpMethod::HTTP_POST);
  request.SetHeaderValue("content-type", "application/x-qor-json-1.1");
  request.SetHeaderValue("x-qor-target", "QuarloService.StartQueryExecution");
  request.SetHeaderValue("user-agent", "quarlo-odbc/2.0 lang/c++#17 os/Linux");
  request.SetHeaderValue("qor-sdk-invocation-id", "9F3E1C2A-7B6D-4E5F-8A9B-0C1D2E3F4A5B");
  request.SetHeaderValue("qor-sdk-request", "attempt=1; max=3");
  request.SetHeaderValue("content-length", std::to_string(QueryBody().size()));
  request.AddContentBody(std::make_shared<std::stringstream>(QueryBody()));
  return request;
}

void BM_SignQueryRequest(benchmark::State& state) {
  const ZYLAuthV4Signer signer(Keys(), "quarlo", "us-west-2",
                               ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true);
  for (auto _ : state) {
    StandardHttpRequest request = QueryRequest();
    if (BenchFailed(state, !signer.SignRequest(request), "the request was not signed")) break;
  }
}
BENCHMARK(BM_SignQueryRequest);

// The same call with the body left unsigned over HTTPS: what the canonical request and the key
// chain cost without the body hash.
void BM_SignQueryRequestUnsignedBody(benchmark::State& state) {
  const ZYLAuthV4Signer signer(Keys(), "quarlo", "us-west-2",
                               ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true);
  for (auto _ : state) {
    StandardHttpRequest request = QueryRequest();
    if (BenchFailed(state, !signer.SignRequest(request, false), "the request was not signed")) {
      break;
    }
  }
}
BENCHMARK(BM_SignQueryRequestUnsignedBody);

// One chunk signature with the day's key already made.
void BM_SignEvent(benchmark::State& state) {
  const Zyl::Client::ZYLAuthEventStreamV4Signer signer(Keys(), "quarlo", "us-west-2");
  std::string prior(64, '0');
  for (auto _ : state) {
    Zyl::Utils::Event::EventStreamMessage message;
    message.WriteEventPayload(QueryBody());
    if (BenchFailed(state, !signer.SignEvent(message, prior), "the event was not signed")) break;
  }
}
BENCHMARK(BM_SignEvent);

// The runtime library is started once for the whole run.
void StartRuntimeSigning() {
  static const bool started = [] {
    zyl_auth_library_init(Zyl::Crt::ApiAllocator());
    return true;
  }();
  (void)started;
}

zyl_byte_cursor BenchBytes(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}

// What the runtime signer reported: its completion's error, and whether the result was applied.
struct RuntimeSigning {
  zyl_http_message* request = nullptr;
  int error = -1;
  bool applied = false;
};

// One runtime signing run over the query call, with credentials made for it. False when the
// signer refused the run, reported an error or gave a result that could not be applied.
bool SignWithRuntime(zyl_signing_algorithm algorithm) {
  zyl_allocator* allocator = Zyl::Crt::ApiAllocator();
  zyl_http_message* request = zyl_http_message_new_request(allocator);
  zyl_http_message_set_request_method(request, BenchBytes("POST"));
  zyl_http_message_set_request_path(request, BenchBytes("/"));
  static const std::string headers[][2] = {
      {"host", "quarlo.us-west-2.zyl.test"},
      {"content-type", "application/x-qor-json-1.1"},
      {"x-qor-target", "QuarloService.StartQueryExecution"},
      {"user-agent", "quarlo-odbc/2.0 lang/c++#17 os/Linux"},
      {"qor-sdk-invocation-id", "9F3E1C2A-7B6D-4E5F-8A9B-0C1D2E3F4A5B"},
      {"qor-sdk-request", "attempt=1; max=3"},
      {"content-length", std::to_string(QueryBody().size())}};
  for (const auto& header : headers) {
    zyl_http_message_add_header(request, {BenchBytes(header[0]), BenchBytes(header[1]),
                                          ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  }
  zyl_input_stream* body = zyl_input_stream_new_from_cursor(allocator, BenchBytes(QueryBody()));
  zyl_http_message_set_body_stream(request, body);
  static const std::string token(700, 'T');
  zyl_credentials* keys = zyl_credentials_new(
      allocator, BenchBytes("AKIDQUARLOEXAMPLE"),
      BenchBytes("qRsT/uVwX+yZ0123456789abcdefGHIJKLMNopq"), BenchBytes(token), 0);
  zyl_signing_config_zyl config{};
  config.config_type = ZYL_SIGNING_CONFIG_ZYL;
  config.algorithm = algorithm;
  config.signature_type = ZYL_ST_HTTP_REQUEST_HEADERS;
  config.region = zyl_byte_cursor_from_c_str("us-west-2");
  config.service = zyl_byte_cursor_from_c_str("quarlo");
  zyl_date_time_init_now(&config.date);
  config.flags.use_double_uri_encode = 1;
  config.flags.should_normalize_uri_path = 1;
  config.signed_body_header = ZYL_SBHT_X_QOR_CONTENT_SHA256;
  config.credentials = keys;
  zyl_signable* signable = zyl_signable_new_http_request(allocator, request);
  RuntimeSigning signing;
  signing.request = request;
  // With explicit credentials the completion runs before the call returns.
  const int started = zyl_sign_request(
      allocator, signable, reinterpret_cast<const zyl_signing_config_base*>(&config),
      [](zyl_signing_result* result, int error, void* data) {
        auto* run = static_cast<RuntimeSigning*>(data);
        run->error = error;
        run->applied =
            result != nullptr && zyl_apply_signing_result_to_http_request(
                                     run->request, Zyl::Crt::ApiAllocator(), result) == 0;
      },
      &signing);
  benchmark::DoNotOptimize(zyl_http_message_get_header_count(request));
  zyl_signable_destroy(signable);
  zyl_credentials_release(keys);
  zyl_input_stream_release(body);
  zyl_http_message_release(request);
  return started == 0 && signing.error == 0 && signing.applied;
}

void BM_RuntimeSignQueryRequestHmac(benchmark::State& state) {
  StartRuntimeSigning();
  for (auto _ : state) {
    if (BenchFailed(state, !SignWithRuntime(ZYL_SIGNING_ALGORITHM_V4),
                    "the runtime signer failed")) {
      break;
    }
  }
}
BENCHMARK(BM_RuntimeSignQueryRequestHmac);

void BM_RuntimeSignQueryRequestAsymmetric(benchmark::State& state) {
  StartRuntimeSigning();
  for (auto _ : state) {
    if (BenchFailed(state, !SignWithRuntime(ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC),
                    "the runtime signer failed")) {
      break;
    }
  }
}
BENCHMARK(BM_RuntimeSignQueryRequestAsymmetric);

// The SDK signer's asymmetric form: its request converted for the runtime and back.
void BM_SignQueryRequestAsymmetric(benchmark::State& state) {
  StartRuntimeSigning();
  const ZYLAuthV4Signer signer(Keys(), "quarlo", "us-west-2",
                               ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true,
                               ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  for (auto _ : state) {
    StandardHttpRequest request = QueryRequest();
    if (BenchFailed(state, !signer.SignRequest(request), "the request was not signed")) break;
  }
}
BENCHMARK(BM_SignQueryRequestAsymmetric);

}  // namespace
