#include "driver/diagnostic_manager.h"
#include "driver/sql_exception.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <thread>

SqlException::~SqlException() = default;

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
  return sqlstate.size() == 5 && std::all_of(sqlstate.begin(), sqlstate.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

bool IsOdbc3SqlState(const std::string& sqlstate) {
  return std::binary_search(kOdbc3SqlStates.begin(), kOdbc3SqlStates.end(),
                            std::string_view(sqlstate));
}

void DiagnosticManager::Clear() {
  dynamic_function_.clear();
  return_code_ = 0;
  record_count_ = 0;
  dynamic_function_code_ = 0;
  row_count_ = 0;
  cursor_row_count_ = 0;
  records_.clear();
}

void DiagnosticManager::AddRecord(const std::string& sqlstate, const std::string& message) {
  DiagnosticRecord record;
  record.message = message;
  record.sqlstate = IsWellFormedSqlState(sqlstate) ? sqlstate : "HY000";
  record.class_origin = "ISO 9075";
  record.subclass_origin = IsOdbc3SqlState(record.sqlstate) ? "ODBC 3.0" : "ISO 9075";
  records_.push_back(std::move(record));
  record_count_ = static_cast<int32_t>(records_.size());
}

const DiagnosticRecord& DiagnosticManager::GetRecord(int16_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) {
    throw SqlException("Diagnostic record size is incorrect.", "HY000");
  }
  return records_[static_cast<size_t>(index)];
}

void DiagnosticManager::BeginUse() {
  int32_t users = users_.load();
  for (;;) {
    if (users == kCancelClaim) {
      std::this_thread::yield();
      users = users_.load();
    } else if (users_.compare_exchange_weak(users, users + 1)) {
      return;
    }
  }
}

bool DiagnosticManager::TryClaimForCancel() {
  int32_t idle = 0;
  return users_.compare_exchange_strong(idle, kCancelClaim);
}
