#pragma once
// The arguments of the descriptor functions as the API layer hands them to a Descriptor, and the
// writing of a record's outputs back into the application's buffers.

#include <sql.h>

#include <string>

#include "driver/odbc_handles/attribute_map.h"
#include "driver/string_converter.h"

struct GetDescFieldRequest {
  SQLSMALLINT recordNumber = 0;
  SQLSMALLINT fieldIdentifier = 0;
  // Filled by the descriptor; the API layer writes it in the width of its alternative.
  AttributeValue value;
};

struct SetDescFieldRequest {
  SQLSMALLINT recordNumber = 0;
  SQLSMALLINT fieldIdentifier = 0;
  // The application's value pointer; for an integer field it carries the number itself.
  SQLPOINTER value = nullptr;
  // Bytes of a text value; SQL_NTS reads up to the terminating NUL, another negative length is
  // HY090.
  SQLINTEGER bufferLength = 0;
  // The text is UTF-16.
  bool wide = false;
};

struct GetDescRecordRequest {
  SQLSMALLINT recordNumber = 0;
  std::string name;
  SQLSMALLINT type = 0;
  SQLSMALLINT subtype = 0;
  SQLLEN length = 0;
  SQLSMALLINT precision = 0;
  SQLSMALLINT scale = 0;
  SQLSMALLINT nullable = 0;
};

struct SetDescRecordRequest {
  SQLSMALLINT recordNumber = 0;
  SQLSMALLINT type = 0;
  SQLSMALLINT subtype = 0;
  SQLLEN length = 0;
  SQLSMALLINT precision = 0;
  SQLSMALLINT scale = 0;
  SQLPOINTER dataPointer = nullptr;
  SQLLEN* stringLengthPointer = nullptr;
  SQLLEN* indicatorPointer = nullptr;
};

// The outputs of SQLGetDescRec(W), each written where its pointer is not NULL: the numbers first,
// then the name (counted in characters for the wide form). A name cut to fit its buffer is the
// warning "01004" with return code 1, thrown after everything else has been written; a NULL name
// buffer only receives the length.
SQLRETURN WriteDescRecordOutputs(const GetDescRecordRequest& request,
                                 const OutputStringBuffer<SQLSMALLINT>& name, SQLSMALLINT* type,
                                 SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                                 SQLSMALLINT* scale, SQLSMALLINT* nullable);
