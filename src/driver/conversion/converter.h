#pragma once
// The conversion of each cell alternative into the C type that the context's targetType names:
// writes the application's buffer and length and returns 0, or 1 with a warning pending in the
// context. Failures are thrown.

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"

std::int16_t ConvertData(std::int16_t value, ConversionContext& context);
std::int16_t ConvertData(std::uint16_t value, ConversionContext& context);
std::int16_t ConvertData(std::int32_t value, ConversionContext& context);
std::int16_t ConvertData(std::uint32_t value, ConversionContext& context);
std::int16_t ConvertData(float value, ConversionContext& context);
std::int16_t ConvertData(double value, ConversionContext& context);
std::int16_t ConvertData(std::uint8_t value, ConversionContext& context);
std::int16_t ConvertData(std::int8_t value, ConversionContext& context);
std::int16_t ConvertData(std::int64_t value, ConversionContext& context);
std::int16_t ConvertData(std::uint64_t value, ConversionContext& context);
std::int16_t ConvertData(const std::string& value, ConversionContext& context);
std::int16_t ConvertData(const TimeValue& value, ConversionContext& context);
std::int16_t ConvertData(const DATE_STRUCT& value, ConversionContext& context);
std::int16_t ConvertData(const SQL_NUMERIC_STRUCT& value, ConversionContext& context);
std::int16_t ConvertData(const TIMESTAMP_STRUCT& value, ConversionContext& context);
std::int16_t ConvertData(const DecimalText& value, ConversionContext& context);
std::int16_t ConvertData(BitValue value, ConversionContext& context);
std::int16_t ConvertData(const ByteString& value, ConversionContext& context);
std::int16_t ConvertData(const SQLGUID& value, ConversionContext& context);
std::int16_t ConvertData(const SQL_INTERVAL_STRUCT& value, ConversionContext& context);

// The conversion of a cell holding the alternative at `alternative` into `targetType`, chosen
// once so that a column read again and again with one C type skips the choice; it must only be
// handed cells holding that alternative. An unknown target type gives the conversion that refuses
// the pair (as ConvertData does); null only for an index outside ColumnValue.
using CellConverter = std::int16_t (*)(const ColumnValue& value, ConversionContext& context);
CellConverter ChooseCellConverter(std::size_t alternative, std::int16_t targetType);

// The converter of the last (alternative, target type) pair it was asked for, chosen again when
// either differs.
class CellConverterCache {
 public:
  CellConverter For(std::size_t alternative, std::int16_t targetType) {
    if (converter_ == nullptr || targetType != targetType_ || alternative != alternative_) {
      converter_ = ChooseCellConverter(alternative, targetType);
      targetType_ = targetType;
      alternative_ = alternative;
    }
    return converter_;
  }

 private:
  CellConverter converter_ = nullptr;
  std::size_t alternative_ = 0;
  std::int16_t targetType_ = 0;
};
