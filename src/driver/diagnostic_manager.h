#pragma once
// The diagnostics area of a handle: the header fields that SQLGetDiagField reports and the records
// of the last call that posts diagnostics. No lock of its own: only the call on its handle uses it.
// SQLCancel, the one call made from another thread, takes the area only while no call uses it, and
// calls that would use it meanwhile wait for it (BeginUse / TryClaimForCancel).

#include <atomic>
#include <cstdint>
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

// True for the SQLSTATEs whose subclass origin ODBC 3.x gives as "ODBC 3.0" (exact comparison).
bool IsOdbc3SqlState(const std::string& sqlstate);

class DiagnosticManager {
 public:
  void Clear();
  void AddRecord(const std::string& sqlstate, const std::string& message);
  // Zero-based; throws SqlException HY000 "Diagnostic record size is incorrect." when out of range.
  const DiagnosticRecord& GetRecord(int16_t index) const;

  const std::string& GetDynamicFunction() const { return dynamic_function_; }
  int32_t GetDynamicFunctionCode() const { return dynamic_function_code_; }
  void SetDynamicFunction(const std::string& text, int32_t code) {
    dynamic_function_ = text;
    dynamic_function_code_ = code;
  }
  int16_t GetReturnCode() const { return return_code_; }
  void SetReturnCode(int16_t code) { return_code_ = code; }
  int32_t GetRecordCount() const { return record_count_; }
  int64_t GetRowCount() const { return row_count_; }
  void SetRowCount(int64_t count) { row_count_ = count; }
  int64_t GetCursorRowCount() const { return cursor_row_count_; }
  void SetCursorRowCount(int64_t count) { cursor_row_count_ = count; }
  const std::vector<DiagnosticRecord>& GetRecords() const { return records_; }

  // A call that clears, posts or reads the area counts itself for as long as it does; it waits
  // while a cancel holds the area, which takes only as long as clearing and closing a result.
  void BeginUse();
  void EndUse() { users_.fetch_sub(1); }
  // True when no call uses the area; it then belongs to the cancel until ReleaseCancelClaim.
  bool TryClaimForCancel();
  void ReleaseCancelClaim() { users_.store(0); }

 private:
  // The number of calls using the area, or kCancelClaim while a cancel holds it.
  static constexpr int32_t kCancelClaim = -1;
  std::atomic<int32_t> users_{0};
  std::string dynamic_function_;
  int16_t return_code_ = 0;
  int32_t record_count_ = 0;
  int32_t dynamic_function_code_ = 0;
  int64_t row_count_ = 0;
  int64_t cursor_row_count_ = 0;
  std::vector<DiagnosticRecord> records_;
};
