// SQLNumResultCols, SQLDescribeCol(W) and SQLColAttribute(W), answered from the IRD.

#include <sqlext.h>

#include <string>
#include <variant>

#include "driver/common/application_value.h"
#include "driver/connection_settings.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"
#include "driver/types/sql_type_table.h"

namespace {

// The type code as the application's ODBC version names it.
SQLSMALLINT DescribedTypeCode(const ConnectionSettings& settings, SQLSMALLINT conciseType) {
  // ODBC 2 and ODBC 3 number the date and time types differently, so an ODBC 2 application needs
  // the older codes. Under another version the code passes through unchanged.
  return settings.GetOdbcVersion() == SQL_OV_ODBC2 ? sql_types::Odbc2SqlType(conciseType)
                                                   : conciseType;
}

// Copies one described column's numbers out of its IRD record.
void WriteColumnFields(const ConnectionSettings& settings, const AttributeMap& fields,
                       SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                       SQLSMALLINT* nullable) {
  // The type is the one value translated. The column size is read from the length field and the
  // decimal digits from the scale field.
  StoreOutput(dataType,
              DescribedTypeCode(settings, fields.GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE)));
  StoreOutput(columnSize, fields.GetAttribute<SQLULEN>(SQL_DESC_LENGTH));
  StoreOutput(decimalDigits, fields.GetAttribute<SQLSMALLINT>(SQL_DESC_SCALE));
  StoreOutput(nullable, fields.GetAttribute<SQLSMALLINT>(SQL_DESC_NULLABLE));
}

// Shared body of the narrow and wide SQLDescribeCol, which differ in the character type and in
// copy. The caller holds mutex_, since the record is read by reference. The arguments are checked
// before any output is written.
template <class Char, class Copy>
SQLRETURN Describe(const ConnectionSettings& settings, Descriptor& ird, SQLUSMALLINT column,
                   Char* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                   SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                   SQLSMALLINT* nullable, Copy copy) {
  const SQLSMALLINT count = ird.GetRecordCount();
  LOG_MSG("column number:", column, "desc count:", count);
  // Bookmarks are off, so there is no column 0.
  if (column == 0 || column > kMaxDescriptorRecord) {
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  // The order decides the SQLSTATE: without result columns, column 1 gives 07005 but column 0 has
  // already given 07009. With three columns, column 4 passes this test and fails the next with
  // 07009.
  if (count == 0) THROW_SQL_EXCEPTION("Prepared statement returns no result columns", "07005");
  if (column > count) THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  const AttributeMap& fields = ird.GetRecord(column).Fields();
  const std::string text = fields.GetAttribute<std::string>(SQL_DESC_NAME);
  // A negative length matters just when there is a buffer to fill; with a null name it is not
  // refused here.
  if (name != nullptr && bufferLength < 0) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
  // Without a buffer only the length is asked for: nothing is cut.
  const bool truncated = copy(text, name, bufferLength, nameLength) && name != nullptr;
  // Written before truncation is reported, so an application whose name buffer was too short still
  // gets the other fields.
  WriteColumnFields(settings, fields, dataType, columnSize, decimalDigits, nullable);
  if (truncated) {
    // Raised as an exception to record the warning, but its return code is SQL_SUCCESS_WITH_INFO,
    // so the call does not count as failed.
    THROW_SQL_EXCEPTION_WITH_CODE("String data, right-truncated", "01004", SQL_SUCCESS_WITH_INFO);
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN Statement::GetColumnsCount(SQLSMALLINT* count) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is false after a failed preparation, so the columns of an earlier query are not
  // counted for the new text. The describing functions below do not test it and rely on the IRD's
  // record count.
  if (!context_.prepared) THROW_SQL_EXCEPTION("Function sequence error", "HY010");
  StoreOutput(count, ResultColumnCount());
  return SQL_SUCCESS;
}

SQLRETURN Statement::DescribeColumn(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* nameLength, SQLSMALLINT* dataType,
                                    SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                    SQLSMALLINT* nullable) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock stays held until Describe returns or throws, so the IRD cannot be replaced by another
  // locked call halfway.
  return Describe(
      *settings_, *GetDescriptor(kDescriptorKindIrd), column, name, bufferLength, nameLength,
      dataType, columnSize, decimalDigits, nullable,
      [](const std::string& text, SQLCHAR* buffer, SQLSMALLINT length, SQLSMALLINT* written) {
        return CopyStringToBuffer(text, buffer, length, written);
      });
}

SQLRETURN Statement::DescribeColumn(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* nameLength, SQLSMALLINT* dataType,
                                    SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                    SQLSMALLINT* nullable) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  // Same checks and order as the narrow overload; the lambda supplies the copy into wide
  // characters.
  return Describe(
      *settings_, *GetDescriptor(kDescriptorKindIrd), column, name, bufferLength, nameLength,
      dataType, columnSize, decimalDigits, nullable,
      [](const std::string& text, SQLWCHAR* buffer, SQLSMALLINT length, SQLSMALLINT* written) {
        return CopyStringToWideBuffer(text, buffer, length, written, 1);
      });
}

// The request serves both ways: it names the column and field, and GetDescField leaves the answer
// in its value, which may then be adjusted in place.
SQLRETURN Statement::GetColumnAttribute(GetDescFieldRequest& request) {
  LOG_MSG("Log enter.");
  std::lock_guard<std::mutex> lock(mutex_);
  Descriptor& ird = *GetDescriptor(kDescriptorKindIrd);
  // A column number above 32767 arrives negative.
  if (request.recordNumber < 0 || request.recordNumber > ird.GetRecordCount()) {
    // Column 40000 in a signed 16-bit number is 40000 - 65536 = -25536 and ends here. Column 0
    // does not: unlike in Describe, it goes on to GetDescField.
    if (settings_->GetOdbcVersion() == SQL_OV_ODBC2) {
      THROW_SQL_EXCEPTION("Invalid descriptor index", "S1002");
    }
    THROW_SQL_EXCEPTION("Invalid descriptor index", "07009");
  }
  const SQLRETURN rc = ird.GetDescField(request);
  // SQL_COLUMN_TYPE of ODBC 2 is the same field.
  if (request.fieldIdentifier == SQL_DESC_CONCISE_TYPE) {
    // If the value holds another type, get_if returns null and it stays as it is. SQL_DESC_TYPE is
    // not translated here.
    if (auto* type = std::get_if<SQLSMALLINT>(&request.value))
      *type = DescribedTypeCode(*settings_, *type);
  }
  // The code from GetDescField is returned unchanged, so a warning it reports survives the
  // translation.
  return rc;
}
