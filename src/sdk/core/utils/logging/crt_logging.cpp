/*
 * Passes the runtime libraries' log calls to the object in bridgeHolder or, while there is none,
 * to a copy of the logger installed earlier. InitializeCRTLogging puts the record in place on its
 * first call and afterwards just replaces the bridge; ShutdownCRTLogging takes the bridge away.
 * The operations read this shared state under the reader lock, and those two functions change it
 * under the writer lock.
 */
#include "sdk/core/utils/logging/crt_logging.h"

#include <cstdio>
#include <string>

#include "sdk/core/sdk_runtime_allocator.h"
#include "sdk/core/utils/threading/reader_writer_lock.h"

namespace Zyl::Utils::Logging {

namespace {

Threading::ReaderWriterLock bridgeLock;
std::shared_ptr<CRTLogSystemInterface> bridgeHolder;
// Filled by position, so the entries must follow the field order of zyl_logger_vtable.
zyl_logger_vtable bridgeOperations = {BridgeLog, BridgeGetLogLevel, BridgeCleanUp,
                                      BridgeSetLogLevel};
zyl_logger bridgeRecord = {nullptr, nullptr, nullptr};
zyl_logger previousLogger = {nullptr, nullptr, nullptr};
bool hasPreviousLogger = false;
bool recordInstalled = false;

// The caller must hold bridgeLock, because previousLogger and its flag are read here without
// locking. Gives -1 when there is no earlier logger to take the line.
int PreviousLog(zyl_log_level level, zyl_log_subject_t subject, const char* format, va_list args) {
  if (!hasPreviousLogger || previousLogger.vtable == nullptr) return -1;
  // The runtime's operation table only takes variadic arguments, so the formatted text is passed
  // on as one "%s" argument.
  va_list counting;
  // A vsnprintf pass uses up its list, so both passes work on copies of args.
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  // The length leaves out the closing NUL: "id %d" with 42 gives 5, and the second pass is told 6,
  // since the string's buffer also holds its terminator. A negative length, from a failed format,
  // leaves the text empty.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    va_list formatting;
    va_copy(formatting, args);
    std::vsnprintf(text.data(), text.size() + 1, format, formatting);
    va_end(formatting);
  }
  return previousLogger.vtable->log(&previousLogger, level, subject, "%s", text.c_str());
}

}  // namespace

void InitializeCRTLogging(const std::shared_ptr<CRTLogSystemInterface>& bridge) {
  Threading::WriterLockGuard guard(bridgeLock);
  if (!recordInstalled) {
    bridgeRecord.vtable = &bridgeOperations;
    bridgeRecord.allocator = GetSdkRuntimeAllocator();
    bridgeRecord.p_impl = &bridgeRecord;
    zyl_logger* current = zyl_logger_get();
    // A logger the host installed before keeps receiving the runtime's lines once the SDK stops.
    if (current != nullptr && current != &bridgeRecord) {
      // A copy by value, so later calls pass the copy's address as their logger.
      previousLogger = *current;
      hasPreviousLogger = true;
    }
    // The record is filled in first because runtime threads may call through it from here on;
    // their calls wait on bridgeLock until the guard is released.
    zyl_logger_set(&bridgeRecord);
    recordInstalled = true;
  }
  bridgeHolder = bridge;
}

void ShutdownCRTLogging() {
  std::shared_ptr<CRTLogSystemInterface> released;
  {
    Threading::WriterLockGuard guard(bridgeLock);
    released.swap(bridgeHolder);
  }
  // Destroyed outside the lock: a bridge's destructor may wait for its own calls in progress.
}

int BridgeLog(zyl_logger*, zyl_log_level level, zyl_log_subject_t subject, const char* format,
              ...) {
  // Held for the whole call, so ShutdownCRTLogging cannot take the bridge away before its Log
  // returns.
  Threading::ReaderLockGuard guard(bridgeLock);
  va_list args;
  va_start(args, format);
  int result = -1;
  if (bridgeHolder) {
    bridgeHolder->Log(static_cast<LogLevel>(level), zyl_log_subject_name(subject), format, args);
    result = 0;
  } else if (recordInstalled) {
    result = PreviousLog(level, subject, format, args);
  }
  va_end(args);
  return result;
}

zyl_log_level BridgeGetLogLevel(zyl_logger*, zyl_log_subject_t subject) {
  Threading::ReaderLockGuard guard(bridgeLock);
  // The bridge has one level for every subject; the subject matters only to the earlier logger.
  if (bridgeHolder) return static_cast<zyl_log_level>(bridgeHolder->GetLogLevel());
  if (recordInstalled && hasPreviousLogger && previousLogger.vtable != nullptr) {
    return previousLogger.vtable->get_log_level(&previousLogger, subject);
  }
  return ZYL_LL_NONE;
}

void BridgeCleanUp(zyl_logger*) {
  Threading::ReaderLockGuard guard(bridgeLock);
  if (bridgeHolder) {
    bridgeHolder->Flush();
  } else if (recordInstalled && hasPreviousLogger && previousLogger.vtable != nullptr &&
             previousLogger.vtable->clean_up != nullptr) {
    previousLogger.vtable->clean_up(&previousLogger);
  }
}

int BridgeSetLogLevel(zyl_logger*, zyl_log_level level) {
  Threading::ReaderLockGuard guard(bridgeLock);
  if (bridgeHolder) {
    bridgeHolder->SetLogLevel(static_cast<LogLevel>(level));
    return 0;
  }
  if (recordInstalled && hasPreviousLogger && previousLogger.vtable != nullptr &&
      previousLogger.vtable->set_log_level != nullptr) {
    return previousLogger.vtable->set_log_level(&previousLogger, level);
  }
  // Neither a bridge nor an earlier logger with this operation was there to take the level.
  return -1;
}

}  // namespace Zyl::Utils::Logging
