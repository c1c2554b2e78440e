#pragma once
// The table-listing statement that lists the tables of function-service catalogs, whose
// databases the list API cannot describe; the connection's wrapper runs it as an ordinary query.

#include <string>

#include "driver/query/query_context.h"

// The identifier as the service's table-listing statement reads it: between back quotes, each
// back quote inside doubled. Names come from the service or from the connection string, so they
// are never pasted raw. An empty name or one holding a NUL character cannot be written as an
// identifier and is refused with SqlException HY000.
std::string QuoteListingIdentifier(const std::string& name);

// The text as an SQL string literal: between single quotes, each single quote inside doubled.
std::string QuoteStringLiteral(const std::string& text);

// A new query record holding "SHOW TABLES in <schema>", followed by the table pattern as a
// literal when it is not empty, to run in the given catalog and database (the explicit context
// replaces the connection's Catalog and Schema settings).
QueryContext GetQueryContextToListTables(const std::string& catalog, const std::string& schema,
                                         const std::string& table_pattern);
