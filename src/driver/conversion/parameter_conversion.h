#pragma once
// A bound parameter's value moved from the cell of its C type (the application's value) into the
// cell of its SQL type (the value the query is sent with), over the value layer's conversions.

#include <cstdint>
#include <string>

#include "driver/conversion/column.h"
#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"

// The most characters a statement of the service holds; no longer text value could be sent.
// Narrow text counts octets, wide text UTF-16 units.
inline constexpr std::int64_t kLongestParameterText = 262144;

// Converts in place and marks the target as holding a value. The context is the parameter's
// binding: targetType the SQL type, sourceType the C type, bufferLength the declared length,
// appendToValue set for a value sent at execution time. A dropped fraction leaves 01S07 pending
// in the context, except that into an exact numeric type (decimal or integer) it is thrown as
// 22001; refused pairs (07006), range (22003), unreadable text (22018), a byte image of the wrong
// size (22003) and text beyond the declared length (22001) are thrown. Text, bound or sent in
// pieces, ends before the NULs that end the whole value; longer than kLongestParameterText it is
// HY090. A timestamp read from text keeps the fraction its struct would. SQL_DEFAULT_PARAM
// converts nothing: the target keeps the zero value it was built with.
void ConvertParameterValue(const DataColumn& parameter, ConversionContext& context,
                           DataColumn& target);

// The text of a value as a parameter is written: the value layer's ToString forms, text and bytes
// as they are, a bit as "1" or "0".
std::string ParameterText(const ColumnValue& value, const ConversionContext& context);
