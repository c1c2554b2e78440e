#pragma once
// The SQL literals a query is sent with: one per parameter marker, in marker order.

#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"

// Each cell rendered in its binding's SQL type: "NULL" for SQL_NULL_DATA ("0.0" for the floating
// types), else the literal of the converted value. SqlException HY009 for a binding with neither
// a buffer nor pieces and an indicator other than SQL_NULL_DATA / SQL_DEFAULT_PARAM; HY000
// "Column not initialized." for a cell without a value.
std::vector<std::string> ContructExecutionParameters(
    const std::vector<DataColumn>& cells, const std::vector<ConversionContext>& bindings);
