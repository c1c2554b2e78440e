/*
 * Puts a first-contact rule in front of a wrapped retry strategy. RequestBookkeeping sets a flag
 * once an outcome shows that the endpoint answered; until then ShouldRetry ends the call on
 * failures that IsUnreachableServiceError recognises by the curl code in the error's text. Delays,
 * attempt limits and send tokens come straight from the wrapped strategy.
 */
#include "driver/service/first_contact_retry_strategy.h"

#include <curl/curl.h>

#include <charconv>
#include <string>
#include <utility>

#include "sdk/core/http/curl/transfer_failure_text.h"
#include "sdk/core/http/http_response_code.h"

namespace {

// The HTTP client reports a transfer that failed as "curlCode: <number>, <text>".
bool CurlCodeOf(const std::string& message, int& code) {
  static constexpr std::string_view kPrefix = "curlCode: ";
  if (message.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const char* first = message.data() + kPrefix.size();
  const char* last = message.data() + message.size();
  const auto [end, failure] = std::from_chars(first, last, code);
  // The number must be followed by a comma: "curlCode: 7, text" gives 7, while "curlCode: 7"
  // alone, a missing number or one too big for int is refused.
  return failure == std::errc() && end != first && end != last && *end == ',';
}

}  // namespace

bool IsUnreachableServiceError(const Zyl::Client::CoreError& error) {
  if (error.GetErrorType() != Zyl::Client::CoreErrors::NETWORK_CONNECTION ||
      error.GetResponseCode() != Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE) {
    return false;
  }
  int code = 0;
  // Without a readable code the failure is not called unreachable, so the wrapped strategy
  // decides.
  if (!CurlCodeOf(error.GetMessage(), code)) return false;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return true;
    case CURLE_SSL_CONNECT_ERROR:
      // Final only when the answer showed a plain endpoint; a reset in the handshake may pass.
      return Zyl::Http::ShowsPlainEndpoint(error.GetMessage());
    // Other codes, a time-out among them, may pass and stay retryable.
    default:
      return false;
  }
}

FirstContactRetryStrategy::FirstContactRetryStrategy(
    std::shared_ptr<Zyl::Client::RetryStrategy> wrapped)
    : wrapped_(std::move(wrapped)) {}

std::shared_ptr<FirstContactRetryStrategy> FirstContactRetryStrategy::ForAnotherEndpoint() const {
  // The new object starts with its own unset flag and shares only the wrapped strategy.
  return std::make_shared<FirstContactRetryStrategy>(wrapped_);
}

bool FirstContactRetryStrategy::ShouldRetry(const Zyl::Client::CoreError& error,
                                            int32_t attemptedRetries) const {
  // Once the flag is set, the error text is no longer parsed.
  if (!answered_.load() && IsUnreachableServiceError(error)) return false;
  return wrapped_->ShouldRetry(error, attemptedRetries);
}

int32_t FirstContactRetryStrategy::CalculateDelayBeforeNextRetry(
    const Zyl::Client::CoreError& error, int32_t attemptedRetries) const {
  return wrapped_->CalculateDelayBeforeNextRetry(error, attemptedRetries);
}

int32_t FirstContactRetryStrategy::GetMaxAttempts() const { return wrapped_->GetMaxAttempts(); }

void FirstContactRetryStrategy::GetSendToken() { wrapped_->GetSendToken(); }

bool FirstContactRetryStrategy::HasSendToken() { return wrapped_->HasSendToken(); }

void FirstContactRetryStrategy::RequestBookkeeping(const Zyl::Client::HttpResponseOutcome& outcome,
                                                   const Zyl::Client::CoreError& lastError) {
  NoteAnswer(outcome);
  wrapped_->RequestBookkeeping(outcome, lastError);
}

void FirstContactRetryStrategy::RequestBookkeeping(
    const Zyl::Client::HttpResponseOutcome& outcome) {
  NoteAnswer(outcome);
  wrapped_->RequestBookkeeping(outcome);
}

const char* FirstContactRetryStrategy::GetStrategyName() const {
  return wrapped_->GetStrategyName();
}

void FirstContactRetryStrategy::NoteAnswer(const Zyl::Client::HttpResponseOutcome& outcome) {
  // An error status such as 503 counts as an answer too. The flag is never cleared, so later
  // refused connections go to the wrapped strategy.
  if (outcome.IsSuccess() ||
      outcome.GetError().GetResponseCode() != Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE) {
    answered_.store(true);
  }
}
