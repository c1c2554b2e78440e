#pragma once
// The fields ODBC defines for descriptors, by where they live: in the header (the record number
// is then ignored) or in each record. SQLGetDescField and SQLSetDescField refuse every other code
// before a descriptor sees it; the descriptor itself also answers the ODBC 2 column attribute
// codes of SQLColAttribute, which are no descriptor fields.

#include <sql.h>

enum class DescriptorFieldPlace { kNone, kHeader, kRecord };

DescriptorFieldPlace PlaceOfDescriptorField(SQLSMALLINT fieldIdentifier);
