/*
 * Copies the output connection string of a connect into the caller's narrow or wide buffer, then
 * turns a cut text into a 01004 diagnostic. The two overloads differ only in the copy routine;
 * both pass its truncation result to RaiseWhenTruncated, which throws or stays quiet.
 */
#include "driver/connect_return_code.h"

#include "driver/string_converter.h"
#include "driver/zyl_logger.h"

namespace {

// A driver connect that asks for no output string gets its length alone, with no warning.
void RaiseWhenTruncated(bool truncated, SQLRETURN rc, const ConnectRequest& request,
                        bool asked_for_text) {
  if (!truncated) return;
  if (request.kind == ConnectRequest::kDriverConnect && !asked_for_text) return;
  const bool browsing = request.kind == ConnectRequest::kBrowseConnect && rc == SQL_NEED_DATA;
  THROW_SQL_EXCEPTION_WITH_CODE("String data, right-truncated", "01004",
                                browsing ? SQL_NEED_DATA : SQL_SUCCESS_WITH_INFO);
}

}  // namespace

void HandleConnectReturnCode(SQLRETURN rc, const ConnectRequest& request, SQLCHAR* buffer,
                             SQLSMALLINT buffer_length, SQLSMALLINT* length) {
  LOG_MSG("Log enter.");
  if (rc == SQL_ERROR) return;
  // The copy runs while the arguments are evaluated, so the buffer and the length are already
  // written when the warning is thrown.
  RaiseWhenTruncated(CopyStringToBuffer(request.outConnectionString, buffer, buffer_length, length),
                     rc, request, AsksForText(buffer, buffer_length));
}

void HandleConnectReturnCode(SQLRETURN rc, const ConnectRequest& request, SQLWCHAR* buffer,
                             SQLSMALLINT buffer_length, SQLSMALLINT* length) {
  LOG_MSG("Log enter.");
  if (rc == SQL_ERROR) return;
  RaiseWhenTruncated(
      CopyStringToWideBuffer(request.outConnectionString, buffer, buffer_length, length, 1), rc,
      request, AsksForText(buffer, buffer_length));
}
