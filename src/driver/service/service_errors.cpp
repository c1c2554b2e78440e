/*
 * Builds the texts of failed service calls and throws them as SQL exceptions.
 * ThrowOnFailureResponse in the header joins the pieces: it appends ServiceAnswerDetails to the
 * service's message and passes the whole to ThrowQuarloClientError, which adds the prefix, name
 * and type.
 */
#include "driver/service/service_errors.h"

#include "driver/zyl_logger.h"
#include "sdk/core/utils/endpoint_text.h"

namespace {
constexpr const char* kQuarloClientErrorPrefix = "[VeltroQuarlo][QuarloClientError]: ";
}  // namespace

std::string QuarloClientErrorMessage(const std::string& exception_name, int32_t error_type,
                                     const std::string& message) {
  return std::string(kQuarloClientErrorPrefix) + "ExceptionName: " + exception_name +
         ", ErrorType: " + std::to_string(error_type) + ", ExceptionMessage: " + message;
}

std::string FailedQueryMessage(int32_t error_type, const std::string& message) {
  // The reason is the service's text, as an error answer's message is.
  return std::string(kQuarloClientErrorPrefix) + "ErrorType: " + std::to_string(error_type) +
         ", ExceptionMessage: " + Zyl::Utils::SafeEndpointText(message);
}

void ThrowQuarloClientError(const std::string& exception_name, int32_t error_type,
                            const std::string& message, const std::string& sqlstate) {
  THROW_SQL_EXCEPTION(QuarloClientErrorMessage(exception_name, error_type, message), sqlstate);
}

std::string ServiceAnswerDetails(const std::string& operation, const std::string& endpoint,
                                 int status, const std::string& message) {
  // Zero or less means that no HTTP status arrived, so there is no answer to describe.
  if (status <= 0) return "";
  const std::string status_text = "HTTP status " + std::to_string(status);
  // The brackets are part of the search: "(HTTP status 503)" in the message drops the status here,
  // while a bare "HTTP status 503" does not.
  const bool named = message.find("(" + status_text + ")") != std::string::npos;
  std::string details = " (" + operation;
  if (!endpoint.empty()) details += " at " + endpoint;
  if (!named) details += ": " + status_text;
  return details + ")";
}
