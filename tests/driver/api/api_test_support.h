#pragma once
// What the API-layer tests read back from a handle.

#include <string>

#include "driver/diagnostic_manager.h"

// The handle's records as "STATE message;" each, in order; "" when it has none.
inline std::string RecordsOf(const DiagnosticManager& handle) {
  std::string out;
  for (const DiagnosticRecord& record : handle.GetRecords()) {
    out += record.sqlstate + " " + record.message + ";";
  }
  return out;
}
