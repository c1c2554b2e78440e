// Descriptor fields, records and copying.
#include "driver/api/api_layer.h"
#include "driver/api/api_value_writer.h"
#include "driver/driver.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_requests.h"

namespace {

template <class Char>
SQLRETURN GetDescRec(SQLHDESC descriptor, SQLSMALLINT record, Char* name, SQLSMALLINT buffer_length,
                     SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype,
                     SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                     SQLSMALLINT* nullable, bool wide) {
  return Driver::GetInstance().call(
      [&](Descriptor* desc) -> SQLRETURN {
        GetDescRecordRequest request;
        request.recordNumber = record;
        const SQLRETURN rc = desc->GetDescRecord(request);
        if (rc != SQL_SUCCESS) return rc;
        // The name is counted in characters in both forms.
        return WriteDescRecordOutputs(
            request, OutputStringBuffer<SQLSMALLINT>{name, buffer_length, name_length, 1, wide},
            type, subtype, length, precision, scale, nullable);
      },
      SQL_HANDLE_DESC, descriptor, true);
}

}  // namespace

SQLRETURN DriverGetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                             SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER* string_length,
                             bool wide) {
  return Driver::GetInstance().call(
      [&](Descriptor* desc) -> SQLRETURN {
        GetDescFieldRequest request;
        request.recordNumber = record;
        request.fieldIdentifier = field;
        const SQLRETURN rc = desc->GetDescField(request);
        if (rc != SQL_SUCCESS) return rc;
        api::WriteValue(
            request.value, value, string_length,
            OutputStringBuffer<SQLINTEGER>{value, buffer_length, string_length, 0, wide});
        return rc;
      },
      SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverSetDescField(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                             SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
  return Driver::GetInstance().call(
      [&](Descriptor* desc) {
        SetDescFieldRequest request;
        request.recordNumber = record;
        request.fieldIdentifier = field;
        request.value = value;
        request.bufferLength = buffer_length;
        request.wide = wide;
        return desc->SetDescField(request);
      },
      SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverGetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLCHAR* name,
                           SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                           SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return GetDescRec(descriptor, record, name, buffer_length, name_length, type, subtype, length,
                    precision, scale, nullable, false);
}
SQLRETURN DriverGetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLWCHAR* name,
                           SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                           SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return GetDescRec(descriptor, record, name, buffer_length, name_length, type, subtype, length,
                    precision, scale, nullable, true);
}

SQLRETURN DriverSetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT type,
                           SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                           SQLSMALLINT scale, SQLPOINTER data, SQLLEN* string_length,
                           SQLLEN* indicator) {
  return Driver::GetInstance().call(
      [&](Descriptor* desc) {
        SetDescRecordRequest request;
        request.recordNumber = record;
        request.type = type;
        request.subtype = subtype;
        request.length = length;
        request.precision = precision;
        request.scale = scale;
        request.dataPointer = data;
        request.stringLengthPointer = string_length;
        request.indicatorPointer = indicator;
        return desc->SetDescRecord(request);
      },
      SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverCopyDesc(SQLHDESC source, SQLHDESC target) {
  Driver& driver = Driver::GetInstance();
  // The outcome belongs to the target: its diagnostics tell what the copy did to it.
  return driver.call(
      [&](Descriptor* to) -> SQLRETURN {
        Descriptor* from = driver.EnterForCall<Descriptor>(source);
        if (from == nullptr) return SQL_INVALID_HANDLE;
        return from->CopyDescriptor(*to);
      },
      SQL_HANDLE_DESC, target, true);
}
