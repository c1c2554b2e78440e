#pragma once
// How a failed query-service call reaches the application: one SqlException whose message names
// the service's exception, its error type and its message.

#include <cstdint>
#include <string>

#include "sdk/core/client/zyl_error.h"

// "[VeltroQuarlo][QuarloClientError]: ExceptionName: <name>, ErrorType: <type>,
// ExceptionMessage: <message>" with the given SQLSTATE; logged before it is thrown.
[[noreturn]] void ThrowServiceCallFailure(const std::string& exceptionName, int32_t errorType,
                                          const std::string& message, const std::string& sqlstate);

template <class ErrorType>
[[noreturn]] void ThrowServiceCallFailure(const Zyl::Client::ZYLError<ErrorType>& error,
                                          const std::string& sqlstate) {
  ThrowServiceCallFailure(error.GetExceptionName(), static_cast<int32_t>(error.GetErrorType()),
                          error.GetMessage(), sqlstate);
}
