#pragma once
// Translating the ODBC escape clauses of a query text into the service's SQL: literals ({d ...},
// {t ...}, {ts ...}, {interval ...}), {escape ...}, outer joins ({oj ...}) and scalar functions
// ({fn ...}, nested ones included), while counting the "?" parameter markers.

#include <cstddef>
#include <cstdint>
#include <string>

struct EscapedQuery {
  std::string text;
  // The "?" parameter markers outside quoted strings, quoted identifiers and comments.
  uint64_t parameterCount = 0;
};

// Escape clauses nested deeper than this are refused: the work of translating grows with the depth.
inline constexpr size_t kMaxEscapeClauseNesting = 100;

// The text with its escape clauses translated when `translate` is set (copied as written
// otherwise) and its marker count. A text without "{" and "?" comes back unchanged with the count
// 0, without a scan. A malformed or unsupported clause throws (std::runtime_error, or SqlException
// from a function rewrite); no partial text is returned.
EscapedQuery GetEscapedQuery(const std::string& query, bool translate);

// The full scan behind GetEscapedQuery.
EscapedQuery DoReplaceEscapeSequences(const std::string& query, bool translate);
