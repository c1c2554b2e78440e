/*
 * Derives precision, scale and the various sizes of a column or type from its SQL type code, the
 * service's type text and the configured lengths. Most answers come from the type's table row,
 * which holds either a plain value or a rule that SizeByRule turns into a number. The text matters
 * where the code is not enough: decimals and character types carry their parameters in
 * parentheses, and complex and zoned types are recognised by their text. The size functions throw
 * for a code without a row, while the descriptor defaults at the end answer 0. No function here
 * keeps state, so they can be called in any order.
 */
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver/common/driver_constants.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
#include "driver/sql_exception.h"
#include "driver/types/sql_type_table.h"
#include "driver/zyl_logger.h"

namespace {

// Column sizes of the zoned types, which the service reports as text.
constexpr int32_t kTimeWithTimeZoneSize = 27;
constexpr int32_t kTimestampWithTimeZoneSize = 65;

// A number at the start of the text, as the standard string-to-int reads it: leading blanks
// skipped, an optional sign, trailing characters ignored.
int32_t ReadLeadingInt(std::string_view text) {
  // Blanks and a plus sign are consumed by hand because from_chars accepts neither. " +12abc"
  // reads as 12.
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  // Empty text ends with end equal to first, and that test comes first below, so *first is never
  // read past the end. The sign test there refuses "--5", which from_chars would otherwise read as
  // -5.
  auto [end, error] = std::from_chars(first, last, value);
  // from_chars takes a sign of its own; only digits may follow ours.
  if (end == first || error == std::errc::invalid_argument || *first == '-' || *first == '+') {
    throw std::invalid_argument("invalid stoi argument");
  }
  // Negating in 64 bits before the range check lets "-2147483648" through, whose digits alone
  // exceed INT32_MAX.
  if (negative) value = -value;
  // The error code has to be tested as well: when the digits overflow 64 bits, from_chars leaves
  // value at 0, which would pass as in range.
  if (error == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

// The two zoned texts take fixed sizes whatever the type code; 0 for any other text.
int32_t ZonedTypeSize(std::string_view typeText) {
  if (typeText == kQuarloTypeTimeWithTimeZone) return kTimeWithTimeZoneSize;
  if (typeText == kQuarloTypeTimestampWithTimeZone) return kTimestampWithTimeZoneSize;
  return 0;
}

// A decimal's display size and octet length: sign and decimal point added, without overflowing
// for a precision the service text may claim.
int32_t DecimalWidth(int32_t precision) {
  // Precision 10 gives 12. The sum is made in 64 bits, so a precision of INT32_MAX stays there
  // instead of wrapping negative.
  return static_cast<int32_t>(std::min<int64_t>(int64_t{precision} + 2, INT32_MAX));
}

// Being noreturn, it may stand as the last statement of functions that return a value. The prefix
// brings its own separator, as none is added here.
[[noreturn]] void ThrowUnknownType(std::string_view prefix, std::string_view typeText) {
  throw SqlException(std::string(prefix) + std::string(typeText), "HY000");
}

// Null means the code has no row; callers check for that themselves or hand the pointer to
// SizeByRule, which does.
const sql_types::SqlTypeRow* TypeAttributesRowOf(SQLSMALLINT sqlType) { return sql_types::FindSqlType(sqlType); }

// One of a column's sizes by its row's rule; `refusal` prefixes the type text when there is none.
int32_t SizeByRule(const sql_types::SqlTypeRow* row, sql_types::Size sql_types::SqlTypeRow::*size,
                   std::string_view typeText, int32_t length, int32_t complexTypeColumnLength,
                   std::string_view refusal) {
  if (row == nullptr) ThrowUnknownType(refusal, typeText);
  // The member pointer selects which size of the row to use, so one switch serves column, display,
  // octet and type-info sizes.
  const sql_types::Size rule = row->*size;
  switch (rule.rule) {
    case sql_types::SizeRule::kFixed:
      return rule.value;
    case sql_types::SizeRule::kLength:
      return length;
    case sql_types::SizeRule::kCharacterLength:
      // A complex type shares this rule with character types, but its size is the configured
      // length and not the one passed in.
      return IsComplexType(typeText) ? complexTypeColumnLength : length;
    case sql_types::SizeRule::kDecimalWidth:
      return DecimalWidth(length);
    // kCharacterTypeText is refused here because it needs the string length, which this function
    // does not receive; GetTypeInfoColumnSize resolves it beforehand.
    case sql_types::SizeRule::kCharacterTypeText:
    case sql_types::SizeRule::kRefused:
      break;
  }
  ThrowUnknownType(refusal, typeText);
}

// SQLGetTypeInfo's size of a character type: the connection's lengths for complex and unbounded
// texts, the service's largest varchar and char otherwise.
int32_t TypeInfoCharacterSize(std::string_view typeText, int32_t stringColumnLength,
                              int32_t complexTypeColumnLength) {
  if (IsComplexType(typeText)) return complexTypeColumnLength;
  if (IsStringType(typeText)) return stringColumnLength;
  if (IsVarcharType(typeText)) return 65535;
  if (IsCharType(typeText)) return 255;
  ThrowUnknownType("Not a character type: ", typeText);
}

}  // namespace

std::pair<int32_t, int32_t> GetPrecisionAndScale(SQLSMALLINT sqlType, std::string_view typeText,
                                                 int32_t stringColumnLength,
                                                 int32_t complexTypeColumnLength) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  // A datetime code is answered before the text is examined, so the checks below see only other
  // types.
  if (row != nullptr && row->typeClass == sql_types::TypeClass::kDatetime) {
    return {row->datetimeSubcode == SQL_CODE_DATE ? 0 : 12, 0};
  }
  // Only the prefix is compared, because precision and scale follow it. A text shorter than the
  // prefix yields a shorter piece and simply differs.
  if (typeText.substr(0, kQuarloTypeDecimal.size()) == kQuarloTypeDecimal) {
    return ParsePrecisionAndScale(typeText);
  }
  if (IsStringType(typeText) || IsCharType(typeText) || IsVarcharType(typeText) ||
      IsComplexType(typeText)) {
    return {ParseCharacterLength(typeText, stringColumnLength, complexTypeColumnLength), 0};
  }
  // Texts the service delivers as text without being character texts ("unknown" and the zoned
  // types), variable binaries and intervals: their column size is their length.
  if (sql_types::IsBoundedCharacterSqlType(sqlType)) {
    int32_t zoned = ZonedTypeSize(typeText);
    return {zoned != 0 ? zoned : stringColumnLength, 0};
  }
  // A negative fixedPrecision marks a type without a precision of its own; if its column size is
  // fixed, that size is reported instead. The 0 passed as length is never read under a kFixed
  // rule.
  if (row != nullptr && row->fixedPrecision < 0 &&
      row->columnSize.rule == sql_types::SizeRule::kFixed) {
    return {GetColumnSize(sqlType, typeText, 0, complexTypeColumnLength), 0};
  }
  // What remains must have a precision in its row, otherwise this call throws.
  return {GetIntegralPrecision(sqlType), 0};
}

int32_t ParseCharacterLength(std::string_view typeText, int32_t stringColumnLength,
                             int32_t complexTypeColumnLength) {
  if (IsStringType(typeText)) return stringColumnLength;
  if (IsComplexType(typeText)) return complexTypeColumnLength;
  // A text without a complete pair of parentheses gets a default by its first letter: "char" gives
  // 1, "varchar" gives 65535.
  const int32_t fallback = !typeText.empty() && typeText[0] == 'c' ? 1 : 65535;
  size_t open = typeText.find('(');
  if (open == std::string_view::npos) return fallback;
  size_t close = typeText.find(')', open);
  if (close == std::string_view::npos) return fallback;
  // "varchar(20)" gives 20, whereas empty parentheses make ReadLeadingInt throw
  // std::invalid_argument rather than fall back.
  return ReadLeadingInt(typeText.substr(open + 1, close - open - 1));
}

std::pair<int32_t, int32_t> ParsePrecisionAndScale(std::string_view typeText) {
  size_t open = typeText.find('(');
  // A missing parenthesis is carried over as a missing comma, so the one test below covers both. A
  // decimal without parameters is therefore refused, not given defaults.
  size_t comma = open == std::string_view::npos ? open : typeText.find(',', open);
  if (comma == std::string_view::npos) ThrowUnknownType("Can not parse data type: ", typeText);
  int32_t precision = ReadLeadingInt(typeText.substr(open + 1, comma - open - 1));
  // The scale runs up to the closing parenthesis, the last character.
  size_t scaleEnd = std::max(typeText.size() - 1, comma + 1);
  // For "decimal(10,2)" the comma is at 10 and scaleEnd is 12, which leaves "2". If the text stops
  // at the comma, the max in scaleEnd keeps this length at 0 instead of wrapping below it, and
  // ReadLeadingInt throws.
  int32_t scale = ReadLeadingInt(typeText.substr(comma + 1, scaleEnd - comma - 1));
  return {precision, scale};
}

SQLSMALLINT GetIntegralPrecision(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  if (row != nullptr && row->fixedPrecision >= 0) {
    return static_cast<SQLSMALLINT>(row->fixedPrecision);
  }
  LOG_MSG("Unknown sql data type:", sqlType);
  throw SqlException("Unknown data type!", "HY000");
}

int32_t GetColumnSize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                      int32_t complexTypeColumnLength) {
  // The text is asked first; otherwise a zoned type would get the size of whatever row its code
  // selects.
  if (int32_t zoned = ZonedTypeSize(typeText)) return zoned;
  return SizeByRule(TypeAttributesRowOf(sqlType), &sql_types::SqlTypeRow::columnSize, typeText, length,
                    complexTypeColumnLength, "Unknown data type: ");
}

int32_t GetDisplaySize(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength) {
  if (int32_t zoned = ZonedTypeSize(typeText)) return zoned;
  return SizeByRule(TypeAttributesRowOf(sqlType), &sql_types::SqlTypeRow::displaySize, typeText, length,
                    complexTypeColumnLength, "Unknown data type: ");
}

int32_t GetOctetLength(SQLSMALLINT sqlType, std::string_view typeText, int32_t length,
                       int32_t complexTypeColumnLength) {
  // The row's rule yields a count that is widened to bytes for character codes only: 20 for
  // SQL_VARCHAR becomes 80, while a numeric type keeps its value.
  return OctetsOfCharacters(
      sqlType, SizeByRule(TypeAttributesRowOf(sqlType), &sql_types::SqlTypeRow::octetLength,
                          typeText, length, complexTypeColumnLength, "Unknown data type:"));
}

int32_t OctetsOfCharacters(SQLSMALLINT sqlType, int32_t characters) {
  // UTF-8's longest character, and a surrogate pair of UTF-16.
  constexpr int64_t kLongestCharacter = 4;
  if (sqlType != SQL_CHAR && sqlType != SQL_VARCHAR && sqlType != SQL_LONGVARCHAR &&
      sqlType != SQL_WCHAR && sqlType != SQL_WVARCHAR && sqlType != SQL_WLONGVARCHAR) {
    return characters;
  }
  // The product is 64-bit and capped: 536870912 characters would need 2147483648 bytes, one more
  // than INT32_MAX.
  return static_cast<int32_t>(std::min<int64_t>(characters * kLongestCharacter, INT32_MAX));
}

SQLSMALLINT GetIrdPrecision(SQLSMALLINT sqlType, int32_t precision) {
  // Character and variable binary data have a length, not a precision.
  if (sql_types::IsCharacterSqlType(sqlType) || sql_types::IsVariableBinarySqlType(sqlType)) {
    return 0;
  }
  // Capped before narrowing, since 40000 cast straight to 16 bits would come out as -25536.
  return static_cast<SQLSMALLINT>(std::min<int32_t>(precision, 32767));
}

int32_t GetTypeInfoColumnSize(SQLSMALLINT sqlType, std::string_view typeText,
                              int32_t stringColumnLength, int32_t complexTypeColumnLength) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  // This rule has to be caught before SizeByRule, which throws for it.
  if (row != nullptr && row->typeInfoColumnSize.rule == sql_types::SizeRule::kCharacterTypeText) {
    return TypeInfoCharacterSize(typeText, stringColumnLength, complexTypeColumnLength);
  }
  // No particular column is being described, so the length is 0, and a row with the kLength rule
  // answers 0.
  return SizeByRule(row, &sql_types::SqlTypeRow::typeInfoColumnSize, typeText, 0,
                    complexTypeColumnLength, "Unknown data type: ");
}

// An unknown code gives 0 here, the same value as a row whose subcode is 0, so the result cannot
// tell whether the type exists.
SQLSMALLINT GetDatetimeSubcode(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->datetimeSubcode : SQLSMALLINT{0};
}

// Application and implementation defaults come from separate row fields, so changing one side for
// a type leaves the other as it was.
SQLLEN GetDefaultAppDescLength(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->appLength : 0;
}

SQLSMALLINT GetDefaultAppDescPrecision(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->appPrecision : SQLSMALLINT{0};
}

SQLLEN GetDefaultIpdLength(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->ipdLength : 0;
}

SQLSMALLINT GetDefaultIpdPrecision(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->ipdPrecision : SQLSMALLINT{0};
}

// Taken from the row as it stands, without OctetsOfCharacters, so a change to that function's
// factor does not reach this default.
SQLLEN GetDefaultIpdOctetLength(SQLSMALLINT sqlType) {
  const sql_types::SqlTypeRow* row = TypeAttributesRowOf(sqlType);
  return row != nullptr ? row->ipdOctetLength : 0;
}
