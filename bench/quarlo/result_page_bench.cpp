// Reading one page of query results (1,000 rows of 10 columns, every tenth cell NULL): into the
// model (the generic document's parse alone, then with the model's reader), and through the page
// reader that the paged fetcher uses, beside simdjson's on-demand parser visiting every cell of
// the same bytes (the floor; built when simdjson is installed, scripts/install-deps --bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

#ifdef QUARLO_BENCH_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/clients/quarlo/model/get_query_results_result.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"
#include "support/bench_checks.h"

namespace {

using Zyl::Utils::Json::JsonValue;
using ServiceResult = Zyl::VeltroWebServiceResult<JsonValue>;

constexpr int kRows = 1000;
constexpr int kColumns = 10;

std::string ResultPage() {
  std::string page = R"({"UpdateCount":0,"NextToken":"AYADeJ8x","ResultSet":{"ResultSetMetadata":{"ColumnInfo":[)";
  for (int c = 0; c < kColumns; ++c) {
    if (c > 0) page += ',';
    page += R"({"CatalogName":"hive","SchemaName":"","TableName":"","Name":"col)" + std::to_string(c) +
            R"(","Label":"col)" + std::to_string(c) +
            R"(","Type":"varchar","Precision":2147483647,"Scale":0,"Nullable":"UNKNOWN","CaseSensitive":true})";
  }
  page += R"(]},"Rows":[)";
  for (int r = 0; r < kRows; ++r) {
    page += r == 0 ? R"({"Data":[)" : R"(,{"Data":[)";
    for (int c = 0; c < kColumns; ++c) {
      if (c > 0) page += ',';
      page += (r * kColumns + c) % 10 == 9 ? std::string("{}")
                                           : R"({"VarCharValue":"value )" + std::to_string(r * kColumns + c) + R"("})";
    }
    page += "]}";
  }
  page += "]}}";
  return page;
}

const Zyl::Http::HeaderValueCollection kHeaders{{"x-qorx-requestid", "3f6c1c2e-9d0a-4f5e-8a51-0c3b2d1e4f6a"}};

void BM_ParseFloor(benchmark::State& state) {
  const std::string page = ResultPage();
  for (auto _ : state) {
    JsonValue value(page);
    if (BenchFailed(state, !value.WasParseSuccessful(), "the page did not parse")) break;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseFloor);

void BM_ParseAndReadPage(benchmark::State& state) {
  const std::string page = ResultPage();
  Zyl::Quarlo::Model::GetQueryResultsResult result;
  for (auto _ : state) {
    result = ServiceResult(JsonValue(page), kHeaders);
    if (BenchFailed(state, result.GetResultSet().GetRows().size() != kRows,
                    "the page read short")) {
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kColumns);
}
BENCHMARK(BM_ParseAndReadPage);

// The reader alone, over a document parsed once.
void BM_ReadParsedPage(benchmark::State& state) {
  const ServiceResult answer(JsonValue(ResultPage()), kHeaders);
  Zyl::Quarlo::Model::GetQueryResultsResult result;
  for (auto _ : state) {
    result = answer;
    if (BenchFailed(state, result.GetResultSet().GetRows().size() != kRows,
                    "the page read short")) {
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kColumns);
}
BENCHMARK(BM_ReadParsedPage);

// The page reader: the body into a page whose cells are views (what a GetQueryResults page costs
// the driver before its cells are converted).
void BM_PageReader(benchmark::State& state) {
  const std::string page = ResultPage();
  Zyl::Quarlo::Model::GetQueryResultsPageResult result;
  for (auto _ : state) {
    if (BenchFailed(state, !result.ReadBody(page) || result.RowCount() != kRows,
                    "the page read short")) {
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kColumns);
}
BENCHMARK(BM_PageReader);

#ifdef QUARLO_BENCH_HAVE_SIMDJSON
// The floor: every cell's text found, nothing kept.
void BM_SimdjsonOnDemandFloor(benchmark::State& state) {
  const simdjson::padded_string page(ResultPage());
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    size_t cells = 0;
    size_t bytes = 0;
    simdjson::ondemand::document document = parser.iterate(page);
    for (simdjson::ondemand::value row : document["ResultSet"]["Rows"].get_array()) {
      for (simdjson::ondemand::object datum : row["Data"].get_array()) {
        std::string_view text;
        if (datum["VarCharValue"].get_string().get(text) == simdjson::SUCCESS) bytes += text.size();
        ++cells;
      }
    }
    if (BenchFailed(state, cells != static_cast<size_t>(kRows * kColumns), "the page read short")) {
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kColumns);
}
BENCHMARK(BM_SimdjsonOnDemandFloor);
#endif

}  // namespace
