// Reading one page of query results: the parse (with the scan that keeps long integers exact) and
// the walk through views that the result reader makes over every cell.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/core/utils/json/json_value.h"
#include "support/bench_checks.h"

namespace {

// Cells are numbered across rows, so with 8 columns row 2, column 3 holds "value 19". Commas go
// before every item but the first, which keeps the JSON valid even with no rows.
std::string ResultPage(int rows, int columns) {
  std::string page = R"({"UpdateCount":0,"NextToken":"AYADeJ8x","ResultSet":{"Rows":[)";
  for (int r = 0; r < rows; ++r) {
    page += r == 0 ? R"({"Data":[)" : R"(,{"Data":[)";
    for (int c = 0; c < columns; ++c) {
      if (c > 0) page += ',';
      page += R"({"VarCharValue":"value )" + std::to_string(r * columns + c) + R"("})";
    }
    page += "]}";
  }
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, so the page
  // contains a number that needs the exact path.
  page += R"(],"ResultSetMetadata":{"ColumnInfo":[]}},"Statistics":{"DataScannedInBytes":)"
          R"(9007199254740993}})";
  return page;
}

void BM_ParseResultPage(benchmark::State& state) {
  const std::string page = ResultPage(static_cast<int>(state.range(0)), 8);
  for (auto _ : state) {
    Zyl::Utils::Json::JsonValue value(page);
    if (BenchFailed(state, !value.WasParseSuccessful(), "the page did not parse")) break;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseResultPage)->Arg(100)->Arg(1000);

// The page is parsed once outside the loop, and the value stays alive while the views are walked.
void BM_ReadResultPageCells(benchmark::State& state) {
  const Zyl::Utils::Json::JsonValue value(ResultPage(1000, 8));
  if (BenchFailed(state, !value.WasParseSuccessful(), "the page did not parse")) return;
  for (auto _ : state) {
    // Summing the lengths makes every cell's text count: the 8,000 cells give 78,890 characters.
    // The check below catches only a walk that read nothing, not a partial one.
    size_t total = 0;
    const auto rows = value.View().GetObject("ResultSet").GetArray("Rows");
    for (size_t r = 0; r < rows.GetLength(); ++r) {
      const auto cells = rows[r].GetArray("Data");
      for (size_t c = 0; c < cells.GetLength(); ++c) {
        total += cells[c].GetString("VarCharValue").size();
      }
    }
    if (BenchFailed(state, total == 0, "no cell was read")) break;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadResultPageCells);

}  // namespace
