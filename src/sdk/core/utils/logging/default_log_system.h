#pragma once
// The SDK's own file sink: statements only queue their line; one writer thread appends the lines
// in batches to a file per UTC hour, named prefix + "yyyy-mm-dd-hh" + ".log".

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/owner_only_file.h"
#include "sdk/core/utils/logging/formatted_log_system.h"

namespace Zyl::Utils::Logging {

class DefaultLogSystem : public FormattedLogSystem {
 public:
  // Opens the first file and starts the writer; the prefix may hold a directory, which is not
  // created. Throws std::system_error when the writer thread cannot be started.
  DefaultLogSystem(LogLevel logLevel, const std::string& filenamePrefix);
  // Writes every line queued so far, then ends the writer.
  ~DefaultLogSystem() override;
  DefaultLogSystem(const DefaultLogSystem&) = delete;
  DefaultLogSystem& operator=(const DefaultLogSystem&) = delete;

  // Wakes the writer; does not wait for the write.
  void Flush() override;

  // Queues a copy of the line; a queue of 100 lines wakes the writer.
  void ProcessFormattedStatement(std::string statement) override;

  // Files hold log lines: created owner-only and never through a symbolic link; a file at the name
  // that is not the user's own owner-only file is passed over for "<name>.1.log" and on. Lines
  // written to a file that could not be opened are lost without a report.
  static quarlo::platform::UniqueFile OpenLogFile(const std::string& filenamePrefix);

  static constexpr size_t kWakeThreshold = 100;

 private:
  struct LogSynchronizationData {
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<std::string> queuedMessages;
    bool stopLogging = false;
  };

  void RunWriter(quarlo::platform::UniqueFile file, std::string filenamePrefix, bool rollLog);

  LogSynchronizationData syncData_;
  std::thread loggingThread_;
};

}  // namespace Zyl::Utils::Logging
