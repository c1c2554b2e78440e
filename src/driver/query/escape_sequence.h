#pragma once
// Translating the ODBC escape clauses of a query text into the service's SQL.

#include <cstddef>
#include <string>

struct EscapedQuery {
  std::string text;
  // The "?" parameter markers outside quoted strings and comments.
  size_t parameterCount = 0;
};

// The text with its escape clauses translated when `translate` is set (left as written otherwise)
// and its marker count. A text without "{" and "?" comes back unchanged with the count 0. Errors in
// an escape clause are thrown as SqlException.
EscapedQuery GetEscapedQuery(const std::string& query, bool translate);
