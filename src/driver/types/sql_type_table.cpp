/*
 * Holds the driver's facts about SQL types in one constant array and answers questions about a
 * type from it. FindSqlType is the lookup by code, and the class tests and code conversions go
 * through it, directly or by way of another test, so a changed row changes their answers too.
 * Sizes are stored as a rule plus a number, which leaves those that depend on a column to whoever
 * reads the row. For an unknown code the tests answer false and the conversions hand the code
 * back.
 */
#include "driver/types/sql_type_table.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "driver/common/driver_constants.h"

namespace sql_types {

namespace {

// The rows are filled by position, and four neighbouring columns have the type Size, so exchanging
// two of them still compiles. F states a size outright: F(11), the display size of SQL_INTEGER, is
// ten digits and a sign.
constexpr Size F(int32_t value) { return {SizeRule::kFixed, value}; }
// A refusal is not a size of zero, and it applies to one size rather than to the whole type:
// SQL_GUID refuses its column and display sizes yet states 36 as its octet length.
constexpr Size kRef{SizeRule::kRefused, 0};
constexpr Size kLen{SizeRule::kLength, 0};
constexpr Size kChr{SizeRule::kCharacterLength, 0};
constexpr Size kDec{SizeRule::kDecimalWidth, 0};
constexpr Size kTxt{SizeRule::kCharacterTypeText, 0};

constexpr TypeClass kChar = TypeClass::kCharacter;
constexpr TypeClass kBin = TypeClass::kBinary;
constexpr TypeClass kExact = TypeClass::kExactNumeric;
constexpr TypeClass kInt = TypeClass::kInteger;
constexpr TypeClass kApprox = TypeClass::kApproximateNumeric;
constexpr TypeClass kBool = TypeClass::kBoolean;
constexpr TypeClass kDt = TypeClass::kDatetime;
constexpr TypeClass kIv = TypeClass::kInterval;
constexpr TypeClass kGuid = TypeClass::kGuid;
// Types that are neither character nor binary carry kFix as well, so a width tells something only
// together with the class; the two width tests below check both. It is unrelated to
// SizeRule::kFixed, which F uses.
constexpr Width kFix = Width::kFixed;
constexpr Width kVar = Width::kVarying;
constexpr Width kLong = Width::kLong;

// Prefix and suffix exist in two forms because the row has two ways of saying "none": an empty
// string_view in the descriptor columns, a null pointer in the catalog columns. SQL_TYPE_DATE
// shows the difference, with quotes in the first and null in the second.
constexpr std::string_view kQuote = CharLiteralPrefix;
constexpr std::string_view kQuoteEnd = CharLiteralSuffix;
constexpr std::string_view kHex = BinaryLiteralPrefix;
// data() drops the length, so whoever reads these as C strings relies on the constants being
// followed by a NUL; a view cut from a longer string would not end where it should.
constexpr const char* kQ = CharLiteralPrefix.data();
constexpr const char* kQEnd = CharLiteralSuffix.data();
constexpr const char* kX = BinaryLiteralPrefix.data();
constexpr const char* kLength = LengthCreateParams.data();
// Both markers are negative so that they cannot be taken for a digit count: 0 in this column is a
// real answer, given for the integer types.
constexpr int32_t kNone = kNoDecimalDigits;
constexpr int32_t kScale = kScaleDigits;

// Columns: code, class, width, verbose SQL_DATETIME, subcode, ODBC name, service name,
// SQL_C_DEFAULT, wide form, fixed precision, column size, display size, octet length,
// SQLGetTypeInfo column size, radix, SQL_DESC_LITERAL_PREFIX / SUFFIX, the catalog rows'
// LITERAL_PREFIX / SUFFIX and CREATE_PARAMS, DECIMAL_DIGITS, application descriptor length and
// precision, implementation parameter descriptor length, precision and octet length.
// clang-format off
constexpr SqlTypeRow kRows[] = {
  {SQL_CHAR, kChar, kFix, false, 0, kSqlTypeNameChar, kQuarloTypeChar, SQL_C_CHAR, SQL_WCHAR, -1,
   kChr, kChr, kChr, kTxt, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 1, 0, 1, 0, 0},
  {SQL_NUMERIC, kExact, kFix, false, 0, kSqlTypeNameNumeric, "", SQL_C_NUMERIC, SQL_NUMERIC, -1,
   kRef, kRef, kRef, kRef, 10, "", "", nullptr, nullptr, nullptr, kScale, 38, 38, 38, 38, 40},
  {SQL_DECIMAL, kExact, kFix, false, 0, kSqlTypeNameDecimal, kQuarloTypeDecimal, SQL_C_NUMERIC, SQL_DECIMAL, -1,
   kLen, kDec, kDec, F(38), 10, "", "", nullptr, nullptr, nullptr, kScale, 0, 0, 38, 38, 40},
  {SQL_INTEGER, kInt, kFix, false, 0, kSqlTypeNameInteger, kQuarloTypeInteger, SQL_C_SLONG, SQL_INTEGER, 10,
   F(10), F(11), F(4), F(10), 10, "", "", nullptr, nullptr, nullptr, 0, 0, 0, 10, 0, 4},
  {SQL_SMALLINT, kInt, kFix, false, 0, kSqlTypeNameSmallint, kQuarloTypeSmallint, SQL_C_SHORT, SQL_SMALLINT, 5,
   F(5), F(6), F(2), F(5), 10, "", "", nullptr, nullptr, nullptr, 0, 0, 0, 5, 0, 2},
  {SQL_FLOAT, kApprox, kFix, false, 0, kSqlTypeNameFloat, "", SQL_C_DOUBLE, SQL_FLOAT, 53,
   F(53), F(24), F(8), F(53), 2, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 15, 53, 8},
  {SQL_REAL, kApprox, kFix, false, 0, kSqlTypeNameReal, kQuarloTypeFloat, SQL_C_FLOAT, SQL_REAL, 24,
   F(24), F(15), F(4), F(24), 2, "", "", nullptr, nullptr, nullptr, kNone, 24, 24, 7, 0, 4},
  {SQL_DOUBLE, kApprox, kFix, false, 0, kSqlTypeNameDouble, kQuarloTypeDouble, SQL_C_DOUBLE, SQL_DOUBLE, 53,
   F(53), F(24), F(8), F(53), 2, "", "", nullptr, nullptr, nullptr, kNone, 53, 53, 15, 53, 8},
  // SQL_DATETIME and SQL_DATE share the code 9.
  {SQL_DATE, kDt, kFix, true, SQL_CODE_DATE, kSqlTypeNameDate, kQuarloTypeDate, SQL_C_TYPE_DATE, SQL_DATE, -1,
   F(10), F(10), F(6), F(10), 0, kQuote, kQuoteEnd, nullptr, nullptr, nullptr, kNone, 0, 0, 10, 0, 6},
  {SQL_TIME, kDt, kFix, true, SQL_CODE_TIME, kSqlTypeNameTime, "", SQL_C_TYPE_TIME, SQL_TIME, -1,
   F(21), F(21), F(6), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 6},
  {SQL_TIMESTAMP, kDt, kFix, true, SQL_CODE_TIMESTAMP, kSqlTypeNameTimestamp, kQuarloTypeTimestamp,
   SQL_C_TYPE_TIMESTAMP, SQL_TIMESTAMP, -1,
   F(32), F(32), F(16), F(32), 0, kQuote, kQuoteEnd, nullptr, nullptr, nullptr, 3, 0, 6, 32, 6, 16},
  {SQL_VARCHAR, kChar, kVar, false, 0, kSqlTypeNameVarchar, "", SQL_C_CHAR, SQL_WVARCHAR, -1,
   kChr, kChr, kChr, kTxt, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_TYPE_DATE, kDt, kFix, true, SQL_CODE_DATE, kSqlTypeNameDate, kQuarloTypeDate, SQL_C_TYPE_DATE,
   SQL_TYPE_DATE, -1,
   F(10), F(10), F(6), F(10), 0, kQuote, kQuoteEnd, nullptr, nullptr, nullptr, kNone, 0, 0, 10, 0, 6},
  {SQL_TYPE_TIME, kDt, kFix, true, SQL_CODE_TIME, kSqlTypeNameTime, "", SQL_C_TYPE_TIME, SQL_TYPE_TIME, -1,
   F(21), F(21), F(6), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 6},
  {SQL_TYPE_TIMESTAMP, kDt, kFix, true, SQL_CODE_TIMESTAMP, kSqlTypeNameTimestamp, kQuarloTypeTimestamp,
   SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, -1,
   F(32), F(32), F(16), F(32), 0, kQuote, kQuoteEnd, nullptr, nullptr, nullptr, 3, 0, 6, 32, 6, 16},
  {SQL_LONGVARCHAR, kChar, kLong, false, 0, kSqlTypeNameLongvarchar, "", SQL_C_CHAR, SQL_WLONGVARCHAR, -1,
   kRef, kRef, kRef, kRef, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_BINARY, kBin, kFix, false, 0, kSqlTypeNameBinary, "", SQL_C_BINARY, SQL_BINARY, 0,
   kLen, kLen, kLen, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_VARBINARY, kBin, kVar, false, 0, kSqlTypeNameVarbinary, kQuarloTypeVarbinary, SQL_C_BINARY, SQL_VARBINARY, -1,
   F(32767), F(65534), F(32767), F(32767), 0, kHex, "", kX, nullptr, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_LONGVARBINARY, kBin, kLong, false, 0, "", "", 0, SQL_LONGVARBINARY, -1,
   kRef, kRef, kRef, kRef, 0, kHex, "", kX, nullptr, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_BIGINT, kInt, kFix, false, 0, kSqlTypeNameBigint, kQuarloTypeBigint, SQL_C_SBIGINT, SQL_BIGINT, 19,
   F(19), F(20), F(8), F(19), 10, "", "", nullptr, nullptr, nullptr, 0, 0, 0, 19, 0, 8},
  {SQL_TINYINT, kInt, kFix, false, 0, kSqlTypeNameTinyint, kQuarloTypeTinyint, SQL_C_STINYINT, SQL_TINYINT, 3,
   F(3), F(4), F(1), F(3), 10, "", "", nullptr, nullptr, nullptr, 0, 0, 0, 3, 0, 1},
  {SQL_BIT, kBool, kFix, false, 0, kSqlTypeNameBit, kQuarloTypeBoolean, SQL_C_BIT, SQL_BIT, 1,
   F(1), F(1), F(1), F(1), 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 1, 0, 1},
  {SQL_WCHAR, kChar, kFix, false, 0, kSqlTypeNameWchar, kQuarloTypeChar, SQL_C_WCHAR, SQL_WCHAR, -1,
   kChr, kChr, kChr, kTxt, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_WVARCHAR, kChar, kVar, false, 0, kSqlTypeNameWvarchar, "", SQL_C_WCHAR, SQL_WVARCHAR, -1,
   kChr, kChr, kChr, kTxt, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_WLONGVARCHAR, kChar, kLong, false, 0, kSqlTypeNameWlongvarchar, "", SQL_C_WCHAR, SQL_WLONGVARCHAR, -1,
   kRef, kRef, kRef, kRef, 0, kQuote, kQuoteEnd, kQ, kQEnd, kLength, kNone, 0, 0, 0, 0, 0},
  {SQL_GUID, kGuid, kFix, false, 0, kSqlTypeNameGuid, "", SQL_C_GUID, SQL_GUID, -1,
   kRef, kRef, F(36), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  // The interval C types share the codes of their SQL types; a record of one with seconds starts
  // with six fraction digits.
  {SQL_INTERVAL_YEAR, kIv, kFix, false, 0, "", kQuarloTypeIntervalYear, SQL_C_INTERVAL_YEAR,
   SQL_INTERVAL_YEAR, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_MONTH, kIv, kFix, false, 0, "", kQuarloTypeIntervalMonth, SQL_C_INTERVAL_MONTH,
   SQL_INTERVAL_MONTH, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_DAY, kIv, kFix, false, 0, "", kQuarloTypeIntervalDay, SQL_C_INTERVAL_DAY,
   SQL_INTERVAL_DAY, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_HOUR, kIv, kFix, false, 0, "", kQuarloTypeIntervalHour, SQL_C_INTERVAL_HOUR,
   SQL_INTERVAL_HOUR, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_MINUTE, kIv, kFix, false, 0, "", kQuarloTypeIntervalMinute, SQL_C_INTERVAL_MINUTE,
   SQL_INTERVAL_MINUTE, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_SECOND, kIv, kFix, false, 0, "", kQuarloTypeIntervalSecond, SQL_C_INTERVAL_SECOND,
   SQL_INTERVAL_SECOND, -1,
   kRef, kRef, F(28), kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 6, 0, 6, 0},
  {SQL_INTERVAL_YEAR_TO_MONTH, kIv, kFix, false, 0, "", kQuarloTypeIntervalYearToMonth,
   SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, -1,
   F(13), F(13), F(28), F(13), 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_DAY_TO_HOUR, kIv, kFix, false, 0, "", "", 0, SQL_INTERVAL_DAY_TO_HOUR, -1,
   kRef, kRef, kRef, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_DAY_TO_MINUTE, kIv, kFix, false, 0, "", "", 0, SQL_INTERVAL_DAY_TO_MINUTE, -1,
   kRef, kRef, kRef, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_DAY_TO_SECOND, kIv, kFix, false, 0, "", kQuarloTypeIntervalDayToSecond,
   SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, -1,
   F(23), F(23), F(28), F(23), 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 6, 0, 6, 0},
  {SQL_INTERVAL_HOUR_TO_MINUTE, kIv, kFix, false, 0, "", "", 0, SQL_INTERVAL_HOUR_TO_MINUTE, -1,
   kRef, kRef, kRef, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 0, 0, 0, 0},
  {SQL_INTERVAL_HOUR_TO_SECOND, kIv, kFix, false, 0, "", "", 0, SQL_INTERVAL_HOUR_TO_SECOND, -1,
   kRef, kRef, kRef, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 6, 0, 6, 0},
  {SQL_INTERVAL_MINUTE_TO_SECOND, kIv, kFix, false, 0, "", "", 0, SQL_INTERVAL_MINUTE_TO_SECOND,
   -1,
   kRef, kRef, kRef, kRef, 0, "", "", nullptr, nullptr, nullptr, kNone, 0, 6, 0, 6, 0},
};
// clang-format on

constexpr bool CodesAreUnique() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    for (size_t j = i + 1; j < std::size(kRows); ++j) {
      if (kRows[i].sqlType == kRows[j].sqlType) return false;
    }
  }
  return true;
}
// FindSqlType stops at the first match, so a second row with the same code would never be found. A
// separate row for SQL_DATETIME, for example, would stop the build here, since SQL_DATE already
// has its number.
static_assert(CodesAreUnique(), "one row per type code");

}  // namespace

// Scans the rows from the top. The pointer leads into the constant array, so it stays valid for
// the whole run and must not be freed; test it for null before use, as the callers below do.
const SqlTypeRow* FindSqlType(SQLSMALLINT sqlType) {
  for (const SqlTypeRow& row : kRows) {
    if (row.sqlType == sqlType) return &row;
  }
  return nullptr;
}

// A half-open range: end points one past the last row and must not be read.
SqlTypeRows AllSqlTypes() { return {std::begin(kRows), std::end(kRows)}; }

bool IsSqlTypeOfClass(SQLSMALLINT sqlType, TypeClass typeClass) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  return row != nullptr && row->typeClass == typeClass;
}

bool IsBoundedCharacterSqlType(SQLSMALLINT sqlType) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  // The width keeps out SQL_LONGVARCHAR and SQL_WLONGVARCHAR, whose sizes the table refuses.
  return row != nullptr && row->typeClass == TypeClass::kCharacter && row->width != Width::kLong;
}

bool IsVariableBinarySqlType(SQLSMALLINT sqlType) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  // SQL_BINARY is of the same class but has a fixed width, so it fails here.
  return row != nullptr && row->typeClass == TypeClass::kBinary && row->width != Width::kFixed;
}

bool IsReadInPartsSqlType(SQLSMALLINT sqlType) {
  return IsCharacterSqlType(sqlType) || IsSqlTypeOfClass(sqlType, TypeClass::kBinary);
}

bool IsDatetimeSqlType(SQLSMALLINT sqlType) {
  return IsSqlTypeOfClass(sqlType, TypeClass::kDatetime);
}

bool IsTimestampSqlType(SQLSMALLINT sqlType) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  // No class test is needed as long as rows outside the datetime class keep subcode 0. An interval
  // row given its ODBC subcode would break this: SQL_CODE_DAY is 3, the same number as
  // SQL_CODE_TIMESTAMP.
  return row != nullptr && row->datetimeSubcode == SQL_CODE_TIMESTAMP;
}

bool IsSignedNumericSqlType(SQLSMALLINT sqlType) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  // A non-zero radix is what marks a signed number, so giving SQL_BIT a radix in its row would
  // also turn it into one here.
  return row != nullptr && row->radix != 0;
}

SQLSMALLINT VerboseSqlType(SQLSMALLINT conciseType) {
  const SqlTypeRow* row = FindSqlType(conciseType);
  // Interval codes come back unchanged, because their rows leave datetimeVerbose false; so does a
  // code without a row.
  return row != nullptr && row->datetimeVerbose ? SQLSMALLINT{SQL_DATETIME} : conciseType;
}

namespace {

// Both families number the date, time and timestamp types in subcode order from their date.
SQLSMALLINT DatetimeCodeFrom(SQLSMALLINT familyDate, SQLSMALLINT sqlType) {
  const SqlTypeRow* row = FindSqlType(sqlType);
  // Without the class test a type with subcode 0 would be moved too: from SQL_DATE, SQL_INTEGER
  // would become 9 + 0 - 1 = 8, the code of SQL_DOUBLE.
  if (row == nullptr || row->typeClass != TypeClass::kDatetime) return sqlType;
  // Subcodes start at SQL_CODE_DATE, which is 1, hence the subtraction. SQL_TYPE_TIMESTAMP has
  // subcode 3 and becomes 9 + 3 - 1 = 11, SQL_TIMESTAMP; SQL_TIME has subcode 2 and becomes 91 + 2
  // - 1 = 92, SQL_TYPE_TIME.
  return static_cast<SQLSMALLINT>(familyDate + row->datetimeSubcode - SQL_CODE_DATE);
}

}  // namespace

// A code already in the ODBC 2 family maps to itself (SQL_DATE: 9 + 1 - 1 = 9), so converting
// twice changes nothing more.
SQLSMALLINT Odbc2SqlType(SQLSMALLINT sqlType) { return DatetimeCodeFrom(SQL_DATE, sqlType); }

// Reverses Odbc2SqlType for the date, time and timestamp codes, as the rows of both families carry
// the same subcodes.
SQLSMALLINT Odbc3SqlType(SQLSMALLINT sqlType) { return DatetimeCodeFrom(SQL_TYPE_DATE, sqlType); }

}  // namespace sql_types
