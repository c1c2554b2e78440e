// Column binding, data retrieval and result description.
#include <string>
#include <type_traits>
#include <variant>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/common/application_value.h"
#include "driver/driver.h"
#include "driver/odbc_handles/descriptor_requests.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"

namespace {

using api::OnStatement;

// Tells which fields ODBC defines as text. DriverColAttribute needs this only when such a field
// comes back as something other than a string: SQL_DESC_LABEL gives true and selects the character
// pointer, SQL_DESC_COUNT gives false and selects the numeric one.
bool IsCharacterField(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
      return true;
    default:
      return false;
  }
}

// Char is deduced from the name buffer, so one body serves both character forms. The output
// pointers are passed on untouched, and handling null ones is left to DescribeColumn.
template <class Char>
SQLRETURN DescribeCol(SQLHSTMT statement, SQLUSMALLINT column, Char* name,
                      SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                      SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return OnStatement(statement, [&](Statement& stmt) {
    return stmt.DescribeColumn(column, name, buffer_length, name_length, type, size, digits,
                               nullable);
  });
}

}  // namespace

SQLRETURN DriverBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                        SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    // In ODBC a bound column is a deferred buffer: the fetch writes through these addresses later.
    // The application must therefore keep the target and the indicator alive after this call has
    // returned.
    return stmt.BindColumn(
        BindColumnRequest{column, target_type, target, buffer_length, indicator});
  });
}

SQLRETURN DriverBindParameter(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT io_type,
                              SQLSMALLINT value_type, SQLSMALLINT parameter_type,
                              SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                              SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    // The members are filled by position, and their order differs from the signature: digits come
    // before the column size, and the buffer length before the value pointer. Copying the
    // parameter list straight across would mismatch them.
    return stmt.BindParameter(BindParameterRequest{parameter, io_type, value_type, parameter_type,
                                                   digits, column_size, buffer_length, value,
                                                   indicator});
  });
}

SQLRETURN DriverNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetParamsCount(count); });
}

SQLRETURN DriverGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT target_type,
                        SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    // Takes the same five values as DriverBindCol but in its own request type, because the target
    // serves this one call and is not kept as a binding.
    return stmt.GetColumnData(
        GetDataRequest{column, target_type, target, buffer_length, indicator});
  });
}

SQLRETURN DriverExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                              SQLULEN* row_count, SQLUSMALLINT* row_status) {
  return OnStatement(statement, [&](Statement& stmt) {
    // The row count and status array come from the arguments of this call, whereas SQLFetchScroll
    // takes them from statement attributes.
    return stmt.ExtendedFetch(orientation, offset, row_count, row_status);
  });
}

SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                            SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                            SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return DescribeCol(statement, column, name, buffer_length, name_length, type, size, digits,
                     nullable);
}
SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                            SQLSMALLINT buffer_length, SQLSMALLINT* name_length, SQLSMALLINT* type,
                            SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return DescribeCol(statement, column, name, buffer_length, name_length, type, size, digits,
                     nullable);
}

// Treats the column as a descriptor record and asks for one field, then lets the type of the
// answer decide how it is written: strings through the text buffer, everything else as one SQLLEN.
SQLRETURN DriverColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                             SQLPOINTER character, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, SQLLEN* numeric, bool wide) {
  LOG_MSG("column number:", column, "field:", field);
  return OnStatement(statement, [&](Statement& stmt) -> SQLRETURN {
    GetDescFieldRequest request;
    request.recordNumber = static_cast<SQLSMALLINT>(column);
    request.fieldIdentifier = static_cast<SQLSMALLINT>(field);
    const SQLRETURN rc = stmt.GetColumnAttribute(request);
    // Any code other than SQL_SUCCESS ends the call here, SQL_SUCCESS_WITH_INFO included, and
    // leaves the application's outputs untouched.
    if (rc != SQL_SUCCESS) return rc;
    const OutputStringBuffer<SQLSMALLINT> text{character, buffer_length, string_length, 0, wide};
    // The field decides the destination; numbers of any width go out as SQLLEN.
    return std::visit(
        [&](const auto& value) -> SQLRETURN {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // The buffer's own return code becomes the result of the call, so the text writer can
            // report more than plain success.
            return text(value);
          } else {
            SQLLEN number = 0;
            // A pointer cannot be converted to an integer by static_cast, so it goes through
            // intptr_t. As the choice is made at compile time, the branch that would not compile
            // for a given type is dropped.
            if constexpr (std::is_pointer_v<T>) {
              number = static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value));
            } else {
              // Widening keeps the sign: a 16-bit -1 is written as an SQLLEN of -1, not as 65535.
              number = static_cast<SQLLEN>(value);
            }
            SQLPOINTER destination = IsCharacterField(field) ? character : numeric;
            StoreOutput(static_cast<SQLLEN*>(destination), number);
            // Reports the size of what was written, not of the field's own type: a 16-bit value is
            // still announced as 8 bytes where SQLLEN has 64 bits.
            StoreOutput(string_length, SQLSMALLINT{sizeof(SQLLEN)});
            return SQL_SUCCESS;
          }
        },
        request.value);
  });
}
