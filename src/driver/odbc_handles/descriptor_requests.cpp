/*
 * Hands a record that the descriptor has already filled in back to the caller's output pointers;
 * the name goes last because only its conversion can end in a warning, by which time the numbers
 * are delivered.
 */
#include "driver/odbc_handles/descriptor_requests.h"

#include "driver/common/application_value.h"

SQLRETURN WriteDescRecordOutputs(const GetDescRecordRequest& request,
                                 const OutputStringBuffer<SQLSMALLINT>& name, SQLSMALLINT* type,
                                 SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                                 SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  StoreOutput(length, request.length);
  StoreOutput(type, request.type);
  StoreOutput(subtype, request.subtype);
  StoreOutput(precision, request.precision);
  StoreOutput(scale, request.scale);
  StoreOutput(nullable, request.nullable);
  if (name.destination == nullptr) {
    // Only the length is asked for: nothing is cut, so there is nothing to warn about.
    if (name.wide) {
      // With no destination and capacity 0, the length pointer is the one output; length_unit sets
      // how it is counted.
      CopyStringToWideBuffer(request.name, nullptr, SQLSMALLINT{0}, name.length_pointer,
                             name.length_unit);
    } else {
      CopyStringToBuffer(request.name, nullptr, SQLSMALLINT{0}, name.length_pointer);
    }
    return SQL_SUCCESS;
  }
  return name(request.name);
}
