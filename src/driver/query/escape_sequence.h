#pragma once
// Translating the ODBC escape clauses of a query text into the service's SQL: literals ({d ...},
// {t ...}, {ts ...}, {interval ...}), {escape ...}, outer joins ({oj ...}) and scalar functions
// ({fn ...}, nested ones included), while counting the "?" parameter markers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct EscapedQuery {
  std::string text;
  // The application's "?" parameter markers: those outside quoted strings, quoted identifiers and
  // comments of the text as the application wrote it.
  uint64_t parameterCount = 0;
  // For each marker of `text`, in order, the application's marker it stands for (0-based). A
  // rewrite that writes an argument twice repeats its markers, one that drops an argument drops
  // them; without such rewrites the list is 0, 1, 2, ...
  std::vector<uint64_t> markerParameters;
};

// Escape clauses nested deeper than this are refused: the work of translating grows with the depth.
inline constexpr size_t kMaxEscapeClauseNesting = 100;

// The text with its escape clauses translated when `translate` is set (copied as written
// otherwise), its marker count and where its markers went. A text without "{" and "?" comes back
// unchanged with the count 0, without a scan. A malformed or unsupported clause throws
// (SqlException HY000, or the function rewrite's own SqlException), and so does a translation that
// would send a "?" standing for none of the application's markers; no partial text is returned.
EscapedQuery GetEscapedQuery(const std::string& query, bool translate);

// The full scan behind GetEscapedQuery.
EscapedQuery DoReplaceEscapeSequences(const std::string& query, bool translate);
