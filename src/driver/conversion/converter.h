#pragma once
// The conversion of each cell alternative into the C type that the context's targetType names:
// writes the application's buffer and length and returns 0, or 1 with a warning pending in the
// context. Failures are thrown.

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
