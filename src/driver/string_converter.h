#pragma once
// The driver's text at the application's border. Inside, text is UTF-8 in std::string; ANSI text
// passes byte for byte, wide text (SQLWCHAR) is UTF-16 with surrogate pairs. Malformed input to a
// wide conversion raises std::range_error saying what is wrong (never a silent loss).

#include <sql.h>

#include <cstdint>
#include <string>

// NULL or a length of 0 or less (except SQL_NTS): empty. SQL_NTS: up to the NUL. Otherwise
// `length` bytes without the NULs that end them (a length that counts the terminator), embedded
// NULs included. Every text argument of an ODBC call is read through these two.
std::string SqlCharToString(const SQLCHAR* text, int64_t length);
// The same rules with `length` counting 16-bit characters.
std::string SqlWCharToString(const SQLWCHAR* text, int64_t length);

// The length of a text argument is SQL_NTS or a count of 0 or more. Any other negative length
// given with a text raises SqlException "Invalid string or buffer length." HY090 (-1), rather than
// reading the text as empty; a NULL text has no length to check.
void CheckTextArgumentLength(const void* text, int64_t length);

// The NUL rule of SQL text and of the names the driver passes on (cursor, catalog, descriptor
// record, data source, user, password): read as above, the NULs that end a text are gone; one
// with text after it raises SqlException `state` naming `subject` and the byte, never the text.
void RefuseInnerNul(const std::string& text, const std::string& subject, const char* state);

// A character attribute value (a connection attribute or descriptor field) whose length counts
// octets in both widths, read by the rules above.
std::string AttributeText(const void* value, int64_t octets, bool wide);

// A text argument of an ODBC call, named by `argument` (its name in the call's signature):
// malformed UTF-16 raises SqlException HY000 that names the argument.
std::string WideArgumentToString(const SQLWCHAR* text, int64_t length, const char* argument);

// A catalog name or pattern: NULL is the pattern "%". The wide form as WideArgumentToString.
std::string CatalogArgumentToString(const SQLCHAR* text, SQLSMALLINT length, const char* argument);
std::string CatalogArgumentToString(const SQLWCHAR* text, SQLSMALLINT length, const char* argument);

// The text in UTF-16 units; a range error for malformed UTF-8.
std::u16string Utf8ToSqlWChar(const std::string& text);

// Writes `text` into `buffer` (cut and NUL-terminated at its last position when it does not fit)
// and its full length in bytes to `length` (when not NULL; saturated to the type's range). A
// negative buffer length with a buffer raises SqlException HY090 before anything is written.
// Returns true when the text did not fit (a NULL buffer of length 0 counts as not fitting).
bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                        SQLSMALLINT* length);
bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLINTEGER buffer_length,
                        SQLINTEGER* length);
bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLULEN buffer_length,
                        SQLLEN* length);

// The wide form: `length_unit` 1 counts the buffer length in characters, otherwise in bytes; the
// reported length is in characters unless the unit is 0. A surrogate pair is never cut in half.
bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLSMALLINT buffer_length,
                            SQLSMALLINT* length, int32_t length_unit);
bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLINTEGER buffer_length,
                            SQLINTEGER* length, int32_t length_unit);
bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLULEN buffer_length,
                            SQLLEN* length, int32_t length_unit);

// Whether a text output asks for the text at all: a NULL buffer, or one of length 0, asks for its
// length alone, and giving only that cuts nothing.
inline bool AsksForText(const void* buffer, int64_t buffer_length) {
  return buffer != nullptr && buffer_length != 0;
}

// One text output of a handler. Applied to the text, it writes it and turns a truncation into the
// warning SqlException "String data, right-truncated" 01004 with return code 1.
template <class Length>
struct OutputStringBuffer {
  SQLPOINTER destination = nullptr;
  Length buffer_length = 0;
  Length* length_pointer = nullptr;
  int32_t length_unit = 0;  // 1: characters, 0: bytes
  bool wide = false;

  SQLRETURN operator()(const std::string& text) const;
};

extern template struct OutputStringBuffer<SQLSMALLINT>;
extern template struct OutputStringBuffer<SQLINTEGER>;
