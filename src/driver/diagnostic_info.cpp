/*
 * Answers a request for one diagnostic field from a handle's DiagnosticArea. GetDiagnosticInfo
 * sends header identifiers to one function and everything else to the record function; both put
 * the answer in request.value and return an ODBC code. On a code other than SQL_SUCCESS,
 * request.value is left as it was.
 */
#include "driver/diagnostic_info.h"

#include <sqlext.h>

#include <stdexcept>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {
constexpr int16_t kStatementHandle = SQL_HANDLE_STMT;
constexpr const char* kServerName = "Veltro Quarlo";
}  // namespace

int16_t GetDiagnosticInfo(const DiagnosticArea& diagnostics, DiagnosticFieldRequest& request) {
  LOG_MSG("Log enter.");
  switch (request.identifier) {
    case SQL_DIAG_RETURNCODE:
    case SQL_DIAG_NUMBER:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return GetHeaderDiagnosticInfo(diagnostics, request);
    // Unknown identifiers land here too, so they meet the record number checks first: one asked of
    // a record past the last gives SQL_NO_DATA, not SQL_ERROR.
    default:
      return GetRecordDiagnosticInfo(diagnostics, request);
  }
}

int16_t GetHeaderDiagnosticInfo(const DiagnosticArea& diagnostics,
                                DiagnosticFieldRequest& request) {
  LOG_MSG("Log enter.");
  const bool statement = request.handle_type == kStatementHandle;
  switch (request.identifier) {
    case SQL_DIAG_RETURNCODE:
      // The type of the assigned field selects the variant's alternative, and with it the width
      // the API layer writes. Changing a field's type therefore changes what the application
      // receives.
      request.value = diagnostics.return_code;
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER:
      request.value = diagnostics.RecordCount();
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (!statement) return SQL_ERROR;
      request.value = diagnostics.row_count;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (!statement) return SQL_ERROR;
      request.value = diagnostics.dynamic_function;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (!statement) return SQL_ERROR;
      request.value = diagnostics.dynamic_function_code;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (!statement) return SQL_ERROR;
      request.value = diagnostics.cursor_row_count;
      return SQL_SUCCESS;
    default:
      LOG_MSG("Unknown identifier:", request.identifier);
      return SQL_ERROR;
  }
}

int16_t GetRecordDiagnosticInfo(const DiagnosticArea& diagnostics,
                                DiagnosticFieldRequest& request) {
  LOG_MSG("Log enter.");
  // Tested before the lower bound. With no records, record 1 gives SQL_NO_DATA, the usual end of a
  // reading loop, while record 0 falls through to SQL_ERROR.
  if (request.record_number > diagnostics.RecordCount()) return SQL_NO_DATA;
  if (request.record_number <= 0) return SQL_ERROR;
  // Catches an area whose count disagrees with its stored records; this throws where the checks
  // above return a code.
  if (static_cast<size_t>(request.record_number) > diagnostics.records.size()) {
    throw SqlException("Diagnostic record size is incorrect.", "HY000");
  }
  // Record numbers start at 1 and the storage at 0, so record 1 is index 0.
  const DiagnosticRecord& record =
      diagnostics.Record(static_cast<int16_t>(request.record_number - 1));
  switch (request.identifier) {
    case SQL_DIAG_SQLSTATE:
      request.value = record.sqlstate;
      break;
    case SQL_DIAG_NATIVE:
      request.value = record.native_error;
      break;
    case SQL_DIAG_MESSAGE_TEXT:
      request.value = record.message;
      break;
    case SQL_DIAG_CLASS_ORIGIN:
      request.value = record.class_origin;
      break;
    case SQL_DIAG_SUBCLASS_ORIGIN:
      request.value = record.subclass_origin;
      break;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      // Both names get the same fixed text, but the record asked for must still exist.
      request.value = std::string(kServerName);
      break;
    case SQL_DIAG_ROW_NUMBER:
      request.value = record.row_number;
      break;
    case SQL_DIAG_COLUMN_NUMBER:
      request.value = record.column_number;
      break;
    default:
      LOG_MSG("Unknown identifier:", request.identifier);
      return SQL_ERROR;
  }
  return SQL_SUCCESS;
}
