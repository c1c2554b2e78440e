#pragma once
// The text of a value, from which query execution builds a parameter's literal; character
// targets use the same forms. Numbers are written in the "C" locale.

#include <cstdint>
#include <string>

#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"

void ToString(std::int8_t value, std::string& out, const ConversionContext& context);
void ToString(std::uint8_t value, std::string& out, const ConversionContext& context);
void ToString(std::int16_t value, std::string& out, const ConversionContext& context);
void ToString(std::uint16_t value, std::string& out, const ConversionContext& context);
void ToString(std::int32_t value, std::string& out, const ConversionContext& context);
void ToString(std::uint32_t value, std::string& out, const ConversionContext& context);
void ToString(std::int64_t value, std::string& out, const ConversionContext& context);
void ToString(std::uint64_t value, std::string& out, const ConversionContext& context);
// The shortest text that reads back as the same float or double (at most 15 and 24 characters);
// NaN and the infinities as %g writes them.
void ToString(float value, std::string& out, const ConversionContext& context);
void ToString(double value, std::string& out, const ConversionContext& context);
// hh:mm:ss.fff
void ToString(const TimeValue& value, std::string& out, const ConversionContext& context);
// yyyy-mm-dd; a year outside 1..9999 fails with 22008.
void ToString(const DATE_STRUCT& value, std::string& out, const ConversionContext& context);
// yyyy-mm-dd hh:mm:ss, then .fff when the fraction is not 0; a year outside 1..9999 fails with
// 22008.
void ToString(const TIMESTAMP_STRUCT& value, std::string& out, const ConversionContext& context);
void ToString(const SQL_NUMERIC_STRUCT& value, std::string& out, const ConversionContext& context);
// 8-4-4-4-12 upper-case hexadecimal digits.
void ToString(const SQLGUID& value, std::string& out, const ConversionContext& context);
// By context.sourceType, the interval type whose fields are written: "Y-M" for year to month,
// "D hh:mm:ss.f" for day to second (context.fractionPrecision fraction digits), the leading field
// alone for the single-field kinds ("S.f" for seconds), "D hh", "D hh:mm", "H:mm", "H:mm:ss.f",
// "M:ss.f" for the others; empty for a type that is no interval; '-' first when negative.
void ToString(const SQL_INTERVAL_STRUCT& value, std::string& out, const ConversionContext& context);

// The exact decimal value of the structure's mantissa, sign and scale, whatever its precision
// byte holds (applications commonly leave it 0): fixed-point with exactly `scale` fraction
// digits, trailing zeros kept; a negative scale appends zeros.
std::string NumericStructToString(SQL_NUMERIC_STRUCT numeric);
