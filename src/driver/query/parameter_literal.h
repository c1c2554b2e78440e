#pragma once
// The SQL literal of one execution parameter: its value text wrapped in the form the service
// parses as a value of the parameter's SQL type.

#include <cstdint>
#include <string>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"

// Whether a parameter of the SQL type can be written as a literal: binary, GUID and the
// single-field interval types cannot.
bool HasParameterLiteral(std::int16_t sqlType);

// The text of a converted parameter cell. For SQL_DEFAULT_PARAM a date or timestamp is
// 1900-01-01 (midnight) and a number 0. An interval is written in the form of its own kind.
std::string ParameterValueToString(const DataColumn& target, const ConversionContext& context);

// The literal of a value text in the SQL type context.targetType names; a NULL parameter becomes
// the NULL of that type. Text inside quotes has its quotes doubled. A type without a literal form
// (binary, GUID, the single-field intervals) is the runtime error "Invalid SQL type requested.".
std::string FormatParameterLiteral(const std::string& text, bool isNull,
                                   const ConversionContext& context);
