#pragma once
// The diagnostics area of a handle: the header fields that SQLGetDiagField reports and the records
// of the last call that posts diagnostics.
//
// The running call writes the working area (Clear at its start, records and fields as it goes,
// Finish at its end); Finish publishes it whole, and SQLGetDiagRec / SQLGetDiagField read only
// what was published (Read). Both are kept under the area's own lock, so a reader on another
// thread gets the records of the call before or of the call after, never a part of either. A
// call that leaves nothing to publish takes no lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driver/sql_exception.h"

struct DiagnosticRecord {
  std::string message;
  std::string sqlstate;
  std::string class_origin;
  std::string subclass_origin;
  int32_t native_error = 0;
  int32_t column_number = -2;  // SQL_COLUMN_NUMBER_UNKNOWN
  int64_t row_number = -2;     // SQL_ROW_NUMBER_UNKNOWN
};

// One call's diagnostics: the header fields and the records.
struct DiagnosticArea {
  std::string dynamic_function;
  int16_t return_code = 0;
  int32_t dynamic_function_code = 0;
  int64_t row_count = 0;
  int64_t cursor_row_count = 0;
  std::vector<DiagnosticRecord> records;

  int32_t RecordCount() const { return static_cast<int32_t>(records.size()); }
  // Zero-based; throws SqlException HY000 "Diagnostic record size is incorrect." when out of range.
  const DiagnosticRecord& Record(int16_t index) const;
};

// True for the SQLSTATEs whose subclass origin ODBC 3.x gives as "ODBC 3.0" (exact comparison).
bool IsOdbc3SqlState(const std::string& sqlstate);

class DiagnosticManager {
 public:
  DiagnosticManager() = default;
  DiagnosticManager(const DiagnosticManager&) = delete;
  DiagnosticManager& operator=(const DiagnosticManager&) = delete;

  // The working area, for the call that runs on the handle. Nothing was written since the last
  // clear: the common successful call takes no lock.
  void Clear() {
    if (written_.load(std::memory_order_relaxed)) ClearWritten();
  }
  void AddRecord(const std::string& sqlstate, const std::string& message);
  // Gives the records from index `first` on the row (in the rowset, from 1) and the column they
  // are about.
  void SetRecordsPosition(int32_t first, int64_t row, int32_t column);
  // Zero-based; throws SqlException HY000 "Diagnostic record size is incorrect." when out of range.
  // The reference lasts until the next Clear.
  const DiagnosticRecord& GetRecord(int16_t index) const;
  std::string GetDynamicFunction() const;
  int32_t GetDynamicFunctionCode() const;
  void SetDynamicFunction(const std::string& text, int32_t code);
  int16_t GetReturnCode() const;
  void SetReturnCode(int16_t code);
  // Without the lock: a bound cell of a fetch asks it twice.
  int32_t GetRecordCount() const { return working_count_.load(std::memory_order_relaxed); }
  int64_t GetRowCount() const;
  void SetRowCount(int64_t count);
  int64_t GetCursorRowCount() const;
  void SetCursorRowCount(int64_t count);
  // The reference lasts until the next Clear.
  const std::vector<DiagnosticRecord>& GetRecords() const;

  // The end of a call: its return code, "HY000 General error" for an SQL_ERROR without a record,
  // and the working area published. Never throws. A success that wrote nothing onto an empty
  // published area changes nothing.
  void Finish(int16_t code) noexcept {
    if (code == 0 && !written_.load(std::memory_order_relaxed) &&
        published_empty_.load(std::memory_order_relaxed)) {
      return;
    }
    Publish(code);
  }

  // Runs `reader` on the published area under the lock.
  template <class Reader>
  auto Read(Reader&& reader) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reader(static_cast<const DiagnosticArea&>(published_));
  }

 private:
  void ClearWritten();
  void Publish(int16_t code) noexcept;
  // The caller holds the lock.
  void MarkWritten() {
    written_.store(true, std::memory_order_relaxed);
    working_count_.store(working_.RecordCount(), std::memory_order_relaxed);
  }

  mutable std::mutex mutex_;
  DiagnosticArea working_;
  DiagnosticArea published_;
  // The working area differs from an empty one; the published one is empty.
  std::atomic<bool> written_{false};
  std::atomic<bool> published_empty_{true};
  std::atomic<int32_t> working_count_{0};
};
