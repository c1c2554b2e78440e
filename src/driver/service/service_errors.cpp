#include "driver/service/service_errors.h"

#include "driver/zyl_logger.h"

namespace {
constexpr const char* kQuarloClientErrorPrefix = "[VeltroQuarlo][QuarloClientError]: ";
}  // namespace

std::string QuarloClientErrorMessage(const std::string& exception_name, int32_t error_type,
                                     const std::string& message) {
  return std::string(kQuarloClientErrorPrefix) + "ExceptionName: " + exception_name +
         ", ErrorType: " + std::to_string(error_type) + ", ExceptionMessage: " + message;
}

std::string FailedQueryMessage(int32_t error_type, const std::string& message) {
  return std::string(kQuarloClientErrorPrefix) + "ErrorType: " + std::to_string(error_type) +
         ", ExceptionMessage: " + message;
}

void ThrowQuarloClientError(const std::string& exception_name, int32_t error_type,
                            const std::string& message, const std::string& sqlstate) {
  THROW_SQL_EXCEPTION(QuarloClientErrorMessage(exception_name, error_type, message), sqlstate);
}
