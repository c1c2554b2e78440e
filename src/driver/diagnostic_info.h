#pragma once
// SQLGetDiagField's answers from a handle's published diagnostics (DiagnosticManager::Read).

#include <cstdint>
#include <string>
#include <variant>

#include "driver/diagnostic_manager.h"

// 16-, 32- or 64-bit integer, or text; the API layer writes it as 2, 4 or 8 bytes or as text.
using DiagnosticFieldValue = std::variant<int16_t, int32_t, int64_t, std::string>;

struct DiagnosticFieldRequest {
  int16_t record_number = 0;
  int16_t identifier = 0;
  int16_t handle_type = 0;  // 3 is a statement
  DiagnosticFieldValue value;
};

// 0 with the answer in request.value, 100 for a record past the last, -1 for record 0 or less, an
// unknown identifier, or a statement-only header field asked of another kind of handle.
int16_t GetDiagnosticInfo(const DiagnosticArea& diagnostics, DiagnosticFieldRequest& request);
int16_t GetHeaderDiagnosticInfo(const DiagnosticArea& diagnostics, DiagnosticFieldRequest& request);
int16_t GetRecordDiagnosticInfo(const DiagnosticArea& diagnostics, DiagnosticFieldRequest& request);
