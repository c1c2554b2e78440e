/*
 * Passes each statement the SDK has formatted to the driver log while that log is on; a failure
 * there is reported to stderr and does not travel back into the SDK.
 */
#include "driver/zyl_sdk_logger.h"

#include "driver/zyl_logger.h"

ZylSdkLogger::ZylSdkLogger() : FormattedLogSystem(Zyl::Utils::Logging::LogLevel::Trace) {
  LOG_MSG("create zyl_logger");
}

ZylSdkLogger::~ZylSdkLogger() { LOG_MSG("destroy zyl_logger"); }

void ZylSdkLogger::ProcessFormattedStatement(std::string statement) {
  try {
    Logger* logger = DriverLogger();
    if (logger == nullptr || !logger->IsEnabled()) return;
    logger->WriteRaw(statement);
  } catch (const std::exception& error) {
    driver_log::ReportLoggerFailure(error.what());
  } catch (...) {
    driver_log::ReportLoggerFailure(nullptr);
  }
}
