#include "driver/odbc_handles/attribute_domain.h"

#include <sqlext.h>

bool IsInAttributeDomain(SQLSMALLINT handleType, SQLINTEGER attribute, SQLULEN value) {
  const bool statement = handleType == SQL_HANDLE_STMT;
  switch (attribute) {
    // Held by both.
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_ASYNC_ENABLE:
      return value <= 1;
    case SQL_ATTR_CURSOR_TYPE:  // forward only, keyset, dynamic, static
      return value <= SQL_CURSOR_STATIC;
    // Connections only.
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_AUTOCOMMIT:
      return statement || value <= 1;
    case SQL_ATTR_TXN_ISOLATION:
      return statement || value == SQL_TXN_READ_UNCOMMITTED || value == SQL_TXN_READ_COMMITTED ||
             value == SQL_TXN_REPEATABLE_READ || value == SQL_TXN_SERIALIZABLE;
    // Statements only.
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return !statement || value <= 1;
    case SQL_ATTR_USE_BOOKMARKS:       // off, fixed, variable
    case SQL_ATTR_CURSOR_SENSITIVITY:  // unspecified, insensitive, sensitive
    case SQL_ATTR_SIMULATE_CURSOR:     // non-unique, try unique, unique
      return !statement || value <= 2;
    case SQL_ATTR_CONCURRENCY:  // read only, lock, row versions, values
      return !statement || (value >= SQL_CONCUR_READ_ONLY && value <= SQL_CONCUR_VALUES);
    default:
      return true;
  }
}
