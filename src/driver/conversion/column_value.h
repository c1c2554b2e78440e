#pragma once
// The closed set of value kinds a cell can hold. The alternative indices are fixed: the parse,
// conversion and parameter-text dispatches switch on them.

#include <sqltypes.h>

#include <cstdint>
#include <string>
#include <variant>

// TIME_STRUCT with the fractional seconds a time value also carries (nanoseconds).
struct TimeValue {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;
};

// The text of a decimal number exactly as it arrived; kept apart from plain text.
struct DecimalText {
  std::string text;
};

// 0 or 1 as an application's SQL_C_BIT byte; kept apart from uint8.
struct BitValue {
  std::uint8_t value;
};

// Raw bytes; kept apart from text.
struct ByteString {
  std::string bytes;
};

using ColumnValue =
    std::variant<std::int16_t, std::uint16_t, std::int32_t, std::uint32_t, float, double,
                 std::uint8_t, std::int8_t, std::int64_t, std::uint64_t, std::string, TimeValue,
                 DATE_STRUCT, SQL_NUMERIC_STRUCT, TIMESTAMP_STRUCT, DecimalText, BitValue,
                 ByteString, SQLGUID, SQL_INTERVAL_STRUCT>;

enum ColumnValueIndex : std::size_t {
  kInt16Value = 0,
  kUInt16Value = 1,
  kInt32Value = 2,
  kUInt32Value = 3,
  kFloatValue = 4,
  kDoubleValue = 5,
  kUInt8Value = 6,
  kInt8Value = 7,
  kInt64Value = 8,
  kUInt64Value = 9,
  kTextValue = 10,
  kTimeValue = 11,
  kDateValue = 12,
  kNumericValue = 13,
  kTimestampValue = 14,
  kDecimalTextValue = 15,
  kBitValue = 16,
  kBytesValue = 17,
  kGuidValue = 18,
  kIntervalValue = 19,
};

static_assert(std::variant_size_v<ColumnValue> == 20);
static_assert(std::is_same_v<std::variant_alternative_t<kBytesValue, ColumnValue>, ByteString>);
// Parameter copies read the application's structures by these sizes.
static_assert(sizeof(DATE_STRUCT) == 6 && sizeof(TIME_STRUCT) == 6);
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19 && sizeof(TIMESTAMP_STRUCT) == 16);
static_assert(sizeof(SQLGUID) == 16 && sizeof(SQL_INTERVAL_STRUCT) == 28);
