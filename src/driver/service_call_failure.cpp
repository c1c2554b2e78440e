/*
 * Formats a failed service call's exception name, error type and message into one prefixed text
 * and throws it as an SQL exception with the caller's SQLSTATE.
 */
#include "driver/service_call_failure.h"

#include "driver/zyl_logger.h"

void ThrowServiceCallFailure(const std::string& exceptionName, int32_t errorType,
                             const std::string& message, const std::string& sqlstate) {
  const std::string text = "[VeltroQuarlo][QuarloClientError]: ExceptionName: " + exceptionName +
                           ", ErrorType: " + std::to_string(errorType) +
                           ", ExceptionMessage: " + message;
  THROW_SQL_EXCEPTION(text, sqlstate);
}
