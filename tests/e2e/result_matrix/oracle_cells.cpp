#include "oracle_cells.h"

#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "cell_expectations.h"
#include "utf16_text.h"

namespace quarlo::testing {
namespace {

constexpr const char* kStateNotANumber = "22018";
constexpr const char* kStateOutOfRange = "22003";
constexpr const char* kStateNoSuchDatetime = "22008";  // a value outside its type's fields
constexpr const char* kStateFraction = "01S07";
constexpr const char* kStateTruncated = "01004";

Stamp DateOf(int year, int month, int day) {
  Stamp s;
  s.hasDate = true;
  s.year = year, s.month = month, s.day = day;
  return s;
}
Stamp TimeOf(int hour, int minute, int second, long fraction = 0) {
  Stamp s;
  s.hasTime = true;
  s.hour = hour, s.minute = minute, s.second = second, s.fraction = fraction;
  return s;
}
Stamp StampOf(Stamp date, const Stamp& time) {
  date.hasTime = true;
  date.hour = time.hour, date.minute = time.minute, date.second = time.second;
  date.fraction = time.fraction;
  return date;
}

OracleValue Ordinary(std::string stored, std::string text, Stamp stamp = {}) {
  return {ValueClass::kOrdinary, std::move(stored), std::move(text), stamp, ""};
}
OracleValue Edge(std::string stored, std::string text, Stamp stamp = {}) {
  return {ValueClass::kEdge, std::move(stored), std::move(text), stamp, ""};
}
OracleValue Null() { return {ValueClass::kNull, "NULL", "", {}, ""}; }
// A text the column's type cannot hold; as text it is the service's text.
OracleValue Unreadable(std::string stored, std::string text, std::string state) {
  return {ValueClass::kUnreadable, std::move(stored), std::move(text), {}, std::move(state)};
}

// A text stored as it is written, whatever the column's declared affinity would make of it.
std::string Verbatim(const std::string& text) { return "CAST('" + text + "' AS BLOB)"; }

std::vector<OracleColumn> MakeColumns() {
  const Stamp leapDay = DateOf(2024, 2, 29);
  return {
      {"Boolean",
       "BOOLEAN",
       SQL_BIT,
       Family::kBit,
       // sql-to-c-bit.md: "When bit SQL data is converted to character C data, the possible
       // values are "0" and "1"."; the service's false in capitals is still false.
       {Ordinary("1", "1"), Edge("'FALSE'", "0"), Null(),
        Unreadable("'tru'", "tru", kStateNotANumber)}},
      {"Tinyint",
       "TINYINT",
       SQL_TINYINT,
       Family::kExact,
       {Ordinary("42", "42"), Edge("-128", "-128"), Null(),
        Unreadable(Verbatim("1e3"), "1e3", kStateNotANumber)}},
      {"Smallint",
       "SMALLINT",
       SQL_SMALLINT,
       Family::kExact,
       {Ordinary("1234", "1234"), Edge("32767", "32767"), Null(),
        Unreadable(Verbatim("0x10"), "0x10", kStateNotANumber)}},
      {"Integer",
       "INTEGER",
       SQL_INTEGER,
       Family::kExact,
       {Ordinary("42", "42"), Edge("-2147483648", "-2147483648"), Null(),
        Unreadable(Verbatim("1.5"), "1.5", kStateNotANumber)}},
      {"Bigint",
       "BIGINT",
       SQL_BIGINT,
       Family::kExact,
       {Ordinary("9000000000", "9000000000"), Edge("-9223372036854775808", "-9223372036854775808"),
        Null(), Unreadable("'abc'", "abc", kStateNotANumber)}},
      {"Decimal",
       "TEXT DECIMAL(10,2)",
       SQL_DECIMAL,
       Family::kExact,
       {Ordinary("'12345.67'", "12345.67"), Edge("'-99999999.99'", "-99999999.99"), Null(),
        Unreadable("'abc'", "abc", kStateNotANumber)}},
      {"Double",
       "DOUBLE",
       SQL_DOUBLE,
       Family::kApproximate,
       {Ordinary("3.5", "3.5"), Edge("1e300", "1e+300"), Null(),
        Unreadable(Verbatim("0x1p3"), "0x1p3", kStateNotANumber)}},
      {"Real",
       "REAL",
       SQL_REAL,
       Family::kReal,
       {Ordinary("0.25", "0.25"), Edge("3.4e38", "3.4e+38"), Null(),
        Unreadable("'abc'", "abc", kStateNotANumber)}},
      {"Varchar",
       "VARCHAR(40)",
       SQL_VARCHAR,
       Family::kCharacter,
       {Ordinary("'42'", "42"),
        Edge("'2024-02-29 12:30:00'", "2024-02-29 12:30:00", StampOf(leapDay, TimeOf(12, 30, 0))),
        Null(), Edge("''", "")}},
      {"Char",
       "CHAR(3)",
       SQL_CHAR,
       Family::kCharacter,
       {Ordinary("'abc'", "abc"), Edge("'a,b'", "a,b"), Null()}},
      {"String",
       "STRING",
       SQL_VARCHAR,
       Family::kCharacter,
       {Ordinary("'äöüx'", "äöüx"),
        Edge("'He said \"hi\",' || char(10) || 'then' || char(9) || 'left' || char(13)",
             "He said \"hi\",\nthen\tleft\r"),
        Null()}},
      {"Date",
       "DATE",
       SQL_TYPE_DATE,
       Family::kDate,
       {Ordinary("'2024-01-31'", "2024-01-31", DateOf(2024, 1, 31)),
        Edge("'0001-01-01'", "0001-01-01", DateOf(1, 1, 1)), Null(),
        Unreadable("'2023-02-29'", "2023-02-29", kStateNoSuchDatetime)}},
      {"Time",
       "TIME",
       SQL_TYPE_TIME,
       Family::kTime,
       {Ordinary("'12:30:00.000'", "12:30:00.000", TimeOf(12, 30, 0)),
        Edge("'23:59:59.999'", "23:59:59.999", TimeOf(23, 59, 59, 999000000)), Null(),
        Unreadable("'24:00:00'", "24:00:00", kStateNoSuchDatetime)}},
      {"Timestamp",
       "TIMESTAMP",
       SQL_TYPE_TIMESTAMP,
       Family::kTimestamp,
       {Ordinary("'2024-01-31 23:59:59.123'", "2024-01-31 23:59:59.123",
                 StampOf(DateOf(2024, 1, 31), TimeOf(23, 59, 59, 123000000))),
        Edge("'2024-02-29 00:00:00'", "2024-02-29 00:00:00", StampOf(leapDay, TimeOf(0, 0, 0))),
        Null(), Unreadable("'2023-13-01 00:00:00'", "2023-13-01 00:00:00", kStateNoSuchDatetime),
        // The text keeps the service's fraction, the structure all nine digits.
        Edge("'1970-01-01 00:00:00.123456789'", "1970-01-01 00:00:00.123456789",
             StampOf(DateOf(1970, 1, 1), TimeOf(0, 0, 0, 123456789)))}},
      {"Varbinary",
       "VARBINARY",
       SQL_VARBINARY,
       Family::kBinary,
       {Ordinary("X'0a1bff'", std::string("\x0a\x1b\xff", 3)), Edge("X''", ""), Null()}},
  };
}

bool IsText(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

std::vector<SQLSMALLINT> TargetsOf(Family family) {
  const std::vector<SQLSMALLINT> numbers = {SQL_C_CHAR,     SQL_C_WCHAR,  SQL_C_BIT,
                                            SQL_C_STINYINT, SQL_C_SSHORT, SQL_C_SLONG,
                                            SQL_C_SBIGINT,  SQL_C_FLOAT,  SQL_C_DOUBLE};
  switch (family) {
    case Family::kCharacter: {
      std::vector<SQLSMALLINT> all = numbers;
      all.insert(all.begin() + 2, SQL_C_BINARY);
      // A time-value read as a timestamp takes today's date (sql-to-c-character.md [g]): no
      // character value here is a time alone, so the answer does not depend on the clock.
      all.insert(all.end(), {SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP});
      return all;
    }
    case Family::kDate:
      return {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP};
    case Family::kTime:
      // A time read as a timestamp takes today's date (sql-to-c-time.md [c]): not asked, so
      // that no answer depends on the clock.
      return {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_TIME};
    case Family::kTimestamp:
      return {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP};
    case Family::kBinary:
      return {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY};
    default:
      // sql-to-c-numeric.md and sql-to-c-bit.md also list SQL_C_BINARY, whose bytes they do
      // not define: not asked.
      return numbers;
  }
}

struct Outcome {
  SQLRETURN rc;
  std::string state;
  std::string image;
};
Outcome Data(std::string image) { return {SQL_SUCCESS, "", std::move(image)}; }
Outcome Warned(std::string image) {
  return {SQL_SUCCESS_WITH_INFO, kStateFraction, std::move(image)};
}
Outcome Failed(const char* state) { return {SQL_ERROR, state, ""}; }

template <class T>
std::string ImageOf(SQLSMALLINT cType, T value) {
  return NaturalImage(cType, &value, sizeof value);
}

// A numeric-literal of ODBC's grammar: [sign] digits [. [digits]] | [sign] . digits, then an
// optional exponent; leading and trailing spaces are ignored (sql-to-c-character.md "Extra
// spaces").
bool IsNumericLiteral(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

// A number's conversion to an integer, floating or bit C type (sql-to-c-numeric.md): the whole
// part must fit (22003), a dropped fraction warns (01S07).
Outcome NumberInto(SQLSMALLINT cType, std::string_view text, Family family) {
  const std::string copy(text);
  double value = std::strtod(copy.c_str(), nullptr);
  if (family == Family::kReal) value = static_cast<float>(value);
  if (cType == SQL_C_DOUBLE) return Data(ImageOf(cType, value));
  if (cType == SQL_C_FLOAT) {
    if (std::fabs(value) > std::numeric_limits<float>::max()) return Failed(kStateOutOfRange);
    return Data(ImageOf(cType, static_cast<float>(value)));
  }
  // The whole part, exactly when the text has no exponent (a 64-bit edge is not a double).
  int64_t whole = 0;
  bool fraction = false;
  const bool exponent = copy.find_first_of("eE") != std::string::npos;
  if (!exponent && family != Family::kReal) {
    const size_t point = copy.find('.');
    const std::string wholeText = copy.substr(0, point);
    const auto [end, error] =
        std::from_chars(wholeText.data(), wholeText.data() + wholeText.size(), whole);
    if (error != std::errc() || end != wholeText.data() + wholeText.size()) {
      return Failed(kStateOutOfRange);
    }
    fraction =
        point != std::string::npos && copy.find_first_not_of('0', point + 1) != std::string::npos;
  } else {
    const double truncated = std::trunc(value);
    if (!(std::fabs(truncated) < 9.2e18)) return Failed(kStateOutOfRange);
    whole = static_cast<int64_t>(truncated);
    fraction = truncated != value;
  }
  int64_t low = 0, high = 0;
  switch (cType) {
    case SQL_C_BIT:
      // sql-to-c-numeric.md: 0 or 1 is data; above 0 and below 2 is truncated data with 01S07;
      // anything else 22003.
      if (value < 0 || value >= 2) return Failed(kStateOutOfRange);
      low = 0, high = 1;
      break;
    case SQL_C_STINYINT:
      low = std::numeric_limits<int8_t>::min(), high = std::numeric_limits<int8_t>::max();
      break;
    case SQL_C_SSHORT:
      low = std::numeric_limits<int16_t>::min(), high = std::numeric_limits<int16_t>::max();
      break;
    case SQL_C_SLONG:
      low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
      break;
    default:
      low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
      break;
  }
  if (whole < low || whole > high) return Failed(kStateOutOfRange);
  std::string image;
  switch (cType) {
    case SQL_C_BIT:
      image = ImageOf(cType, static_cast<unsigned char>(whole));
      break;
    case SQL_C_STINYINT:
      image = ImageOf(cType, static_cast<signed char>(whole));
      break;
    case SQL_C_SSHORT:
      image = ImageOf(cType, static_cast<SQLSMALLINT>(whole));
      break;
    case SQL_C_SLONG:
      image = ImageOf(cType, static_cast<SQLINTEGER>(whole));
      break;
    default:
      image = ImageOf(cType, static_cast<SQLBIGINT>(whole));
      break;
  }
  return fraction ? Warned(image) : Data(image);
}

bool TimeIsZero(const Stamp& s) {
  return s.hour == 0 && s.minute == 0 && s.second == 0 && s.fraction == 0;
}

// A date, time or timestamp (or a text that is one) into a date, time or timestamp structure.
Outcome StampInto(SQLSMALLINT cType, const Stamp& s) {
  const auto year = static_cast<SQLSMALLINT>(s.year);
  const auto month = static_cast<SQLUSMALLINT>(s.month);
  const auto day = static_cast<SQLUSMALLINT>(s.day);
  const auto hour = static_cast<SQLUSMALLINT>(s.hour);
  const auto minute = static_cast<SQLUSMALLINT>(s.minute);
  const auto second = static_cast<SQLUSMALLINT>(s.second);
  switch (cType) {
    case SQL_C_TYPE_DATE: {
      if (!s.hasDate) return Failed(kStateNotANumber);
      const std::string image = ImageOf(cType, SQL_DATE_STRUCT{year, month, day});
      // sql-to-c-timestamp.md: a nonzero time portion is truncated with 01S07.
      return s.hasTime && !TimeIsZero(s) ? Warned(image) : Data(image);
    }
    case SQL_C_TYPE_TIME: {
      if (!s.hasTime) return Failed(kStateNotANumber);
      const std::string image = ImageOf(cType, SQL_TIME_STRUCT{hour, minute, second});
      // sqlgetdata-function.md 01S07: "For time, timestamp, and interval data types containing a
      // time component, the fractional portion of the time was truncated." (sql-to-c-time.md
      // names no state for a time into its structure: it knows no fraction.)
      return s.fraction != 0 ? Warned(image) : Data(image);
    }
    default: {
      if (!s.hasDate) return Failed(kStateNotANumber);
      const SQL_TIMESTAMP_STRUCT stamp{
          year, month, day, hour, minute, second, static_cast<SQLUINTEGER>(s.fraction)};
      return Data(ImageOf(cType, stamp));
    }
  }
}

Outcome TypedOutcome(const OracleColumn& column, const OracleValue& value, SQLSMALLINT cType) {
  if (value.kind == ValueClass::kUnreadable) return Failed(value.unreadable.c_str());
  const bool datetimeTarget =
      cType == SQL_C_TYPE_DATE || cType == SQL_C_TYPE_TIME || cType == SQL_C_TYPE_TIMESTAMP;
  switch (column.family) {
    case Family::kCharacter:
      // sql-to-c-character.md: a text that is no numeric-literal (no date, time or
      // timestamp-value) fails with 22018.
      if (datetimeTarget) {
        return value.stamp.hasDate || value.stamp.hasTime ? StampInto(cType, value.stamp)
                                                          : Failed(kStateNotANumber);
      }
      if (!IsNumericLiteral(value.text)) return Failed(kStateNotANumber);
      return NumberInto(cType, value.text, Family::kExact);
    case Family::kDate:
    case Family::kTime:
    case Family::kTimestamp:
      return StampInto(cType, value.stamp);
    default:
      return NumberInto(cType, value.text, column.family);
  }
}

// The bytes a text target receives in all: the text, its UTF-16 form, or the binary value (in
// hexadecimal for text targets, sql-to-c-binary.md).
std::string WholeTarget(const OracleColumn& column, const OracleValue& value, SQLSMALLINT cType) {
  const std::string text =
      column.family == Family::kBinary && cType != SQL_C_BINARY ? Hex(value.text) : value.text;
  if (cType != SQL_C_WCHAR) return text;
  const std::u16string units = Utf16Of(text);
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// The characters of a number's whole part: those before its point, its sign included as it takes
// a place; a text with an exponent counts whole, since no prefix of it is the number. A text that
// is no number counts up to its point too. (sql-to-c-numeric.md names "Number of whole (as opposed
// to fractional) digits" and no rule for signs, exponents or texts that are no number.)
size_t WholeDigits(std::string_view text) {
  if (text.find_first_of("eE") != std::string_view::npos) return text.size();
  return std::min(text.size(), text.find('.'));
}

// The first call's test of ODBC's table for a text target, in characters of the buffer: false
// when the value cannot start in it (22003).
bool TextStarts(Family family, std::string_view text, SQLLEN characters) {
  switch (family) {
    case Family::kBit:
      return characters > 1;  // sql-to-c-bit.md: BufferLength <= 1 gives 22003
    case Family::kExact:
    case Family::kApproximate:
    case Family::kReal:
      return static_cast<SQLLEN>(WholeDigits(text)) < characters;
    case Family::kDate:
      return characters >= 11;  // sql-to-c-date.md: BufferLength < 11 gives 22003
    case Family::kTime:
      return characters >= 9;  // sql-to-c-time.md: BufferLength < 9
    case Family::kTimestamp:
      return characters >= 20;  // sql-to-c-timestamp.md: BufferLength < 20
    default:
      return true;
  }
}

SQLLEN TextBuffer(BufferClass buffer, SQLLEN whole, SQLLEN unit, SQLLEN terminator) {
  const SQLLEN exact = whole + terminator;
  switch (buffer) {
    case BufferClass::kAmple:
      return exact + 8 * unit;
    case BufferClass::kExact:
      return exact;
    case BufferClass::kOneShort:
      // An empty value has no shorter buffer that still holds its terminator.
      return whole == 0 ? exact : exact - unit;
    default:
      return terminator + 2 * unit;
  }
}

SQLLEN FixedBuffer(BufferClass buffer, SQLLEN size) {
  // sql-to-c-*.md [a]: "The value of BufferLength is ignored for this conversion."
  switch (buffer) {
    case BufferClass::kAmple:
      return 64;
    case BufferClass::kExact:
      return size;
    case BufferClass::kOneShort:
      return size - 1;
    default:
      return 1;
  }
}

}  // namespace

const std::vector<OracleColumn>& OracleColumns() {
  static const std::vector<OracleColumn> columns = MakeColumns();
  return columns;
}

std::string OracleFixtureSql() {
  std::string sql;
  for (const OracleColumn& column : OracleColumns()) {
    const std::string table = "oracle_" + column.name;
    sql += "CREATE TABLE " + table + " (id INTEGER NOT NULL, v " + column.declaration + ");\n";
    for (size_t i = 0; i < column.values.size(); ++i) {
      sql += "INSERT INTO " + table + " VALUES (" + std::to_string(i + 1) + ", " +
             column.values[i].stored + ");\n";
    }
  }
  return sql;
}

std::vector<OracleReadKind> OracleReadKinds(const OracleColumn& column) {
  std::vector<OracleReadKind> kinds;
  for (const SQLSMALLINT cType : TargetsOf(column.family)) {
    for (const BufferClass buffer : {BufferClass::kAmple, BufferClass::kExact,
                                     BufferClass::kOneShort, BufferClass::kFewBytes}) {
      kinds.push_back({cType, buffer});
    }
  }
  return kinds;
}

std::string OracleQuery(const OracleColumn& column) {
  std::string sql = "SELECT ";
  const size_t count = OracleReadKinds(column).size();
  for (size_t k = 1; k <= count; ++k) {
    sql += (k == 1 ? "v AS r" : ", v AS r") + std::to_string(k);
  }
  return sql + " FROM oracle_" + column.name + " ORDER BY id";
}

OracleRead ExpectRead(const OracleColumn& column, const OracleValue& value, OracleReadKind kind) {
  const SQLSMALLINT cType = kind.cType;
  OracleRead read{cType, 0, {}, cType};
  if (kind.buffer == BufferClass::kAmple) {
    read.endType = cType == SQL_C_CHAR ? SQL_C_WCHAR : SQL_C_CHAR;
  }
  const ExpectedCall end{SQL_NO_DATA, "", "", 0};
  if (!IsText(cType)) {
    read.bufferLength = FixedBuffer(kind.buffer, FixedOctets(cType));
    if (value.kind == ValueClass::kNull) {
      read.calls = {{SQL_SUCCESS, "", "", SQL_NULL_DATA}, end};
      return read;
    }
    const Outcome outcome = TypedOutcome(column, value, cType);
    read.calls.push_back({outcome.rc, outcome.state, outcome.image, FixedOctets(cType)});
    // sqlgetdata-function.md: "If SQLGetData is called more than one time in a row for a column
    // containing fixed-length data, it returns SQL_NO_DATA for all calls after the first."
    if (outcome.rc != SQL_ERROR) read.calls.push_back(end);
    return read;
  }
  const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
  const SQLLEN terminator = cType == SQL_C_BINARY ? 0 : unit;
  const std::string whole = WholeTarget(column, value, cType);
  read.bufferLength = TextBuffer(kind.buffer, static_cast<SQLLEN>(whole.size()), unit, terminator);
  if (value.kind == ValueClass::kNull) {
    read.calls = {{SQL_SUCCESS, "", "", SQL_NULL_DATA}, end};
    return read;
  }
  if (!TextStarts(column.family, value.text, read.bufferLength / unit)) {
    read.calls = {{SQL_ERROR, kStateOutOfRange, "", 0}};
    return read;
  }
  // Each part fills the buffer but for its terminator (01004, the indicator the length left
  // before the call), the last is the rest (sqlgetdata-function.md "Retrieving Data in Parts").
  SQLLEN room = read.bufferLength - terminator;
  if (column.family == Family::kBinary && cType != SQL_C_BINARY) {
    // sql-to-c-binary.md: a byte's two digits are never split; an odd room leaves its last
    // character unused.
    room -= room % (2 * unit);
  }
  room -= room % unit;
  size_t at = 0;
  while (whole.size() - at > static_cast<size_t>(room)) {
    read.calls.push_back({SQL_SUCCESS_WITH_INFO, kStateTruncated, whole.substr(at, room),
                          static_cast<SQLLEN>(whole.size() - at)});
    at += static_cast<size_t>(room);
  }
  read.calls.push_back({SQL_SUCCESS, "", whole.substr(at), static_cast<SQLLEN>(whole.size() - at)});
  read.calls.push_back(end);
  return read;
}

bool TextStartsIn(SQLSMALLINT sqlType, std::string_view text, SQLLEN characters) {
  switch (sqlType) {
    case SQL_BIT:
      return TextStarts(Family::kBit, text, characters);
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return TextStarts(Family::kExact, text, characters);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
      return TextStarts(Family::kApproximate, text, characters);
    case SQL_TYPE_DATE:
      return TextStarts(Family::kDate, text, characters);
    case SQL_TYPE_TIME:
      return TextStarts(Family::kTime, text, characters);
    case SQL_TYPE_TIMESTAMP:
      return TextStarts(Family::kTimestamp, text, characters);
    default:
      return true;
  }
}

std::string BufferName(BufferClass buffer) {
  switch (buffer) {
    case BufferClass::kAmple:
      return "ample";
    case BufferClass::kExact:
      return "exact";
    case BufferClass::kOneShort:
      return "one short";
    default:
      return "a few bytes";
  }
}

std::string CTypeName(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_CHAR:
      return "SQL_C_CHAR";
    case SQL_C_WCHAR:
      return "SQL_C_WCHAR";
    case SQL_C_BINARY:
      return "SQL_C_BINARY";
    case SQL_C_BIT:
      return "SQL_C_BIT";
    case SQL_C_STINYINT:
      return "SQL_C_STINYINT";
    case SQL_C_SSHORT:
      return "SQL_C_SSHORT";
    case SQL_C_SLONG:
      return "SQL_C_SLONG";
    case SQL_C_SBIGINT:
      return "SQL_C_SBIGINT";
    case SQL_C_FLOAT:
      return "SQL_C_FLOAT";
    case SQL_C_DOUBLE:
      return "SQL_C_DOUBLE";
    case SQL_C_TYPE_DATE:
      return "SQL_C_TYPE_DATE";
    case SQL_C_TYPE_TIME:
      return "SQL_C_TYPE_TIME";
    case SQL_C_TYPE_TIMESTAMP:
      return "SQL_C_TYPE_TIMESTAMP";
    default:
      return std::to_string(cType);
  }
}

}  // namespace quarlo::testing
