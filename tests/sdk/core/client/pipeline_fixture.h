/*
 * Runs the service clients' request pipeline without a network, real signatures or waiting. A test
 * scripts answers, makes a call with a TestRequest whose fields steer the pipeline, and then reads
 * what the fake transport, signer and sleeper recorded. JsonClientRig ties these together; other
 * rigs can combine ScopedFakeHttp with an OpenClient themselves. The fake factory has to be
 * installed before a client is built, which the rig ensures by the order of its members.
 */
#pragma once
// A service client over a scripted HTTP client: the factory in force hands out one fake client
// that answers from a queue and records every request it was given (headers and body as sent).

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/auth/signer/zyl_auth_signer.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/client/json_error_marshaller.h"
#include "sdk/core/client/request_compression.h"
#include "sdk/core/client/retry_sleeper.h"
#include "sdk/core/client/xml_error_marshaller.h"
#include "sdk/core/client/zyl_json_client.h"
#include "sdk/core/client/zyl_xml_client.h"
#include "sdk/core/endpoint/zyl_endpoint.h"
#include "sdk/core/http/http_client.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/utils/crypto/hash.h"
#include "sdk/core/veltro_web_service_request.h"

namespace Zyl::testing {

// One scripted answer: a status with headers and body, or a transport failure.
struct ScriptedResponse {
  // The defaults describe an empty 200, which is also what the fake client answers once its script
  // has run out.
  int status = 200;
  Http::HeaderValueCollection headers;
  std::string body;
  // When set, only failureType is used; status, headers and body are ignored.
  bool transportFailure = false;
  Client::CoreErrors failureType = Client::CoreErrors::NETWORK_CONNECTION;
};

// What the fake client saw of one request.
struct SentRequest {
  std::string uri;
  Http::HttpMethod method = Http::HttpMethod::HTTP_GET;
  Http::HeaderValueCollection headers;
  std::string body;
  // Tells a request with an empty body stream from one with no stream at all; body is empty in
  // both cases.
  bool hasBody = false;
  std::string requestHashAlgorithm;
};

// Recording a request and choosing its answer happen under one lock, so concurrent calls cannot
// take the same entry or mix their records. The response is built from a copy after the lock is
// released.
class FakeHttpClient : public Http::HttpClient {
 public:
  std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>& request,
                                                  Utils::RateLimiter*,
                                                  Utils::RateLimiter*) override {
    // Stays at its defaults when the script is empty, so a call too many gets an empty 200 and not
    // an error. A test that scripts too few answers for its retries can therefore see a success.
    ScriptedResponse next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      SentRequest sent;
      sent.uri = request->GetUri().GetURIString();
      sent.method = request->GetMethod();
      sent.headers = request->GetHeaders();
      sent.requestHashAlgorithm = request->GetRequestHash().first;
      if (const auto& body = request->GetContentBody()) {
        sent.hasBody = true;
        // Read as a transport reads: to the end, leaving eof and fail set.
        char buffer[256];
        // The last, partial read fails but still delivers bytes, hence the gcount() check. A body
        // of 300 bytes gives 256, then a failed read with 44, then 0, which ends the loop. If a
        // retry passes the same stream without clearing and rewinding it, an empty body is
        // recorded.
        while (body->read(buffer, sizeof(buffer)) || body->gcount() > 0) {
          sent.body.append(buffer, static_cast<size_t>(body->gcount()));
        }
      }
      sent_.push_back(std::move(sent));
      if (!script_.empty()) {
        next = script_.front();
        // With repeatLast_ the final entry is never removed: a script of A and B answers A, B, B
        // and so on. Without it the queue drains to the default answer.
        if (script_.size() > 1 || !repeatLast_) script_.pop_front();
      }
    }
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    if (next.transportFailure) {
      response->SetClientErrorType(next.failureType);
      response->SetClientErrorMessage("scripted transport failure");
      // Returns before a status, header or body is set, as for a transfer that got no answer.
      return response;
    }
    response->SetResponseCode(static_cast<Http::HttpResponseCode>(next.status));
    for (const auto& [name, value] : next.headers) response->AddHeader(name, value);
    response->GetResponseBody() << next.body;
    // What the transport does while a body arrives: every validation hash sees it.
    for (const auto& hash : request->GetResponseValidationHashes()) {
      hash.second->Update(reinterpret_cast<const unsigned char*>(next.body.data()),
                          next.body.size());
    }
    return response;
  }
  bool SupportsChunkedTransferEncoding() const override { return supportsChunked; }

  // Replaces whatever is left of the earlier script. The requests recorded so far are kept, so
  // indexes into Sent() go on counting from the first request.
  void Script(std::vector<ScriptedResponse> responses, bool repeatLast = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(responses.begin(), responses.end());
    repeatLast_ = repeatLast;
  }
  // Hands out a copy made under the lock, so requests that arrive later do not change the caller's
  // list.
  std::vector<SentRequest> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  // Read without the lock, so set it before any other thread uses the client.
  bool supportsChunked = true;

 private:
  std::mutex mutex_;
  std::deque<ScriptedResponse> script_;
  bool repeatLast_ = false;
  std::vector<SentRequest> sent_;
};

// Ignores the configuration and returns the same client each time, so all service clients built
// while it is installed share one script and one record.
class FakeHttpClientFactory : public Http::HttpClientFactory {
 public:
  explicit FakeHttpClientFactory(std::shared_ptr<FakeHttpClient> client)
      : client_(std::move(client)) {}
  std::shared_ptr<Http::HttpClient> CreateHttpClient(
      const Client::ClientConfiguration&) const override {
    return client_;
  }
  std::shared_ptr<Http::HttpRequest> CreateHttpRequest(
      const Http::URI& uri, Http::HttpMethod method,
      const IOStreamFactory& streamFactory) const override {
    auto request = std::make_shared<Http::Standard::StandardHttpRequest>(uri, method);
    request->SetResponseStreamFactory(streamFactory);
    return request;
  }
  std::shared_ptr<Http::HttpRequest> CreateHttpRequest(
      const std::string& uri, Http::HttpMethod method,
      const IOStreamFactory& streamFactory) const override {
    return CreateHttpRequest(Http::URI(uri), method, streamFactory);
  }

 private:
  std::shared_ptr<FakeHttpClient> client_;
};

// Installs the fake for the life of the object.
class ScopedFakeHttp {
 public:
  // The factory is set for the whole process and not for one client, so a second object alive at
  // the same time would replace this one's fake, and the first to be destroyed would clean up for
  // both.
  ScopedFakeHttp() : client(std::make_shared<FakeHttpClient>()) {
    // The error names the marshallers look up; building it again keeps the table.
    Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Http::SetHttpClientFactory(std::make_shared<FakeHttpClientFactory>(client));
  }
  ~ScopedFakeHttp() { Http::CleanupHttp(); }
  std::shared_ptr<FakeHttpClient> client;
};

// Signs nothing; records what it was asked and can refuse.
class RecordingSigner : public Client::ZYLAuthSigner {
 public:
  using ZYLAuthSigner::SignRequest;
  bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                   bool) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    regions.push_back(region != nullptr ? region : "<none>");
    serviceNames.push_back(serviceName != nullptr ? serviceName : "<none>");
    if (succeed) request.SetHeaderValue("authorization", "signed");
    return succeed;
  }
  bool SignRequest(Http::HttpRequest& request) const override {
    return SignRequest(request, nullptr, nullptr, true);
  }
  bool PresignRequest(Http::HttpRequest&, const char*, const char*, int64_t) const override {
    return false;
  }
  bool PresignRequest(Http::HttpRequest&, const char*, int64_t) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, int64_t) const override { return false; }
  // The same name that tests pass to MakeRequestWithUnparsedResponse to choose a signer.
  const char* GetSignerName() const override { return "SignatureV4"; }

  // Set to false to make signing fail; the request then gets no authorization header.
  bool succeed = true;
  // Mutable because signing is const. Entry i here and entry i in serviceNames belong to the same
  // call. Tests read both without the lock, so only after the calls have returned.
  mutable std::vector<std::string> regions;
  mutable std::vector<std::string> serviceNames;

 private:
  mutable std::mutex mutex_;
};

// Records every back-off instead of waiting it out.
class RecordingSleeper : public Client::RetrySleeper {
 public:
  bool Sleep(std::chrono::milliseconds delay) override {
    // Kept in milliseconds and in call order, one entry for each back-off asked for.
    delays.push_back(delay.count());
    return true;
  }
  std::vector<int64_t> delays;
};

// A request with settable answers to the pipeline's questions.
class TestRequest : public VeltroWebServiceRequest {
 public:
  // Returns the same stream every time, so all attempts of a call share its read position and
  // state. It is null until SetBody is called, which sends no body.
  std::shared_ptr<std::iostream> GetBody() const override { return body; }
  Http::HeaderValueCollection GetHeaders() const override { return headers; }
  const char* GetServiceRequestName() const override { return "TestOperation"; }
  bool IsStreaming() const override { return streaming; }
  bool IsChunked() const override { return chunked; }
  bool IsEventStreamRequest() const override { return eventStream; }
  bool ShouldComputeContentMd5() const override { return contentMd5; }
  std::string GetChecksumAlgorithmName() const override { return checksumAlgorithm; }
  // Follows from the list, so naming one algorithm is enough to turn validation on.
  bool ShouldValidateResponseChecksum() const override { return !responseChecksums.empty(); }
  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override {
    return responseChecksums;
  }
  bool HasEmbeddedError(std::iostream&, const Http::HeaderValueCollection&) const override {
    return embeddedError;
  }
  Client::CompressionAlgorithm GetSelectedCompressionAlgorithm(
      const Client::RequestCompressionConfig&) const override {
    return compression;
  }

  // Makes a new stream, so the text is again read from its start even if the old stream was used
  // up.
  void SetBody(const std::string& text) { body = std::make_shared<std::stringstream>(text); }

  std::shared_ptr<std::iostream> body;
  Http::HeaderValueCollection headers;
  bool streaming = false;
  bool chunked = false;
  bool eventStream = false;
  bool contentMd5 = false;
  bool embeddedError = false;
  std::string checksumAlgorithm;
  std::vector<std::string> responseChecksums;
  Client::CompressionAlgorithm compression = Client::CompressionAlgorithm::NONE;
};

// Fixes the region and the retry strategy, so that expected hosts and attempt counts do not depend
// on the machine.
inline Client::ClientConfiguration LocalConfiguration() {
  Client::ClientConfiguration configuration(true, "legacy", true);
  configuration.region = "us-west-2";
  // Not whatever the developer's own profile says.
  configuration.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>();
  configuration.userAgent.clear();
  return configuration;
}

inline Endpoint::ZYLEndpoint EndpointAt(const std::string& url) {
  Endpoint::ZYLEndpoint endpoint;
  endpoint.SetURL(url);
  return endpoint;
}

// The protocol clients with their pipeline opened up for the tests.
template <typename Base>
class OpenClient : public Base {
 public:
  using Base::AdjustClockSkew;
  using Base::AttemptExhaustively;
  using Base::Base;
  using Base::MakeRequest;
  using Base::MakeRequestWithUnparsedResponse;
  using Base::SetRetrySleeper;
};

using TestJsonClient = OpenClient<Client::ZYLJsonClient>;

// A JSON client over the fake transport with a recording signer and sleeper.
struct JsonClientRig {
  // Takes the configuration by value so that a test can change one setting, such as a strategy
  // with 0 retries, and keep the rest.
  explicit JsonClientRig(Client::ClientConfiguration configuration = LocalConfiguration(),
                         std::shared_ptr<Client::ZYLErrorMarshaller> marshaller =
                             std::make_shared<Client::JsonErrorMarshaller>())
      : signer(std::make_shared<RecordingSigner>()),
        sleeper(std::make_shared<RecordingSleeper>()),
        client(std::make_shared<TestJsonClient>(configuration, signer, marshaller)) {
    client->SetServiceClientName("quarlo");
    // Must be set before the first call; until then a retry would not go through the recording
    // sleeper.
    client->SetRetrySleeper(sleeper);
  }
  Client::JsonOutcome Call(const TestRequest& request,
                           const std::string& url = "https://quarlo.us-west-2.zylapis.com/") {
    return client->MakeRequest(request, EndpointAt(url));
  }

  // Must stay the first member: members are built in this order, so the fake factory is in force
  // when the client is constructed, and it is removed only after the rig lets go of the client.
  ScopedFakeHttp http;
  std::shared_ptr<RecordingSigner> signer;
  std::shared_ptr<RecordingSleeper> sleeper;
  std::shared_ptr<TestJsonClient> client;
};

}  // namespace Zyl::testing
