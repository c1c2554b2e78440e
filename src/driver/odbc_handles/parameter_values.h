#pragma once
// How a bound parameter is read: its binding from the APD and IPD records, its value into its
// cell, and the indicators that say the value comes at execution time. Shared by the collection
// before a query is sent and by SQLPutData.

#include <sql.h>

#include "driver/conversion/column.h"
#include "driver/conversion/conversion_context.h"

class Descriptor;
class DescriptorRecord;

// The character codes of C and SQL types (CHAR, VARCHAR, LONGVARCHAR and their wide forms).
bool IsCharacterCode(SQLSMALLINT type);
// SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n).
bool MarksDataAtExecution(const SQLLEN* indicator);
// What the application's bind offset pointer holds; 0 without one.
SQLLEN ParameterBindOffset(Descriptor& apd);
// The binding of one parameter: the IPD's SQL type as the target, the APD's buffer and indicator
// (moved by the bind offset) and C type as the source.
ConversionContext BuildParameterContext(const DescriptorRecord& apd, const DescriptorRecord& ipd,
                                        SQLLEN bindOffset);
// The cell becomes the empty value of the binding's C type, then the application's value unless
// the indicator says NULL or default.
void StoreParameterValue(DataColumn& cell, const ConversionContext& context);
