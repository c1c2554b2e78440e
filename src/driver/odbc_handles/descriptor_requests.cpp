#include "driver/odbc_handles/descriptor_requests.h"

SQLRETURN WriteDescRecordOutputs(const GetDescRecordRequest& request,
                                 const OutputStringBuffer<SQLSMALLINT>& name, SQLSMALLINT* type,
                                 SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                                 SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  if (length != nullptr) *length = request.length;
  if (type != nullptr) *type = request.type;
  if (subtype != nullptr) *subtype = request.subtype;
  if (precision != nullptr) *precision = request.precision;
  if (scale != nullptr) *scale = request.scale;
  if (nullable != nullptr) *nullable = request.nullable;
  if (name.destination == nullptr) {
    // Only the length is asked for: nothing is cut, so there is nothing to warn about.
    if (name.wide) {
      CopyStringToWideBuffer(request.name, nullptr, SQLSMALLINT{0}, name.length_pointer,
                             name.length_unit);
    } else {
      CopyStringToBuffer(request.name, nullptr, SQLSMALLINT{0}, name.length_pointer);
    }
    return SQL_SUCCESS;
  }
  return name(request.name);
}
