/*
 * Turns an exception name or an HTTP status into a CoreError with a kind and a retryable flag. The
 * name path runs through a map that InitCoreErrorsMapper builds from kNamedErrors and publishes in
 * one atomic pointer, which GetErrorForName reads and CleanupCoreErrorsMapper frees. Readers take
 * no lock, so clean-up must come after the last lookup. The status path uses no table and works at
 * any time.
 */
#include "sdk/core/client/core_errors.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Zyl::Client {

namespace {

// One row per spelling. Rows that share a type also share the retryable flag; keep it so when
// adding one, or the same failure would be retried or not depending on how the service spells it.
struct NamedError {
  // Matched whole, letter case included, with no suffix stripped: a kind sent both with and
  // without "Exception" needs two rows.
  const char* name;
  CoreErrors type;
  bool retryable;
};

// The exception names services use for the core kinds, in the order they enter the table.
constexpr NamedError kNamedErrors[] = {
    {"IncompleteSignature", CoreErrors::INCOMPLETE_SIGNATURE, false},
    {"IncompleteSignatureException", CoreErrors::INCOMPLETE_SIGNATURE, false},
    {"InvalidSignatureException", CoreErrors::INVALID_SIGNATURE, false},
    {"InvalidSignature", CoreErrors::INVALID_SIGNATURE, false},
    {"InternalFailureException", CoreErrors::INTERNAL_FAILURE, true},
    {"InternalFailure", CoreErrors::INTERNAL_FAILURE, true},
    {"InternalServerError", CoreErrors::INTERNAL_FAILURE, true},
    {"InternalError", CoreErrors::INTERNAL_FAILURE, true},
    {"InvalidActionException", CoreErrors::INVALID_ACTION, false},
    {"InvalidAction", CoreErrors::INVALID_ACTION, false},
    {"InvalidClientTokenIdException", CoreErrors::INVALID_CLIENT_TOKEN_ID, false},
    {"InvalidClientTokenId", CoreErrors::INVALID_CLIENT_TOKEN_ID, false},
    {"InvalidParameterCombinationException", CoreErrors::INVALID_PARAMETER_COMBINATION, false},
    {"InvalidParameterCombination", CoreErrors::INVALID_PARAMETER_COMBINATION, false},
    {"InvalidParameterValueException", CoreErrors::INVALID_PARAMETER_VALUE, false},
    {"InvalidParameterValue", CoreErrors::INVALID_PARAMETER_VALUE, false},
    {"InvalidQueryParameterException", CoreErrors::INVALID_QUERY_PARAMETER, false},
    {"InvalidQueryParameter", CoreErrors::INVALID_QUERY_PARAMETER, false},
    {"MalformedQueryStringException", CoreErrors::MALFORMED_QUERY_STRING, false},
    {"MalformedQueryString", CoreErrors::MALFORMED_QUERY_STRING, false},
    {"MissingActionException", CoreErrors::MISSING_ACTION, false},
    {"MissingAction", CoreErrors::MISSING_ACTION, false},
    {"MissingAuthenticationTokenException", CoreErrors::MISSING_AUTHENTICATION_TOKEN, false},
    {"MissingAuthenticationToken", CoreErrors::MISSING_AUTHENTICATION_TOKEN, false},
    {"MissingParameterException", CoreErrors::MISSING_PARAMETER, false},
    {"MissingParameter", CoreErrors::MISSING_PARAMETER, false},
    {"OptInRequired", CoreErrors::OPT_IN_REQUIRED, false},
    {"RequestExpiredException", CoreErrors::REQUEST_EXPIRED, true},
    {"RequestExpired", CoreErrors::REQUEST_EXPIRED, true},
    {"ServiceUnavailableException", CoreErrors::SERVICE_UNAVAILABLE, true},
    {"ServiceUnavailableError", CoreErrors::SERVICE_UNAVAILABLE, true},
    {"ServiceUnavailable", CoreErrors::SERVICE_UNAVAILABLE, true},
    {"RequestThrottledException", CoreErrors::THROTTLING, true},
    {"RequestThrottled", CoreErrors::THROTTLING, true},
    {"ThrottlingException", CoreErrors::THROTTLING, true},
    {"ThrottledException", CoreErrors::THROTTLING, true},
    {"Throttling", CoreErrors::THROTTLING, true},
    {"ValidationErrorException", CoreErrors::VALIDATION, false},
    {"ValidationException", CoreErrors::VALIDATION, false},
    {"ValidationError", CoreErrors::VALIDATION, false},
    {"AccessDeniedException", CoreErrors::ACCESS_DENIED, false},
    {"AccessDenied", CoreErrors::ACCESS_DENIED, false},
    {"ResourceNotFoundException", CoreErrors::RESOURCE_NOT_FOUND, false},
    {"ResourceNotFound", CoreErrors::RESOURCE_NOT_FOUND, false},
    {"UnrecognizedClientException", CoreErrors::UNRECOGNIZED_CLIENT, false},
    {"UnrecognizedClient", CoreErrors::UNRECOGNIZED_CLIENT, false},
    {"SlowDownException", CoreErrors::SLOW_DOWN, true},
    {"SlowDown", CoreErrors::SLOW_DOWN, true},
    {"SignatureDoesNotMatchException", CoreErrors::SIGNATURE_DOES_NOT_MATCH, false},
    {"SignatureDoesNotMatch", CoreErrors::SIGNATURE_DOES_NOT_MATCH, false},
    {"InvalidAccessKeyIdException", CoreErrors::INVALID_ACCESS_KEY_ID, false},
    {"InvalidAccessKeyId", CoreErrors::INVALID_ACCESS_KEY_ID, false},
    {"RequestTimeTooSkewedException", CoreErrors::REQUEST_TIME_TOO_SKEWED, true},
    {"RequestTimeTooSkewed", CoreErrors::REQUEST_TIME_TOO_SKEWED, true},
    {"RequestTimeoutException", CoreErrors::REQUEST_TIMEOUT, true},
    {"RequestTimeout", CoreErrors::REQUEST_TIMEOUT, true},
};

using NameTable = std::map<std::string, CoreError, std::less<>>;

// Written only by start-up and shut-down, which run before the first client and after the last;
// lookups from any thread read it without a lock.
std::atomic<NameTable*> nameTable{nullptr};

}  // namespace

// Unlisted 5xx statuses such as 501 give false here, although GetErrorForHttpResponseCode marks
// its error for 501 as retryable.
bool IsRetryableHttpResponseCode(Http::HttpResponseCode responseCode) {
  switch (static_cast<int32_t>(responseCode)) {
    case 408:
    case 419:
    case 429:
    case 440:
    case 500:
    case 502:
    case 503:
    case 504:
    case 509:
    case 598:
    case 599:
      return true;
    default:
      return false;
  }
}

namespace CoreErrorsMapper {

void InitCoreErrorsMapper() {
  if (nameTable.load() != nullptr) return;
  // The unique_ptr owns the table while it is filled, so a failed allocation frees it and leaves
  // nameTable null.
  auto table = std::make_unique<NameTable>();
  for (const NamedError& entry : kNamedErrors) {
    // emplace keeps the first entry of a name.
    table->emplace(entry.name, CoreError(entry.type, entry.retryable));
  }
  // Published only when complete: a lookup sees either no table or all the names. Ownership passes
  // to nameTable until the clean-up.
  nameTable.store(table.release());
}

// The exchange makes a second call delete null, which does nothing, and lets a later
// InitCoreErrorsMapper build a new table.
void CleanupCoreErrorsMapper() { delete nameTable.exchange(nullptr); }

CoreError GetErrorForName(const char* errorName) {
  const NameTable* table = nameTable.load();
  if (table != nullptr && errorName != nullptr) {
    // std::less<> in NameTable allows the search with a string_view, without building a
    // std::string for each lookup.
    const auto found = table->find(std::string_view(errorName));
    // Returned as a copy, so a caller can add details to its error without changing the table, and
    // the error outlives the clean-up.
    if (found != table->end()) return found->second;
  }
  return CoreError(CoreErrors::UNKNOWN, false);
}

// The kind comes from the switch, and the flag from the shared status list unless the kind stays
// UNKNOWN. So 403 gives ACCESS_DENIED, not retryable, and 503 gives SERVICE_UNAVAILABLE,
// retryable.
CoreError GetErrorForHttpResponseCode(Http::HttpResponseCode responseCode) {
  const bool retryable = IsRetryableHttpResponseCode(responseCode);
  const int32_t status = static_cast<int32_t>(responseCode);
  CoreErrors type;
  switch (status) {
    case 401:
    case 403:
      type = CoreErrors::ACCESS_DENIED;
      break;
    case 404:
      type = CoreErrors::RESOURCE_NOT_FOUND;
      break;
    // All six are also in the list of IsRetryableHttpResponseCode, so every REQUEST_TIMEOUT made
    // here is retryable.
    case 408:
    case 419:
    case 440:
    case 504:
    case 598:
    case 599:
      type = CoreErrors::REQUEST_TIMEOUT;
      break;
    case 429:
      type = CoreErrors::SLOW_DOWN;
      break;
    case 500:
      type = CoreErrors::INTERNAL_FAILURE;
      break;
    case 503:
      type = CoreErrors::SERVICE_UNAVAILABLE;
      break;
    case 509:
      type = CoreErrors::THROTTLING;
      break;
    default:
      type = CoreErrors::UNKNOWN;
      break;
  }
  // For an UNKNOWN kind the range decides instead of the list: 501 and 502 are retryable as server
  // errors, 418 is not.
  CoreError error(type, type == CoreErrors::UNKNOWN ? (status >= 500 && status <= 599) : retryable);
  error.SetResponseCode(responseCode);
  return error;
}

}  // namespace CoreErrorsMapper

}  // namespace Zyl::Client
