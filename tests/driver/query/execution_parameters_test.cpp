/*
 * Checks how bound ODBC parameters become the SQL literal texts sent with a query. Table rows
 * describe a binding; a shared helper turns them into cells and conversion contexts, stores the
 * application's value in each cell, and passes both lists to ContructExecutionParameters, which
 * returns the texts. Failures are compared as one string made of SQLSTATE and message, so a row
 * can name either result. The last tests build cells by hand for states the helper cannot produce,
 * and check that values stay out of the log.
 */
#include "driver/query/execution_parameters.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/odbc_handles/handle_test_support.h"
#include "driver/odbc_handles/parameter_values.h"
#include "driver/sql_exception.h"

namespace {

using Texts = std::vector<std::string>;

// One bound parameter as the statement hands it over: the binding and the cell read from it.
struct Parameter {
  std::int16_t cType;
  std::int16_t sqlType;
  const void* buffer;
  // Text rows can leave this out because SQL_NTS means the text ends at its terminator. Fixed-size
  // rows such as SQL_C_SLONG leave it out too and still yield their value.
  std::int64_t indicator = SQL_NTS;
  std::int16_t precision = 0;
  // Decimal places of the literal: "-0.5" bound with scale 2 is written as '-0.50'.
  std::int16_t scale = 0;
  // Passed on as the binding's bufferLength. With 0 no limit applies; with 2 the text "abc" fails
  // with 22001.
  std::int64_t declaredLength = 0;
};

// Entry i of each list belongs to parameter i. The bindings point into indicators, so that list
// must live, and must not move, until the literals are written.
struct Bound {
  std::vector<DataColumn> cells;
  std::vector<ConversionContext> bindings;
  std::vector<std::int64_t> indicators;
};

Texts Literals(const std::vector<Parameter>& parameters) {
  Bound bound;
  // Without this, push_back could move the elements and leave the lengthIndicator pointers of
  // earlier bindings dangling.
  bound.indicators.reserve(parameters.size());
  for (const Parameter& p : parameters) {
    bound.indicators.push_back(p.indicator);
    ConversionContext binding;
    binding.sourceType = p.cType;
    binding.targetType = p.sqlType;
    // The binding's pointer is not const, but the tests point it at const objects and string
    // literals, so the code under test may read through it and must not write.
    binding.buffer = const_cast<void*>(p.buffer);
    binding.lengthIndicator = &bound.indicators.back();
    binding.precision = p.precision;
    binding.scale = p.scale;
    binding.bufferLength = p.declaredLength;
    DataColumn cell;
    // A null buffer with an ordinary indicator has nothing to read, so its cell stays as
    // constructed. The binding is still handed over, and ContructExecutionParameters has to refuse
    // it with HY009.
    if (p.buffer != nullptr || p.indicator == SQL_NULL_DATA || p.indicator == SQL_DEFAULT_PARAM) {
      StoreParameterValue(cell, binding);
    }
    bound.cells.push_back(cell);
    bound.bindings.push_back(binding);
  }
  return ContructExecutionParameters(bound.cells, bound.bindings);
}

// Goes through the same path as a whole list; at(0) throws if no text came back, where operator[]
// would be undefined.
std::string Literal(const Parameter& parameter) { return Literals({parameter}).at(0); }

// The SQLSTATE of a failure, or "runtime: <text>" for the plain runtime error.
std::string Failure(const std::vector<Parameter>& parameters) {
  // Both steps inside Literals can throw, storing the value and writing the text, and both are
  // reported here. Handlers are tried in order, so the one that keeps the SQLSTATE comes first. An
  // empty result means nothing was thrown, which cannot match a row that expects a failure.
  try {
    Literals(parameters);
  } catch (const SqlException& error) {
    return std::string(error.GetSqlState()) + ": " + error.what();
  } catch (const std::runtime_error& error) {
    return std::string("runtime: ") + error.what();
  }
  return "";
}

TEST(ExecutionParametersTest, LiteralOfEachType) {
  const SQLINTEGER answer = 42;
  const SQLSMALLINT negative = -7;
  const SQLSCHAR tiny = 5;
  const double half = 2.5;
  // Widened to double this is 0.10000000149..., so the expected REAL '0.1' shows that the digits
  // are chosen at float precision.
  const float tenth = 0.1f;
  const unsigned char bitOne = 1;
  const DATE_STRUCT date{2024, 5, 1};
  const TIME_STRUCT time{10, 20, 30};
  const TIMESTAMP_STRUCT whole{2024, 5, 1, 10, 20, 30, 0};
  // ODBC counts the fraction in billionths of a second; the literal keeps three digits, .123. A
  // zero fraction is dropped from a timestamp but written as .000 in a time.
  const TIMESTAMP_STRUCT fraction{2024, 5, 1, 10, 20, 30, 123456789};
  // Five UTF-16 units become seven UTF-8 bytes, since two of the letters take two bytes each;
  // hence CHAR(7). The expected text is split before its last "e" because a hex escape would
  // otherwise take that letter as another digit.
  const char16_t wide[] = u"Gr\u00fc\u00dfe";
  // The SQL type picks the form of the literal and the C type says how to read the buffer, so the
  // integer 42 becomes '42' with CHAR(2) when bound as SQL_CHAR. Day-to-second text is rewritten
  // with six fraction digits, which makes "3 04:05:06" 17 characters long.
  const struct {
    Parameter parameter;
    const char* literal;
  } cases[] = {
      {{SQL_C_SLONG, SQL_INTEGER, &answer}, "CAST(42 AS INTEGER)"},
      {{SQL_C_SLONG, SQL_BIGINT, &answer}, "CAST(42 AS BIGINT)"},
      {{SQL_C_SSHORT, SQL_SMALLINT, &negative}, "CAST(-7 AS SMALLINT)"},
      {{SQL_C_STINYINT, SQL_TINYINT, &tiny}, "CAST(5 AS TINYINT)"},
      {{SQL_C_BIT, SQL_BIT, &bitOne}, "CAST(1 AS BOOLEAN)"},
      {{SQL_C_DOUBLE, SQL_DOUBLE, &half}, "DOUBLE '2.5'"},
      {{SQL_C_DOUBLE, SQL_FLOAT, &half}, "DOUBLE '2.5'"},
      {{SQL_C_FLOAT, SQL_REAL, &tenth}, "REAL '0.1'"},
      {{SQL_C_CHAR, SQL_DECIMAL, "12.345", SQL_NTS, 10, 3}, "DECIMAL '12.345'"},
      {{SQL_C_CHAR, SQL_NUMERIC, "-0.5", SQL_NTS, 5, 2}, "DECIMAL '-0.50'"},
      {{SQL_C_CHAR, SQL_VARCHAR, "O'Brien"}, "CAST('O''Brien' AS CHAR(7))"},
      // The CHAR length counts the bytes of the UTF-8 text.
      {{SQL_C_CHAR, SQL_VARCHAR, "h\xc3\xa9llo"}, "CAST('h\xc3\xa9llo' AS CHAR(6))"},
      {{SQL_C_WCHAR, SQL_WVARCHAR, wide},
       "CAST('Gr\xc3\xbc\xc3\x9f"
       "e' AS CHAR(7))"},
      {{SQL_C_CHAR, SQL_VARCHAR, ""}, "CAST('' AS CHAR(0))"},
      {{SQL_C_SLONG, SQL_CHAR, &answer}, "CAST('42' AS CHAR(2))"},
      {{SQL_C_TYPE_DATE, SQL_TYPE_DATE, &date}, "CAST('2024-05-01' AS DATE)"},
      {{SQL_C_TYPE_DATE, SQL_DATE, &date}, "CAST('2024-05-01' AS DATE)"},
      {{SQL_C_TYPE_TIME, SQL_TYPE_TIME, &time}, "CAST('10:20:30.000' AS TIME)"},
      {{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &whole},
       "CAST('2024-05-01 10:20:30' AS TIMESTAMP)"},
      {{SQL_C_TYPE_TIMESTAMP, SQL_TIMESTAMP, &fraction},
       "CAST('2024-05-01 10:20:30.123' AS TIMESTAMP)"},
      {{SQL_C_CHAR, SQL_INTERVAL_YEAR_TO_MONTH, "1-2"}, "CAST('1-2' AS CHAR(3))"},
      {{SQL_C_CHAR, SQL_INTERVAL_DAY_TO_SECOND, "3 04:05:06"},
       "CAST('3 04:05:06.000000' AS CHAR(17))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Literal(c.parameter), c.literal);
  }
}

SQL_INTERVAL_STRUCT YearMonth(SQLUINTEGER year, SQLUINTEGER month) {
  // Zeroing leaves interval_sign at SQL_FALSE, a positive interval; a negative one has to set it
  // afterwards.
  SQL_INTERVAL_STRUCT interval{};
  interval.intval.year_month = {year, month};
  return interval;
}

// The fraction counts millionths of a second here: 250000 is written as .250000 and 5 as .000005.
SQL_INTERVAL_STRUCT DaySecond(SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute,
                              SQLUINTEGER second, SQLUINTEGER fraction = 0) {
  SQL_INTERVAL_STRUCT interval{};
  interval.intval.day_second = {day, hour, minute, second, fraction};
  return interval;
}

// An application's interval structure is read by the kind its C type names, whatever
// interval_type and the fields outside that kind hold.
TEST(ExecutionParametersTest, IntervalOfEveryCType) {
  // The 99s lie outside day-to-hour and would show up in the text if they were read. The sign is
  // kept once for the whole interval, giving "-1 02".
  SQL_INTERVAL_STRUCT negative = DaySecond(1, 2, 99, 99, 99);
  negative.interval_sign = SQL_TRUE;
  // Numbers such as 9 in fields outside the named kind must not reach the text. A single field may
  // exceed its usual range and is carried over in the whole form: 14 months become 1-2, 30 hours
  // become 1 06:00:00, and 3661 seconds become 01:01:01.
  const struct {
    std::int16_t cType;
    SQL_INTERVAL_STRUCT value;
    const char* text;   // bound as SQL_VARCHAR
    const char* whole;  // bound as the interval SQL type of its class
  } cases[] = {
      {SQL_C_INTERVAL_YEAR, YearMonth(3, 11), "3", "3-0"},
      {SQL_C_INTERVAL_MONTH, YearMonth(7, 14), "14", "1-2"},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, YearMonth(1, 2), "1-2", "1-2"},
      {SQL_C_INTERVAL_DAY, DaySecond(5, 9, 9, 9, 9), "5", "5 00:00:00.000000"},
      {SQL_C_INTERVAL_HOUR, DaySecond(9, 30, 9, 9, 9), "30", "1 06:00:00.000000"},
      {SQL_C_INTERVAL_MINUTE, DaySecond(9, 9, 61, 9, 9), "61", "0 01:01:00.000000"},
      {SQL_C_INTERVAL_SECOND, DaySecond(9, 9, 9, 3661, 250000), "3661.250000", "0 01:01:01.250000"},
      {SQL_C_INTERVAL_DAY_TO_HOUR, negative, "-1 02", "-1 02:00:00.000000"},
      {SQL_C_INTERVAL_DAY_TO_MINUTE, DaySecond(1, 2, 3, 9, 9), "1 02:03", "1 02:03:00.000000"},
      {SQL_C_INTERVAL_DAY_TO_SECOND, DaySecond(1, 2, 3, 4, 5), "1 02:03:04.000005",
       "1 02:03:04.000005"},
      {SQL_C_INTERVAL_HOUR_TO_MINUTE, DaySecond(9, 25, 30, 9, 9), "25:30", "1 01:30:00.000000"},
      {SQL_C_INTERVAL_HOUR_TO_SECOND, DaySecond(9, 2, 3, 4, 500000), "2:03:04.500000",
       "0 02:03:04.500000"},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, DaySecond(9, 9, 2, 3), "2:03.000000", "0 00:02:03.000000"},
  };
  for (const auto& c : cases) {
    // The codes for year and month are the lowest of the interval C types, so one comparison
    // covers both. Year-to-month is numbered after the single day-time fields and has to be named.
    const bool yearMonth =
        c.cType <= SQL_C_INTERVAL_MONTH || c.cType == SQL_C_INTERVAL_YEAR_TO_MONTH;
    const std::int16_t own = yearMonth ? SQL_INTERVAL_YEAR_TO_MONTH : SQL_INTERVAL_DAY_TO_SECOND;
    const std::int16_t other = yearMonth ? SQL_INTERVAL_DAY_TO_SECOND : SQL_INTERVAL_YEAR_TO_MONTH;
    // The texts are plain ASCII, so size() is also the byte count that CHAR(n) carries.
    const auto literal = [](const std::string& text) {
      return "CAST('" + text + "' AS CHAR(" + std::to_string(text.size()) + "))";
    };
    // The indicator is 0 in place of the SQL_NTS default, and the full value is still expected:
    // the length says nothing about an interval structure.
    EXPECT_EQ(Literal({c.cType, SQL_VARCHAR, &c.value, 0}), literal(c.text)) << c.cType;
    EXPECT_EQ(Literal({c.cType, own, &c.value, 0}), literal(c.whole)) << c.cType;
    // Year-month and day-time intervals do not convert into each other; nor into numbers.
    EXPECT_EQ(Failure({{c.cType, other, &c.value, 0}}), "HY000: Conversion is not supported!")
        << c.cType;
    EXPECT_EQ(Failure({{c.cType, SQL_INTEGER, &c.value, 0}}),
              "07006: Data conversion not supported.")
        << c.cType;
  }
}

TEST(ExecutionParametersTest, ATerminatorCountedInTheLengthEndsTheText) {
  // The stated length is in bytes: 6 covers "a", "b" and one two-byte terminator.
  const char16_t wide[] = u"ab\0";
  // Terminators at the end of the stated length are dropped, one or several. A U+0000 with text
  // after it is a different case and is refused, as the Failures rows show.
  for (const Parameter& counted : {Parameter{SQL_C_CHAR, SQL_VARCHAR, "ab\0", 3},
                                   Parameter{SQL_C_CHAR, SQL_VARCHAR, "ab\0\0", 4},
                                   Parameter{SQL_C_WCHAR, SQL_VARCHAR, wide, 6}}) {
    EXPECT_EQ(Literal(counted), "CAST('ab' AS CHAR(2))") << counted.indicator;
  }
}

TEST(ExecutionParametersTest, TextCannotEndItsLiteral) {
  // The service takes a backslash as an ordinary character, so only doubled quotes matter.
  EXPECT_EQ(Literal({SQL_C_CHAR, SQL_VARCHAR, "\\'"}), "CAST('\\''' AS CHAR(2))");
  // CHAR(n) counts the value before its quotes are doubled: 19 characters here, though the literal
  // holds 20 between its delimiters.
  EXPECT_EQ(Literal({SQL_C_CHAR, SQL_VARCHAR, "'; DROP TABLE t; --"}),
            "CAST('''; DROP TABLE t; --' AS CHAR(19))");
  EXPECT_EQ(Literal({SQL_C_CHAR, SQL_VARCHAR, "''"}), "CAST('''''' AS CHAR(2))");
}

// Character and interval types share VARCHAR without a length, while their values are sent as
// CHAR(n). SQL_FLOAT becomes DOUBLE, as it does for values.
TEST(ExecutionParametersTest, NullIsTheNullOfTheParametersType) {
  const struct {
    std::int16_t sqlType;
    const char* literal;
  } cases[] = {
      {SQL_CHAR, "CAST(NULL AS VARCHAR)"},
      {SQL_WVARCHAR, "CAST(NULL AS VARCHAR)"},
      {SQL_INTERVAL_DAY_TO_SECOND, "CAST(NULL AS VARCHAR)"},
      {SQL_DECIMAL, "CAST(NULL AS DECIMAL)"},
      {SQL_INTEGER, "CAST(NULL AS INTEGER)"},
      {SQL_SMALLINT, "CAST(NULL AS SMALLINT)"},
      {SQL_TINYINT, "CAST(NULL AS TINYINT)"},
      {SQL_BIGINT, "CAST(NULL AS BIGINT)"},
      {SQL_BIT, "CAST(NULL AS BOOLEAN)"},
      {SQL_FLOAT, "CAST(NULL AS DOUBLE)"},
      {SQL_DOUBLE, "CAST(NULL AS DOUBLE)"},
      {SQL_REAL, "CAST(NULL AS REAL)"},
      {SQL_TYPE_DATE, "CAST(NULL AS DATE)"},
      {SQL_TIME, "CAST(NULL AS TIME)"},
      {SQL_TYPE_TIMESTAMP, "CAST(NULL AS TIMESTAMP)"},
  };
  for (const auto& c : cases) {
    // The C type is the same in each row, so the SQL type alone decides the literal. The null
    // buffer is accepted because the indicator says SQL_NULL_DATA.
    EXPECT_EQ(Literal({SQL_C_CHAR, c.sqlType, nullptr, SQL_NULL_DATA}), c.literal) << c.sqlType;
  }
}

TEST(ExecutionParametersTest, DefaultParameterSendsTheZeroOfItsType) {
  // Dates and timestamps have no zero, so they start at 1900-01-01; text becomes the empty string.
  const struct {
    std::int16_t sqlType;
    const char* literal;
  } cases[] = {
      {SQL_TYPE_DATE, "CAST('1900-01-01' AS DATE)"},
      {SQL_TYPE_TIMESTAMP, "CAST('1900-01-01 00:00:00' AS TIMESTAMP)"},
      {SQL_TYPE_TIME, "CAST('00:00:00.000' AS TIME)"},
      {SQL_INTEGER, "CAST(0 AS INTEGER)"},
      {SQL_DECIMAL, "DECIMAL '0'"},
      {SQL_VARCHAR, "CAST('' AS CHAR(0))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Literal({SQL_C_CHAR, c.sqlType, nullptr, SQL_DEFAULT_PARAM}), c.literal) << c.sqlType;
  }
}

TEST(ExecutionParametersTest, Failures) {
  const SQLGUID guid{};
  const SQLINTEGER answer = 42;
  // Its value is accepted at first and refused when the literal is written. That makes it useful
  // below, where a later parameter's conversion error must be reported before this one's.
  const Parameter guidParameter{SQL_C_GUID, SQL_GUID, &guid};
  // The rows also fix the order of the checks. A missing buffer in parameter 2 is reported before
  // the bad number in parameter 1, and a bad number in parameter 2 before the unsupported type in
  // parameter 1.
  const struct {
    const char* name;
    std::vector<Parameter> parameters;
    const char* failure;
  } cases[] = {
      {"no buffer",
       {{SQL_C_SLONG, SQL_INTEGER, nullptr, 4}},
       "HY009: Data buffer is NULL, and SQL_DEFAULT_PARAM/SQL_NULL_DATA not set."},
      {"GUID", {guidParameter}, "HY000: Invalid SQL type requested."},
      {"binary", {{SQL_C_BINARY, SQL_VARBINARY, "ab", 2}}, "HY000: Invalid SQL type requested."},
      {"NULL binary",
       {{SQL_C_BINARY, SQL_BINARY, nullptr, SQL_NULL_DATA}},
       "HY000: Invalid SQL type requested."},
      {"single-field interval",
       {{SQL_C_CHAR, SQL_INTERVAL_DAY, "3"}},
       "HY000: Invalid SQL type requested."},
      {"unreadable number",
       {{SQL_C_CHAR, SQL_INTEGER, "4x2"}},
       "22018: Invalid character value for cast specification."},
      {"out of range", {{SQL_C_CHAR, SQL_SMALLINT, "40000"}}, "22003: Numeric value out of range."},
      // The service's SQL cannot carry U+0000, from text or bytes; the number is the parameter's.
      {"NUL in text",
       {{SQL_C_CHAR, SQL_VARCHAR, "a", SQL_NTS}, {SQL_C_CHAR, SQL_VARCHAR, "x\0y", 3}},
       "22018: Parameter 2 holds the character U+0000, which the service's SQL cannot carry."},
      {"NUL from bytes",
       {{SQL_C_BINARY, SQL_CHAR, "\0", 1}},
       "22018: Parameter 1 holds the character U+0000, which the service's SQL cannot carry."},
      {"too long",
       {{SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_NTS, 0, 0, 2}},
       "22001: String data, right truncated"},
      {"refused pair",
       {{SQL_C_SLONG, SQL_TYPE_DATE, &answer}},
       "07006: Data conversion not supported."},
      // Every value is converted before any literal is written.
      {"conversions first",
       {guidParameter, {SQL_C_CHAR, SQL_INTEGER, "abc"}},
       "22018: Invalid character value for cast specification."},
      {"the first failure",
       {{SQL_C_CHAR, SQL_INTEGER, "abc"}, {SQL_C_SLONG, SQL_INTEGER, nullptr, 4}},
       "HY009: Data buffer is NULL, and SQL_DEFAULT_PARAM/SQL_NULL_DATA not set."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Failure(c.parameters), c.failure) << c.name;
  }

  // A binding read from the application that holds no value.
  DataColumn unfilled;
  // Gives the cell its type but no value. Literals would have filled it, so this case calls
  // ContructExecutionParameters directly.
  BuildDataColumn(unfilled, SQL_C_SLONG, true);
  ConversionContext binding;
  binding.sourceType = SQL_C_SLONG;
  binding.targetType = SQL_INTEGER;
  // A real buffer gets the binding past the HY009 check, which leaves the empty cell as the reason
  // for the failure.
  binding.buffer = const_cast<SQLINTEGER*>(&answer);
  try {
    ContructExecutionParameters({unfilled}, {binding});
    // Without this, a call that throws nothing would skip both expectations and pass.
    ADD_FAILURE() << "an empty cell was sent";
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY000");
    EXPECT_STREQ(error.what(), "Column not initialized.");
  }

  // Pieces sent at execution time need no buffer of their own.
  DataColumn pieces;
  BuildDataColumn(pieces, SQL_C_CHAR, true);
  pieces.value = std::string("joined");
  // Set together with value; the cell above, which has neither, is refused as not initialized.
  pieces.hasValue = true;
  ConversionContext sentInPieces;
  sentInPieces.sourceType = SQL_C_CHAR;
  sentInPieces.targetType = SQL_VARCHAR;
  sentInPieces.bufferLength = 3;
  // Marks the value as put together from pieces, so the bufferLength of 3 does not cut or refuse
  // the six characters of "joined".
  sentInPieces.appendToValue = true;
  EXPECT_EQ(ContructExecutionParameters({pieces}, {sentInPieces}),
            Texts{"CAST('joined' AS CHAR(6))"});
}

using ExecutionParametersLog = LoggedTest;

TEST_F(ExecutionParametersLog, ValuesAreNotLogged) {
  const SQLINTEGER number = 918273645;
  EXPECT_EQ(Literals({{SQL_C_CHAR, SQL_VARCHAR, "hunter2-secret"},
                      {SQL_C_SLONG, SQL_INTEGER, &number},
                      {SQL_C_CHAR, SQL_TYPE_DATE, nullptr, SQL_NULL_DATA}})
                .size(),
            3u);
  // The line gives the number of parameters and their SQL type codes in binding order: 12 for
  // SQL_VARCHAR, 4 for SQL_INTEGER, 91 for SQL_TYPE_DATE. Finding it also proves that logging was
  // captured, without which the two searches below would pass on an empty log.
  EXPECT_TRUE(Logged("Execution parameters: 3 SQL types: 12 4 91\n"));
  const std::string log = Log();
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("918273645"), std::string::npos);
}

}  // namespace
