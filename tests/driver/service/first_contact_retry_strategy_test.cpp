/*
 * Checks whether a failed request is tried again, which depends on whether the service has
 * answered before. A table of sample failures runs against fresh strategies to cover the time
 * before any answer; the other tests report an answer through RequestBookkeeping first and then
 * ask ShouldRetry. What was reported stays in the strategy, so the order of these calls decides
 * the result. Attempt limit and delay come from the wrapped strategy.
 */
#include "driver/service/first_contact_retry_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/core/client/default_retry_strategy.h"
#include "sdk/core/http/standard/standard_http_response.h"

namespace {

using Zyl::Client::CoreError;
using Zyl::Client::CoreErrors;
using Zyl::Client::HttpResponseOutcome;
using Zyl::Http::HttpResponseCode;

// No response code is set, so this stands for a request that got no answer. It is marked
// retryable, so a refusal to retry it comes from the wrapper and not from the error's own flag.
CoreError TransferFailure(const std::string& message) {
  return CoreError(CoreErrors::NETWORK_CONNECTION, "", message, true);
}

// The response code is what makes such an error count as an answer from the service, whatever its
// type.
CoreError Answered(CoreErrors type, const std::string& name, HttpResponseCode status,
                   bool retryable) {
  CoreError error(type, name, "the service's message", retryable);
  error.SetResponseCode(status);
  return error;
}

struct Failure {
  const char* name;
  CoreError error;
  // Expected from ShouldRetry(error, 0) after the strategy was told of this one error. For entries
  // built by Answered that report is already an answer, so the wrapped strategy's verdict shows.
  bool retried_before_any_answer;
};

std::vector<Failure> Failures() {
  // The transfer failures share one error type and the retryable flag, so only the message tells
  // them apart. The curl code alone is not enough: two entries carry code 35 and expect opposite
  // results.
  return {
      {"refused", TransferFailure("curlCode: 7, Couldn't connect to server"), false},
      {"unknown host", TransferFailure("curlCode: 6, Couldn't resolve host name"), false},
      {"unknown proxy", TransferFailure("curlCode: 5, Couldn't resolve proxy name"), false},
      {"certificate",
       TransferFailure("curlCode: 60, SSL peer certificate or SSH remote key was "
                       "not OK"),
       false},
      {"plain endpoint spoken to in TLS",
       TransferFailure("curlCode: 35, SSL connect error while connecting to "
                       "https://127.0.0.1:8443: the endpoint does not speak TLS; if the endpoint "
                       "is plain HTTP, write http:// instead of https://"),
       false},
      // A handshake cut short says nothing of the endpoint: it may pass next time.
      {"reset in the TLS handshake",
       TransferFailure("curlCode: 35, SSL connect error while connecting to "
                       "https://127.0.0.1:8443: the TLS handshake failed; check that the endpoint "
                       "speaks TLS on this port"),
       true},
      {"CA file",
       TransferFailure("curlCode: 77, Problem with the SSL CA cert (path? access "
                       "rights?)"),
       false},
      // Failures that may pass: the connection was made, or the wait ran out.
      {"reset", TransferFailure("curlCode: 56, Failure when receiving data from the peer"), true},
      {"timed out", TransferFailure("curlCode: 28, Timeout was reached"), true},
      {"short body",
       TransferFailure("Response body length doesn't match the content-length "
                       "header."),
       true},
      {"throttled",
       Answered(CoreErrors::THROTTLING, "ThrottlingException", HttpResponseCode::TOO_MANY_REQUESTS,
                true),
       true},
      {"unavailable",
       Answered(CoreErrors::SERVICE_UNAVAILABLE, "ServiceUnavailable",
                HttpResponseCode::SERVICE_UNAVAILABLE, true),
       true},
      // The wrapped strategy's own refusal stands.
      {"access denied",
       Answered(CoreErrors::ACCESS_DENIED, "AccessDeniedException", HttpResponseCode::FORBIDDEN,
                false),
       false},
  };
}

// At most 10 retries, and a delay that starts from 25 ms and doubles with each retry. The limits
// and delays expected below follow from these two numbers.
std::shared_ptr<Zyl::Client::DefaultRetryStrategy> Legacy() {
  return std::make_shared<Zyl::Client::DefaultRetryStrategy>(10, 25);
}

TEST(FirstContactRetryStrategy, BeforeAnyAnswerAnUnreachableServiceIsNotRetried) {
  for (const Failure& failure : Failures()) {
    SCOPED_TRACE(failure.name);
    // A new strategy for each failure, since an answer noted for one entry would change the
    // verdict on the next.
    FirstContactRetryStrategy strategy(Legacy());
    strategy.RequestBookkeeping(HttpResponseOutcome(failure.error));
    EXPECT_EQ(strategy.ShouldRetry(failure.error, 0), failure.retried_before_any_answer);
    // Attempt 10 has used up the 10 retries, so even the entries retried at attempt 0 are refused
    // here.
    EXPECT_FALSE(strategy.ShouldRetry(failure.error, 10)) << "the wrapped limit still applies";
  }
}

TEST(FirstContactRetryStrategy, OnceTheServiceAnsweredTheWrappedStrategyDecidesAlone) {
  const CoreError refused = TransferFailure("curlCode: 7, Couldn't connect to server");
  const HttpResponseOutcome success(std::make_shared<Zyl::Http::Standard::StandardHttpResponse>(
      std::shared_ptr<const Zyl::Http::HttpRequest>()));
  // A success answers, and so does an error that came with a status.
  const std::vector<HttpResponseOutcome> answers = {
      success, HttpResponseOutcome(Answered(CoreErrors::SERVICE_UNAVAILABLE, "",
                                            HttpResponseCode::SERVICE_UNAVAILABLE, true))};
  for (const HttpResponseOutcome& answer : answers) {
    FirstContactRetryStrategy strategy(Legacy());
    strategy.RequestBookkeeping(answer);
    // A refusal reported after the answer must not undo it: the strategy keeps knowing that the
    // service was reached.
    strategy.RequestBookkeeping(HttpResponseOutcome(refused), refused);
    EXPECT_TRUE(strategy.ShouldRetry(refused, 0));
    // 25 ms times 2 to the power of 3 is 200 ms.
    EXPECT_EQ(strategy.CalculateDelayBeforeNextRetry(refused, 3), 200);
    // The first attempt plus 10 retries.
    EXPECT_EQ(strategy.GetMaxAttempts(), 11);
  }
}

// The streaming endpoint is another address: the query endpoint's answer says nothing of it.
TEST(FirstContactRetryStrategy, AnotherEndpointWaitsForItsOwnAnswer) {
  const CoreError refused = TransferFailure("curlCode: 7, Couldn't connect to server");
  const HttpResponseOutcome success(std::make_shared<Zyl::Http::Standard::StandardHttpResponse>(
      std::shared_ptr<const Zyl::Http::HttpRequest>()));
  FirstContactRetryStrategy query(Legacy());
  // Taken before any answer is reported, so the two strategies start out equal and differ only by
  // what each is told afterwards.
  const std::shared_ptr<FirstContactRetryStrategy> stream = query.ForAnotherEndpoint();
  query.RequestBookkeeping(success);
  EXPECT_TRUE(query.ShouldRetry(refused, 0));
  EXPECT_FALSE(stream->ShouldRetry(refused, 0));
  stream->RequestBookkeeping(success);
  EXPECT_TRUE(stream->ShouldRetry(refused, 0));
  EXPECT_EQ(stream->GetMaxAttempts(), 11) << "the wrapped strategy stays the same";
}

}  // namespace
