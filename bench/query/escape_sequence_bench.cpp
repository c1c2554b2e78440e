// Every prepared or directly executed query is scanned for escape clauses and markers; the cost
// per byte must stay flat as the text grows from 1 KiB to 1 MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "driver/query/escape_sequence.h"
#include "support/bench_checks.h"

namespace {

// Plain SQL with the quotes, comments, markers and clauses a reporting tool writes.
constexpr const char kMixedPiece[] =
    "SELECT {fn UCASE(a.name)}, {fn CONVERT(b.v, SQL_VARCHAR(20))}, 'it''s {fn x}' -- note ?\n"
    "FROM {oj a LEFT OUTER JOIN b ON a.id = b.id AND b.d > {d '2024-01-31'}} /* ? */ "
    "WHERE a.x = ? AND {fn TIMESTAMPADD(SQL_TSI_DAY, 1, a.t)} < {ts '2024-01-31 10:11:12'} "
    "AND \"quoted?\" = {fn CONCAT({fn LCASE(?)}, 'z')}\n";
// Long plain stretches with an occasional marker: the common case of a large query.
constexpr const char kPlainPiece[] =
    "SELECT col_a, col_b, col_c FROM some_schema.some_table WHERE col_d = ? AND col_e IN (1, 2, "
    "3) UNION ALL\n";

std::string QueryOf(const char* piece, size_t bytes) {
  std::string query;
  query.reserve(bytes + 512);
  while (query.size() < bytes) query += piece;
  return query;
}

void Translate(benchmark::State& state, const char* piece) {
  const std::string query = QueryOf(piece, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const EscapedQuery escaped = GetEscapedQuery(query, true);
    if (BenchFailed(state, escaped.text.empty() || escaped.parameterCount == 0,
                    "the query was not translated")) {
      break;
    }
    benchmark::DoNotOptimize(escaped.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(query.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(Translate, Clauses, kMixedPiece)->RangeMultiplier(4)->Range(1 << 10, 1 << 20);
BENCHMARK_CAPTURE(Translate, Plain, kPlainPiece)->RangeMultiplier(4)->Range(1 << 10, 1 << 20);

}  // namespace
