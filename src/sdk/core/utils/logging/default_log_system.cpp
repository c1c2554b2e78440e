/*
 * Collects finished lines in a queue guarded by syncData_.mutex and writes them from a single
 * thread. ProcessFormattedStatement adds lines, RunWriter takes the whole queue at once and writes
 * it with the mutex released, so logging threads do not wait for the disk. The destructor sets the
 * stop flag and joins the thread, which empties the queue before it ends.
 */
#include "sdk/core/utils/logging/default_log_system.h"

#include "sdk/core/utils/date_time.h"

namespace Zyl::Utils::Logging {

DefaultLogSystem::DefaultLogSystem(LogLevel logLevel, const std::string& filenamePrefix)
    : FormattedLogSystem(logLevel) {
  syncData_.queuedMessages.reserve(kWakeThreshold);
  // The first file is opened here on the constructing thread and then handed over to the writer.
  loggingThread_ = std::thread(&DefaultLogSystem::RunWriter, this, OpenLogFile(filenamePrefix),
                               filenamePrefix, true);
}

DefaultLogSystem::~DefaultLogSystem() {
  {
    std::lock_guard<std::mutex> lock(syncData_.mutex);
    syncData_.stopLogging = true;
    syncData_.condition.notify_one();
  }
  loggingThread_.join();
}

quarlo::platform::UniqueFile DefaultLogSystem::OpenLogFile(const std::string& filenamePrefix) {
  const std::string name = filenamePrefix + DateTime::CalculateGmtTimestamp("%Y-%m-%d-%H") + ".log";
  return quarlo::platform::OpenOwnerOnlyLog(name);
}

void DefaultLogSystem::Flush() {
  std::lock_guard<std::mutex> lock(syncData_.mutex);
  syncData_.condition.notify_one();
}

void DefaultLogSystem::ProcessFormattedStatement(std::string statement) {
  std::lock_guard<std::mutex> lock(syncData_.mutex);
  syncData_.queuedMessages.push_back(std::move(statement));
  // Below the threshold nobody is woken, so a lone line can stay queued until a later line, Flush
  // or the destructor signals.
  if (syncData_.queuedMessages.size() >= kWakeThreshold) syncData_.condition.notify_one();
}

void DefaultLogSystem::RunWriter(quarlo::platform::UniqueFile file, std::string filenamePrefix,
                                 bool rollLog) {
  int currentHour = DateTime::Now().GetHour(false);
  for (;;) {
    std::vector<std::string> lines;
    {
      std::unique_lock<std::mutex> lock(syncData_.mutex);
      // A queue that filled during the last write satisfies the test at once, whatever its size.
      syncData_.condition.wait(
          lock, [this] { return syncData_.stopLogging || !syncData_.queuedMessages.empty(); });
      if (syncData_.stopLogging && syncData_.queuedMessages.empty()) return;
      lines = std::move(syncData_.queuedMessages);
      // A moved-from vector has no guaranteed content, and its reserved room went with the move,
      // so both are set up again.
      syncData_.queuedMessages.clear();
      syncData_.queuedMessages.reserve(kWakeThreshold);
    }
    if (lines.empty()) continue;
    if (rollLog) {
      // Only the hour of the day is compared; a whole batch goes to one file.
      const int hour = DateTime::Now().GetHour(false);
      // Tested only when a batch arrives, so an hour without lines creates no file.
      if (hour != currentHour) {
        file = OpenLogFile(filenamePrefix);
        currentHour = hour;
      }
    }
    // The batch is dropped; opening is tried again when the hour changes.
    if (file == nullptr) continue;
    for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
  }
}

}  // namespace Zyl::Utils::Logging
