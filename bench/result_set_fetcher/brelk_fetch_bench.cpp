// Reading a result file: the CSV and tab-separated parsers over 10,000 lines of 10 columns (MB/s
// and allocations per row), and the whole object-storage fetcher over the same lines served from
// memory in 10 MiB blocks (the block read ahead on its own thread), from the bytes to the cells.
// The fetcher's file is about 1 MB (one block) unless QUARLO_BRELK_BENCH_MB asks for more: 25
// gives three blocks, so the read ahead shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/driver.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/brelk_result_set.h"
#include "driver/result_set_fetcher/csv_parser.h"
#include "driver/service/query_service_calls.h"
#include "support/bench_checks.h"

namespace {

// Generates a table as text and measures how fast it becomes cells. The parser benchmarks feed its
// lines from memory and read the allocation counter around each pass. The fetcher benchmark gives
// BrelkFetcher an object reader over a string and a service object that answers only the column
// query, then fetches until the data ends. The line source and the object reader keep references
// to the generated text, so it must outlive them and stay unchanged while they read.
std::atomic<int64_t> brelkBenchAllocations{0};

}  // namespace

// Counts the allocations of the whole process, so the parsers' per-row figure can be read off.
void* operator new(std::size_t size) {
  // Relaxed order is enough: the counter is a bare tally and no other memory access depends on it.
  brelkBenchAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of zero, but operator new must return a non-null pointer or
  // throw, so an empty request takes one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  brelkBenchAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
// The array forms forward to the single-object forms, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The replaced operators take their memory from malloc, so each delete form has to give it back
// with free. The two groups can only be changed together.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

constexpr int kBrelkBenchRows = 10000;
constexpr int kBrelkBenchColumns = 10;

// The column picks the kind and the cell number n the content. Row 2, column 5 has n = 25 and 5 %
// 3 == 2, so its text is: value, "25". The comma and the quotes in it make the CSV writer's
// quoting necessary.
std::string BrelkBenchValue(int row, int column) {
  const int n = row * kBrelkBenchColumns + column;
  if (column % 3 == 0) return std::to_string(n);
  if (column % 3 == 1) return std::to_string(n) + ".25";
  return "value, \"" + std::to_string(n) + "\"";
}
// With ten columns the remainder is the column itself, so the NULL cells all fall in column 9.
bool BrelkBenchNull(int row, int column) { return (row * kBrelkBenchColumns + column) % 10 == 9; }

// A NULL cell is an empty field without quotes, while a value is always quoted and its inner
// quotes are doubled: value, "2" becomes "value, ""2""". The header is optional so that
// header-free copies can be appended to a file that already has one.
std::string BrelkBenchCsv(bool header) {
  std::string file;
  if (header) {
    for (int c = 0; c < kBrelkBenchColumns; ++c) file += (c ? ",\"col" : "\"col") + std::to_string(c) + "\"";
    file += '\n';
  }
  for (int r = 0; r < kBrelkBenchRows; ++r) {
    for (int c = 0; c < kBrelkBenchColumns; ++c) {
      if (c > 0) file += ',';
      if (BrelkBenchNull(r, c)) continue;
      file += '"';
      for (char ch : BrelkBenchValue(r, c)) file += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      file += '"';
    }
    file += '\n';
  }
  return file;
}

// Nothing is quoted or left out here. The values contain commas and quotes but no tab or line
// feed, so the separators stay unambiguous.
std::string BrelkBenchTabs() {
  std::string file;
  for (int r = 0; r < kBrelkBenchRows; ++r) {
    for (int c = 0; c < kBrelkBenchColumns; ++c) {
      if (c > 0) file += '\t';
      file += BrelkBenchValue(r, c);
    }
    file += '\n';
  }
  return file;
}

// The lines of a text, as the stream hands them out.
class BrelkBenchLines : public ResultLineSource {
 public:
  explicit BrelkBenchLines(const std::string& text) : text_(text) {}
  // Adds to the given line instead of replacing it, so the caller must clear the line between
  // rows. An empty line still returns true; only the end of the text returns false.
  bool AppendNextLine(std::string& line) override {
    if (at_ >= text_.size()) return false;
    const auto* end = static_cast<const char*>(std::memchr(text_.data() + at_, '\n', text_.size() - at_));
    const size_t stop = end != nullptr ? static_cast<size_t>(end - text_.data()) : text_.size();
    line.append(text_, at_, stop - at_);
    // Steps over the line feed. When the last line has none, this lands one past the size, which
    // the >= test at the top also takes as the end.
    at_ = stop + 1;
    return true;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

void RunBrelkBenchParser(benchmark::State& state, const std::string& file) {
  std::vector<ColumnText> columns(kBrelkBenchColumns);
  std::string line;
  int64_t rows = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    BrelkBenchLines lines(file);
    ResultLineParser parser;
    // Read after the line source and the parser are built, so the difference covers the reading
    // loop alone. The line and the columns live outside the timed loop and keep their capacity
    // from pass to pass.
    const int64_t before = brelkBenchAllocations.load();
    line.clear();
    while (lines.AppendNextLine(line)) {
      parser.Parse(lines, line, columns);
      benchmark::DoNotOptimize(columns.data());
      line.clear();
      ++rows;
    }
    allocations += brelkBenchAllocations.load() - before;
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  // The lower bound of one avoids a division by zero when no row was read.
  state.counters["allocs/row"] = static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(rows, 1));
}

void BM_CsvLineParser(benchmark::State& state) { RunBrelkBenchParser(state, BrelkBenchCsv(false)); }
BENCHMARK(BM_CsvLineParser)->Unit(benchmark::kMillisecond);

void BM_TabSeparatedLineParser(benchmark::State& state) { RunBrelkBenchParser(state, BrelkBenchTabs()); }
BENCHMARK(BM_TabSeparatedLineParser)->Unit(benchmark::kMillisecond);

// The one-row GetQueryResults call of the fetcher: the columns.
class BrelkBenchCalls : public QueryServiceCalls {
 public:
  // The fetcher is expected to ask for the columns and nothing else, so a call to one of these
  // four ends the process at once.
  StartOutcome StartQueryExecution(const Zyl::Quarlo::Model::StartQueryExecutionRequest&) override { std::abort(); }
  StatusOutcome GetQueryExecution(const Zyl::Quarlo::Model::GetQueryExecutionRequest&) override { std::abort(); }
  StopOutcome StopQueryExecution(const std::string&) override { std::abort(); }
  StreamOutcome GetQueryResultsStream(const ResultStreamRequest&) override { std::abort(); }
  // Ignores the request and returns column metadata without rows; the cells come from the object
  // reader. The types follow the same column % 3 rule as BrelkBenchValue and have to change with
  // it.
  ResultsOutcome GetQueryResults(const Zyl::Quarlo::Model::GetQueryResultsRequest&) override {
    std::vector<Zyl::Quarlo::Model::ColumnInfo> infos;
    for (int c = 0; c < kBrelkBenchColumns; ++c) {
      Zyl::Quarlo::Model::ColumnInfo info;
      info.SetName("col" + std::to_string(c));
      info.SetType(c % 3 == 0 ? "integer" : c % 3 == 1 ? "double" : "varchar");
      infos.push_back(info);
    }
    Zyl::Quarlo::Model::ResultSetMetadata metadata;
    metadata.SetColumnInfo(infos);
    Zyl::Quarlo::Model::ResultSet set;
    set.SetResultSetMetadata(metadata);
    Zyl::Quarlo::Model::GetQueryResultsResult result;
    result.SetResultSet(set);
    return result;
  }
};

class BrelkBenchObject : public BrelkObjectReader {
 public:
  explicit BrelkBenchObject(const std::string& file) : file_(file) {}
  uint64_t FetchBrelkFileLength(const BrelkFileInfo&) override { return file_.size(); }
  uint64_t FetchBrelkResultBlock(const BrelkFileInfo& info, unsigned char* room, uint64_t roomSize,
                                 const std::atomic<bool>&) override {
    // Copies what fits in the room or what is left of the file, whichever is less. The subtraction
    // is unsigned, so the position must not be past the end of the file.
    const uint64_t count = std::min<uint64_t>(roomSize, file_.size() - info.position);
    std::memcpy(room, file_.data() + info.position, count);
    return count;
  }

 private:
  const std::string& file_;
};

void BM_BrelkFetcher(benchmark::State& state) {
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  Statement* statement = env->allocateConnection()->allocateStatement();
  const char* wanted = std::getenv("QUARLO_BRELK_BENCH_MB");
  // An unset variable or one that is not a number gives 0, and the file then stays at its first
  // copy. With 25 it grows by whole copies until it holds at least 26,214,400 bytes.
  const size_t megabytes = wanted != nullptr ? std::strtoul(wanted, nullptr, 10) : 0;
  std::string file = BrelkBenchCsv(true);
  const std::string rows = BrelkBenchCsv(false);
  while (file.size() < megabytes * 1024 * 1024) file += rows;
  ConnectionSettings settings;
  settings.SetDefaults();
  settings.Set("BrelkResultBlockSize", "1");
  BrelkBenchCalls calls;
  QueryContext context;
  context.statementType = "SELECT";
  context.outputLocation = "brelk://bench/results/q.csv";
  int64_t read = 0;
  for (auto _ : state) {
    // A fetcher reads its object once, so each pass builds a new one, and its construction is part
    // of the time. The factory captures the file by reference.
    BrelkFetcher fetcher(calls, settings, context, [&file](const ConnectionSettings&) {
      return std::unique_ptr<BrelkObjectReader>(std::make_unique<BrelkBenchObject>(file));
    });
    statement->DescribeResult(fetcher);
    SQLRETURN fetched = SQL_SUCCESS;
    int64_t rowsOfThisRead = 0;
    // Any code other than SQL_SUCCESS ends the loop; the check below accepts only SQL_NO_DATA
    // after at least one row.
    while ((fetched = fetcher.FetchNextRow()) == SQL_SUCCESS) {
      benchmark::DoNotOptimize(fetcher.DataColumns().data());
      ++rowsOfThisRead;
    }
    if (BenchFailed(state, fetched != SQL_NO_DATA || rowsOfThisRead == 0,
                    "the object was not read")) {
      break;
    }
    read += rowsOfThisRead;
  }
  state.SetItemsProcessed(read);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  // The connection and statement were allocated through this environment and are used by the loop,
  // so it is given up only after the last pass.
  env->DeallocateSelf();
}
BENCHMARK(BM_BrelkFetcher)->Unit(benchmark::kMillisecond);

}  // namespace
