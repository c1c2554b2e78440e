#pragma once
// Rewrites of ODBC scalar functions ({fn NAME(arguments)}) into the service's SQL. Pure text work:
// no argument is parsed or trimmed, and the service reports SQL it cannot run. The parameter
// markers of an argument go wherever the rewrite puts the argument: twice when it is written
// twice, nowhere when it is dropped.

#include <string>
#include <string_view>
#include <vector>

#include "driver/query/marked_text.h"

// `arguments`: the function name with its blanks removed, then each argument exactly as written
// between the parentheses and commas ("NAME()" has one empty argument, "NAME" none). Appends the
// service's SQL to `out`. Throws SqlException HY000 for an unknown name or a wrong number of
// arguments, SqlException HY004 for a CONVERT type without a service type.
void ReplaceScalarFunction(MarkedText& out, const std::vector<MarkedText>& arguments);

// The service's name for an ODBC function name, ignoring case; SqlException HY000
// "Couldn't find function for: <name>" when there is none.
std::string_view GetServiceFunctionName(std::string_view name);

// The service's type for the ODBC type name of CONVERT ("SQL_VARCHAR" -> "varchar"), ignoring
// case; SqlException HY004 "Invalid SQL data type" when there is none.
std::string_view OdbcToQuarloType(std::string_view odbcType);

// The text without any blank (isspace in the "C" locale), wherever it stood.
std::string RemoveWhitespace(std::string_view text);
