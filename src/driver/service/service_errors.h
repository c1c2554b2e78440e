#pragma once
// How a failed service call becomes the driver's error: the texts of the query-service client's
// failures and the one throw that every caller of a service operation goes through.

#include <cstdint>
#include <string>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/http_response_code.h"

// "[VeltroQuarlo][QuarloClientError]: ExceptionName: <name>, ErrorType: <type>, ExceptionMessage:
// <message>".
std::string QuarloClientErrorMessage(const std::string& exception_name, int32_t error_type,
                                     const std::string& message);

// A query that ended FAILED or CANCELLED: "[VeltroQuarlo][QuarloClientError]: ErrorType: <type>,
// ExceptionMessage: <message>" (no exception name: the query's status carries none).
std::string FailedQueryMessage(int32_t error_type, const std::string& message);

// What follows the service's message when the service answered: " (<operation> at
// <endpoint>: HTTP status <status>)", as a transfer that failed names where it went. The status is
// left out where the message names it already (an answer without a body); nothing is added for a
// request that had no answer (its message names the endpoint).
std::string ServiceAnswerDetails(const std::string& operation, const std::string& endpoint,
                                 int status, const std::string& message);

// Throws SqlException (the message above, `sqlstate`, -1) for a failed outcome of the query or
// streaming client, after logging it.
[[noreturn]] void ThrowQuarloClientError(const std::string& exception_name, int32_t error_type,
                                         const std::string& message, const std::string& sqlstate);
// `operation`: the service operation that failed ("GetQueryExecution"), named with the answer.
template <class FailedOutcome>
[[noreturn]] void ThrowOnFailureResponse(const FailedOutcome& outcome, const std::string& sqlstate,
                                         const std::string& operation) {
  const auto& error = outcome.GetError();
  const std::string& message = error.GetMessage();
  ThrowQuarloClientError(
      error.GetExceptionName(), static_cast<int32_t>(error.GetErrorType()),
      message + ServiceAnswerDetails(operation, error.GetEndpoint(),
                                     static_cast<int>(error.GetResponseCode()), message),
      sqlstate);
}

// The SQLSTATE of a failed connection check. "08001" when the service never answered (no HTTP
// status reached the client: a refused or reset connection, a name that does not resolve, a TLS
// handshake or certificate failure, a time-out) or the client refused the address before sending
// (a host name it cannot send to), so pools and applications try again or mend the settings
// rather than ask for other credentials; "28000" for any answer of the service and every other
// failure.
template <class ServiceError>
const char* ConnectionCheckSqlState(const ServiceError& error) {
  const auto type = static_cast<int32_t>(error.GetErrorType());
  const bool unsent = type == static_cast<int32_t>(Zyl::Client::CoreErrors::NETWORK_CONNECTION) ||
                      type == static_cast<int32_t>(Zyl::Client::CoreErrors::VALIDATION);
  return unsent && error.GetResponseCode() == Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE
             ? "08001"
             : "28000";
}
