#include "driver/zyl_sdk_logger.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "driver/zyl_logger.h"
#include "platform/clock.h"

using Zyl::Utils::Logging::LogLevel;

namespace {

const char* LevelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal:
      return "[FATAL] ";
    case LogLevel::Error:
      return "[ERROR] ";
    case LogLevel::Warn:
      return "[WARN] ";
    case LogLevel::Info:
      return "[INFO] ";
    case LogLevel::Debug:
      return "[DEBUG] ";
    case LogLevel::Trace:
      return "[TRACE] ";
    default:
      return "[OFF] ";
  }
}

std::string UtcTime() {
  const std::time_t now =
      std::chrono::system_clock::to_time_t(quarlo::platform::CurrentClock().Now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return buffer;
}

}  // namespace

std::string FormatSdkLogLine(LogLevel level, const char* tag, const std::string& message) {
  std::string line = LevelLabel(level);
  line += UtcTime();
  line += ' ';
  line += tag != nullptr ? tag : "";
  line += " [";
  line += GetThreadIdText();
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

ZylSdkLogger::ZylSdkLogger() { LOG_MSG("create zyl_logger"); }

ZylSdkLogger::~ZylSdkLogger() { LOG_MSG("destroy zyl_logger"); }

void ZylSdkLogger::Log(LogLevel level, const char* tag, const char* format, ...) {
  try {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (size > 0) {
      message.resize(static_cast<size_t>(size) + 1);
      std::vsnprintf(message.data(), message.size(), format, arguments);
      message.resize(static_cast<size_t>(size));
    }
    va_end(arguments);
    ProcessFormattedStatement(FormatSdkLogLine(level, tag, message));
  } catch (...) {
    driver_log::ReportLoggerFailure(nullptr);
  }
}

void ZylSdkLogger::LogStream(LogLevel level, const char* tag, const std::ostringstream& message) {
  try {
    ProcessFormattedStatement(FormatSdkLogLine(level, tag, message.str()));
  } catch (...) {
    driver_log::ReportLoggerFailure(nullptr);
  }
}

void ZylSdkLogger::ProcessFormattedStatement(std::string&& statement) {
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
