/*
 * Collects a handle's diagnostics during a call and publishes them at its end. Setters and
 * AddRecord change the working area, Publish copies it to the published one, and ClearWritten
 * empties only the working one. One mutex guards both areas, with a few atomics updated beside
 * them. MarkWritten is called while that mutex is held, so it must not lock it again.
 */
#include "driver/diagnostic_manager.h"
#include "driver/sql_exception.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

SqlException::~SqlException() = default;
BadRowError::~BadRowError() = default;

namespace {

// Sorted, for a binary search.
constexpr std::array<std::string_view, 42> kOdbc3SqlStates = {
    "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02",
    "25S01", "25S02", "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22",
    "HY095", "HY097", "HY098", "HY099", "HY100", "HY101", "HY105", "HY107", "HY109",
    "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002", "IM003", "IM004", "IM005",
    "IM006", "IM007", "IM008", "IM010", "IM011", "IM012"};

// Five digits or upper-case letters. Other codes (an error name some layer put in the SQLSTATE's
// place) would overrun the application's six-character SQLSTATE buffer.
bool IsWellFormedSqlState(std::string_view sqlstate) {
  // "42S02" and "HYT00" pass; "hy000" fails on its lower-case letters and a longer error name on
  // its size.
  return sqlstate.size() == 5 && std::all_of(sqlstate.begin(), sqlstate.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

bool IsOdbc3SqlState(const std::string& sqlstate) {
  // Relies on the table's byte order, where digits come before letters, so "HY111" precedes
  // "HYT00". A new state must go in its sorted place and the array size must grow with it.
  return std::binary_search(kOdbc3SqlStates.begin(), kOdbc3SqlStates.end(),
                            std::string_view(sqlstate));
}

// The result refers into the vector, so it must not be used after records are added or cleared.
const DiagnosticRecord& DiagnosticArea::Record(int16_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= records.size()) {
    throw SqlException("Diagnostic record size is incorrect.", "HY000");
  }
  return records[static_cast<size_t>(index)];
}

// What was last published stays readable, since only the working area and its flags are reset.
void DiagnosticManager::ClearWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  working_ = DiagnosticArea{};
  written_.store(false, std::memory_order_relaxed);
  working_count_.store(0, std::memory_order_relaxed);
}

void DiagnosticManager::AddRecord(const std::string& sqlstate, const std::string& message) {
  DiagnosticRecord record;
  record.message = message;
  // A malformed code is replaced, but the message is kept, so the cause still reaches the
  // application.
  record.sqlstate = IsWellFormedSqlState(sqlstate) ? sqlstate : "HY000";
  record.class_origin = "ISO 9075";
  // Looks up the stored state, not the argument, so a replaced code is classed as HY000, which is
  // not in the table and gives "ISO 9075".
  record.subclass_origin = IsOdbc3SqlState(record.sqlstate) ? "ODBC 3.0" : "ISO 9075";
  std::lock_guard<std::mutex> lock(mutex_);
  working_.records.push_back(std::move(record));
  MarkWritten();
}

// Stamps the records from index first to the end, leaving earlier ones alone: with three records
// and first 1, indexes 1 and 2 change. A negative first means all records, and one past the end
// changes nothing.
void DiagnosticManager::SetRecordsPosition(int32_t first, int64_t row, int32_t column) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = static_cast<size_t>(std::max(first, 0)); i < working_.records.size(); ++i) {
    working_.records[i].row_number = row;
    working_.records[i].column_number = column;
  }
}

// The lock covers the lookup only, not later use of the returned reference.
const DiagnosticRecord& DiagnosticManager::GetRecord(int16_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.Record(index);
}

// Returns a copy made under the lock, so it stays usable after later changes.
std::string DiagnosticManager::GetDynamicFunction() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.dynamic_function;
}

int32_t DiagnosticManager::GetDynamicFunctionCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.dynamic_function_code;
}

// Text and code change under one lock, so Publish can't copy one without the other.
void DiagnosticManager::SetDynamicFunction(const std::string& text, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.dynamic_function = text;
  working_.dynamic_function_code = code;
  MarkWritten();
}

int16_t DiagnosticManager::GetReturnCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.return_code;
}

void DiagnosticManager::SetReturnCode(int16_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.return_code = code;
  MarkWritten();
}

int64_t DiagnosticManager::GetRowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.row_count;
}

void DiagnosticManager::SetRowCount(int64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.row_count = count;
  MarkWritten();
}

int64_t DiagnosticManager::GetCursorRowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.cursor_row_count;
}

void DiagnosticManager::SetCursorRowCount(int64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.cursor_row_count = count;
  MarkWritten();
}

// Refers to the live working records, which later calls can change or clear.
const std::vector<DiagnosticRecord>& DiagnosticManager::GetRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_.records;
}

// Sets the return code, adds a record if an error has none, then copies the area. The order
// matters, as the copy must include both.
void DiagnosticManager::Publish(int16_t code) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  working_.return_code = code;
  try {
    // Every SQL_ERROR carries a record, also from a handler that returned it by value.
    if (code == -1 && working_.records.empty()) {
      DiagnosticRecord record;
      record.message = "General error";
      record.sqlstate = "HY000";
      record.class_origin = "ISO 9075";
      record.subclass_origin = "ISO 9075";
      working_.records.push_back(std::move(record));
      working_count_.store(working_.RecordCount(), std::memory_order_relaxed);
    }
    // Copied rather than moved, because the working area's getters still have to answer
    // afterwards.
    published_ = working_;
  } catch (...) {
    // Out of memory while copying: the records stay with the call's own handle only.
    published_ = DiagnosticArea{};
    // The fresh area would otherwise report its default return code instead of the call's.
    published_.return_code = code;
  }
  if (code != 0) MarkWritten();
  // True only when the call succeeded and left nothing to read: code 0 with a row count of 5 gives
  // false. A field added to the area needs a test here as well.
  published_empty_.store(code == 0 && published_.records.empty() &&
                             published_.dynamic_function.empty() && published_.row_count == 0 &&
                             published_.cursor_row_count == 0 &&
                             published_.dynamic_function_code == 0,
                         std::memory_order_relaxed);
}
