// Descriptor fields, records and copying.
#include <cstddef>
#include <string>
#include <variant>

#include "driver/api/api_layer.h"
#include "driver/api/api_value_writer.h"
#include "driver/driver.h"
#include "driver/odbc_handles/descriptor_field_table.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_requests.h"
#include "driver/zyl_logger.h"

namespace {

// The record number the descriptor is asked with: a header field ignores the application's. A
// code that names no descriptor field is refused here, so nothing is written for it.
SQLSMALLINT RecordOfField(SQLSMALLINT record, SQLSMALLINT field) {
  // SQL_DESC_COUNT belongs to the header, so asking for it with record 5 gives 0, whereas
  // SQL_DESC_TYPE with record 5 keeps the 5. Both the get and the set call take their record
  // number from here.
  switch (PlaceOfDescriptorField(field)) {
    case DescriptorFieldPlace::kHeader:
      return 0;
    case DescriptorFieldPlace::kRecord:
      return record;
    default:
      LOG_MSG("Not a descriptor field:", field);
      THROW_SQL_EXCEPTION("Invalid descriptor field identifier", "HY091");
  }
}

// A number's width is fixed, so its buffer length is normally ignored; one the application
// states as a count of bytes too small for the number is refused rather than written past.
void RequireRoomForNumber(const AttributeValue& value, SQLPOINTER buffer, SQLINTEGER length) {
  // Three cases need no check: no buffer to write to, a length that states no byte count, and
  // text, which the string buffer limits itself. The negative SQL_IS_ constants and SQL_NTS fall
  // under the second case.
  if (buffer == nullptr || length <= 0 || std::holds_alternative<std::string>(value)) return;
  // The width is that of the type the variant holds at this moment. A 4-byte value with a length
  // of 2 is refused below, while lengths of 4 or 8 pass.
  const auto width = std::visit([](const auto& number) { return sizeof number; }, value);
  // The cast relies on the early return above: a negative length would turn into a huge size_t and
  // pass as ample room.
  if (static_cast<size_t>(length) < width) {
    LOG_MSG("Buffer length:", length, "field width:", width);
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
}

// The wide flag is a separate argument although Char already implies it, so the two callers must
// keep them in step: false with SQLCHAR, true with SQLWCHAR.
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
        // A record that does not exist ends here, as does any other code but SQL_SUCCESS, before
        // any of the output pointers is written.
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
        // Runs before the descriptor is asked, so an unknown field code leaves by exception
        // without reaching GetDescField.
        request.recordNumber = RecordOfField(record, field);
        request.fieldIdentifier = field;
        const SQLRETURN rc = desc->GetDescField(request);
        if (rc != SQL_SUCCESS) return rc;
        // Has to stand between the two calls: the width is known only once the value has been
        // fetched, and the check is of no use after the write.
        RequireRoomForNumber(request.value, value, buffer_length);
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
        request.recordNumber = RecordOfField(record, field);
        request.fieldIdentifier = field;
        // Passed on unread, because it depends on the field whether this is a number in pointer
        // form or an address. The length and the wide flag go with it so that SetDescField can
        // make that choice.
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

// Sets several fields of a record in one request. SQLSetDescRec has no name argument, so there is
// no text to convert and no wide form.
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
        // This and the next two are addresses the descriptor takes over, not values to copy now.
        // Under ODBC they are deferred buffers, which the application must keep valid while they
        // are in use.
        request.dataPointer = data;
        request.stringLengthPointer = string_length;
        request.indicatorPointer = indicator;
        return desc->SetDescRecord(request);
      },
      SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverCopyDesc(SQLHDESC source, SQLHDESC target) {
  // Held in a variable because the copy involves two handles: the call below resolves the target,
  // and the lambda needs the driver again for the source.
  Driver& driver = Driver::GetInstance();
  // The outcome belongs to the target: its diagnostics tell what the copy did to it.
  return driver.call(
      [&](Descriptor* to) -> SQLRETURN {
        // The source is resolved only after the target has been entered, so an invalid target is
        // dealt with before the source is looked at. A null result here means the source handle is
        // not a usable descriptor.
        Descriptor* from = driver.EnterForCall<Descriptor>(source);
        if (from == nullptr) return SQL_INVALID_HANDLE;
        // The copy is asked of the source, with the target as its argument. Swapping the two would
        // overwrite the descriptor the application wanted to read from.
        return from->CopyDescriptor(*to);
      },
      SQL_HANDLE_DESC, target, true);
}
