// SQLTables over one schema of N tables served from memory: building the result set (matching
// every name, copying the row) and reading it to its end. The time per table should stay flat as
// N grows to 10,000: the listing is linear in the number of tables.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/metadata_fetcher/metadata_fetcher_services.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/service/catalog_data.h"
#include "driver/service/db_client.h"
#include "support/bench_checks.h"

namespace {

// Answers the catalog calls from memory, so no service time enters the benchmark. RetrieveTables
// ignores its patterns and returns a copy of the whole list, which leaves the matching to the
// fetcher built in ListTables.
class ManyTablesClient : public QuarloClient {
 public:
  explicit ManyTablesClient(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      char name[32];
      // The zero padding gives every name the same length up to a million tables: 42 becomes
      // table_000042.
      std::snprintf(name, sizeof name, "table_%06lld", static_cast<long long>(i));
      tables_.push_back({name, "EXTERNAL_TABLE", {}});
    }
  }
  bool IsConnected() const override { return true; }
  void ExecuteQuery(QueryContext&) override {}
  CatalogList RetrieveCatalogs() override { return {{"catalog", "MORRICK"}}; }
  SchemaList RetrieveSchemas(const std::string&) override { return {"schema"}; }
  TableList RetrieveTables(const std::string&, const std::string&, const std::string&,
                           const std::string&, bool) override {
    return tables_;
  }

 private:
  TableList tables_;
};

// Sets up one statement outside the timed loop; each iteration then builds a fresh fetcher,
// describes it on the statement and reads it to the end.
void ListTables(benchmark::State& state, const char* tablePattern) {
  const int64_t count = state.range(0);
  ManyTablesClient client(count);
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  Statement* statement = env->allocateConnection()->allocateStatement();
  ConnectionSettings settings;
  settings.SetDefaults();
  QueryContext context;
  const MetadataSearchPatterns patterns("%", "%", tablePattern, "", "%", false);
  int64_t rows = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(statement->Mutex());
    auto fetcher =
        BuildMetadataFetcher(MetadataFetcherKind::Tables, client, settings, context, patterns);
    statement->DescribeResult(*fetcher);
    SQLRETURN fetched = SQL_SUCCESS;
    int64_t listed = 0;
    while ((fetched = fetcher->FetchNextRow()) == SQL_SUCCESS) ++listed;
    // A complete listing ends with SQL_NO_DATA. The second test catches a fetcher that ends
    // normally without a row, whose timing would mean nothing.
    if (BenchFailed(state, fetched != SQL_NO_DATA || listed == 0, "the listing failed")) break;
    rows += listed;
  }
  benchmark::DoNotOptimize(rows);
  state.SetComplexityN(count);
  state.counters["tables"] = static_cast<double>(count);
  // The rate flag multiplies the count by the iterations and divides by the time, and the
  // inversion turns that into seconds per table: 1000 tables, 10 iterations and 0.02 s give 2
  // microseconds. The count is that of tables served, not of rows matched.
  state.counters["per_table"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  env->DeallocateSelf();
}

void BM_ListAllTables(benchmark::State& state) { ListTables(state, "%"); }
// A pattern with runs and single-character wildcards that most names fail late.
void BM_ListTablesByPattern(benchmark::State& state) { ListTables(state, "%table%_9%9"); }

}  // namespace

BENCHMARK(BM_ListAllTables)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Arg(5000)
    ->Complexity(benchmark::oN);
// A matching name ends in 9 and has another 9 before it. At the smallest size, 100 names, only
// table_000099 does, so a size below 100 would list nothing and fail the check in ListTables.
BENCHMARK(BM_ListTablesByPattern)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Arg(5000)
    ->Complexity(benchmark::oN);
