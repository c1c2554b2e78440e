// Reading a result through each service fetcher: ten pages of 1,000 rows of 10 columns (integers,
// doubles and texts, every tenth cell NULL), from the page's text to the row's cells. The paged
// figure includes the read of each page body into the page; the streamed one reads the body
// line by line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/result_set.h"
#include "driver/result_set_fetcher/stream_result_set.h"
#include "driver/service/query_service_calls.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"
#include "support/bench_checks.h"

namespace {

// Builds the same table in the two wire forms of the service and times how each fetcher turns it
// into cells. A callback hands the fetcher one prepared page per call, nine that announce a
// successor and a last one that does not, and ReadAll fetches rows until the end. The page texts
// are made once before the timed loop, while the query context, the page counter and the fetcher
// are new in each pass. DescribeResult is called on the statement before the first row is fetched.
constexpr int kRows = 1000;
constexpr int kColumns = 10;
constexpr int kPages = 10;

// Uses the same column % 3 rule as ValueOf; the two must change together, or the declared type no
// longer fits the text of the cell.
const char* TypeOf(int column) {
  return column % 3 == 0 ? "integer" : column % 3 == 1 ? "double" : "varchar";
}
// Row 3, column 4 has n = 34 and 4 % 3 == 1, so the cell reads 34.25.
std::string ValueOf(int row, int column) {
  const int n = row * kColumns + column;
  if (column % 3 == 0) return std::to_string(n);
  if (column % 3 == 1) return std::to_string(n) + ".25";
  return "value " + std::to_string(n);
}
bool IsNull(int row, int column) { return (row * kColumns + column) % 10 == 9; }

std::string ColumnInfo() {
  std::string info = "[";
  for (int c = 0; c < kColumns; ++c) {
    info += (c > 0 ? "," : "") + std::string(R"({"Name":"col)") + std::to_string(c) +
            R"(","Type":")" + TypeOf(c) + "\"}";
  }
  return info + "]";
}

// A NULL cell is an empty object, so its position in the row is kept. The token is the only
// difference between a page with a successor and the last one.
std::string ResultsPage(bool more) {
  std::string page = R"({"UpdateCount":0,"ResultSet":{"ResultSetMetadata":{"ColumnInfo":)" +
                     ColumnInfo() + R"(},"Rows":[)";
  for (int r = 0; r < kRows; ++r) {
    page += r == 0 ? R"({"Data":[)" : R"(,{"Data":[)";
    for (int c = 0; c < kColumns; ++c) {
      if (c > 0) page += ',';
      page += IsNull(r, c) ? "{}" : R"({"VarCharValue":")" + ValueOf(r, c) + "\"}";
    }
    page += "]}";
  }
  return page + "]}" + (more ? R"(,"NextToken":"next"})" : "}");
}

// One JSON object per line: first the columns, then the rows, and at the end the bare token when
// another page follows. The keys here are data and varCharValue, in lower camel case unlike those
// of ResultsPage.
std::string StreamedPage(bool more) {
  std::string page = R"({"ColumnInfo":)" + ColumnInfo() + "}\n";
  for (int r = 0; r < kRows; ++r) {
    page += R"({"data":[)";
    for (int c = 0; c < kColumns; ++c) {
      if (c > 0) page += ',';
      page += IsNull(r, c) ? "{}" : R"({"varCharValue":")" + ValueOf(r, c) + "\"}";
    }
    page += "]}\n";
  }
  return page + (more ? "next\n" : "");
}

class TextPage : public ResultStreamPage {
 public:
  // The stream takes its own copy of the body, so the same text can be served again from its
  // start. That copy is made inside the timed loop and counts towards the streamed figure.
  explicit TextPage(const std::string& body) : body_(body) {}
  std::istream& Body() override { return body_; }
  int64_t UpdateCount() const override { return 0; }

 private:
  std::istringstream body_;
};

// The members are initialised in the order they are declared, so env must stay before the
// statement that is allocated through it. The destructor gives up the environment however the
// benchmark ends.
struct BenchStatement {
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  Statement* statement = env->allocateConnection()->allocateStatement();
  ~BenchStatement() { env->DeallocateSelf(); }
};

// The rows read, or -1 when the fetch ended otherwise than at the end of the results.
int64_t ReadAll(ResultSetFetcherBase& fetcher) {
  int64_t rows = 0;
  SQLRETURN fetched = SQL_SUCCESS;
  while ((fetched = fetcher.FetchNextRow()) == SQL_SUCCESS) {
    benchmark::DoNotOptimize(fetcher.DataColumns().data());
    ++rows;
  }
  // Zero rows and a failed fetch stay distinct here, but both callers reject either with read <=
  // 0.
  return fetched == SQL_NO_DATA ? rows : -1;
}

void BM_PagedFetcher(benchmark::State& state) {
  BenchStatement bench;
  const std::string more = ResultsPage(true);
  const std::string last = ResultsPage(false);
  int64_t rows = 0;
  for (auto _ : state) {
    QueryContext context;
    context.statementType = "SHOW_TABLES";
    int page = 0;
    ResultSetBlock fetcher(
        [&](const std::string&, std::string& nextToken,
            Zyl::Quarlo::Model::GetQueryResultsPageResult& spare) {
          const std::string& text = ++page < kPages ? more : last;
          // As the SDK's calls read a page: its body straight into the room of the used one.
          Zyl::Quarlo::Model::GetQueryResultsPageResult result = std::move(spare);
          // There is no benchmark state to report to from inside the callback, so an unreadable
          // page ends the process.
          if (!result.ReadBody(text)) std::abort();
          nextToken = result.GetNextToken();
          return result;
        },
        context);
    bench.statement->DescribeResult(fetcher);
    const int64_t read = ReadAll(fetcher);
    if (BenchFailed(state, read <= 0, "the fetch failed")) break;
    rows += read;
  }
  state.SetItemsProcessed(rows);
  // Counts kPages pages of the longer text; the last page lacks only the 19 characters of its
  // token member.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPages *
                          static_cast<int64_t>(more.size()));
}
BENCHMARK(BM_PagedFetcher)->Unit(benchmark::kMillisecond);

void BM_StreamFetcher(benchmark::State& state) {
  BenchStatement bench;
  const std::string more = StreamedPage(true);
  const std::string last = StreamedPage(false);
  int64_t rows = 0;
  for (auto _ : state) {
    QueryContext context;
    context.statementType = "SHOW_TABLES";
    int page = 0;
    StreamResultSetBlock fetcher(
        [&](const std::string&, std::string&, std::string&) -> std::shared_ptr<ResultStreamPage> {
          // Calls 1 to 9 return the page with a token and call 10 the last one, so a pass reads
          // 10,000 rows. The string arguments are left untouched: the next token travels in the
          // body's last line.
          return std::make_shared<TextPage>(++page < kPages ? more : last);
        },
        context);
    bench.statement->DescribeResult(fetcher);
    const int64_t read = ReadAll(fetcher);
    if (BenchFailed(state, read <= 0, "the fetch failed")) break;
    rows += read;
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPages *
                          static_cast<int64_t>(more.size()));
}
BENCHMARK(BM_StreamFetcher)->Unit(benchmark::kMillisecond);

}  // namespace
