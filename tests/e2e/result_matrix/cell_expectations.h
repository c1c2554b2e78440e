#pragma once
// What a read must give for each cell, worked out from the reference read's text of the cell and
// its column's SQL type: the text itself, its UTF-16 form, its bytes, or the value of the
// column's natural C type (or the SQLSTATE ODBC's conversion tables give when the text cannot be
// read as that type).
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

namespace quarlo::testing {

struct ReferenceColumn {
  std::string name;
  SQLSMALLINT sqlType = 0;
};

// The reference read: every row of a fresh statement, one per SQLFetch, each cell by SQLGetData
// as SQL_C_CHAR; a NULL cell has no text.
struct ReferenceResult {
  std::vector<ReferenceColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// A cell as a read gives it, in the form of the expectation it is compared with.
struct ExpectedCell {
  std::string value;                // "<NULL>" for NULL; empty when the read fails
  std::vector<std::string> states;  // the SQLSTATEs the read may fail with; empty: it succeeds
  // Succeeds with the warning 01S07: a time's fraction, which its C structure cannot hold,
  // dropped (sqlgetdata-function.md, 01S07: "For time, timestamp, and interval data types
  // containing a time component, the fractional portion of the time was truncated.").
  bool warns = false;
  bool Fails() const { return !states.empty(); }
};

inline constexpr const char* kNullImage = "<NULL>";

// The C type an application reads the column as when it asks for its own type.
SQLSMALLINT NaturalCType(SQLSMALLINT sqlType);
// Character and binary columns are the ones whose values come in parts.
bool IsCharacterOrBinary(SQLSMALLINT sqlType);
bool IsBinary(SQLSMALLINT sqlType);

// What the column's natural C type holds for the reference text.
ExpectedCell ExpectNatural(SQLSMALLINT sqlType, const std::optional<std::string>& text);
// The bytes SQL_C_BINARY gives: a binary column's value (the reference shows it in hexadecimal),
// a character column's text.
std::string ExpectedBytes(SQLSMALLINT sqlType, const std::string& text);

// The image of a value of `cType` that ExpectNatural compares with; `length` is the indicator.
std::string NaturalImage(SQLSMALLINT cType, const void* value, SQLLEN length);

// The octets one value of `cType` takes in a buffer; 0 for the variable-length types.
SQLLEN FixedOctets(SQLSMALLINT cType);

// Bytes as hexadecimal, for messages.
std::string Hex(const std::string& bytes);

}  // namespace quarlo::testing
