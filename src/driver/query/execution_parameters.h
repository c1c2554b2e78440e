#pragma once
// The SQL literals a query is sent with: one per parameter marker, in marker order.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"

// Each parameter cell converted into its binding's SQL type and written as that type's literal;
// a NULL parameter (SQL_NULL_DATA) as the NULL of its type. Every parameter is converted before
// the first literal is written, so the first failure ends the call: HY009 for a binding with
// neither a buffer nor pieces and an indicator other than SQL_NULL_DATA / SQL_DEFAULT_PARAM,
// HY000 "Column not initialized." for a cell without a value, the conversion's own errors, 22018
// for a value holding U+0000, and the runtime error "Invalid SQL type requested." for a type
// without a literal form. Warnings the
// conversions leave (01S07) are not reported.
std::vector<std::string> ContructExecutionParameters(
    const std::vector<DataColumn>& cells, const std::vector<ConversionContext>& bindings);

// The literals, one per parameter in the application's order, arranged for the markers the query
// is sent with: markerParameters[i] names the parameter of its i-th marker, so a parameter may be
// sent twice or not at all. The identity arrangement leaves the list as it is.
std::vector<std::string> ArrangeForMarkers(std::vector<std::string> literals,
                                           const std::vector<uint64_t>& markerParameters);

// A binding without a buffer must be NULL or default, or have had its value sent in pieces.
void ThrowOnBadDataAndIndexPointers(const ConversionContext& binding);
// A cell must hold a value.
void CheckIfDataIsSetOrThrow(const DataColumn& cell);
