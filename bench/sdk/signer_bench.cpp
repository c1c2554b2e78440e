// The cost of signing one typical query-service call in the header form: a JSON body of a few
// hundred bytes, the call's usual headers, fixed keys with a session token. Each iteration
// builds a fresh request, as every attempt of the pipeline does.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "sdk/core/auth/signer/zyl_auth_event_stream_v4_signer.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/http/standard/standard_http_request.h"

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
    benchmark::DoNotOptimize(signer.SignRequest(request));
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
    benchmark::DoNotOptimize(signer.SignRequest(request, false));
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
    benchmark::DoNotOptimize(signer.SignEvent(message, prior));
  }
}
BENCHMARK(BM_SignEvent);

}  // namespace
