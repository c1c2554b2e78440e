#pragma once
// Runs one query on SQLite: the context database is "main", the others are attached under their
// names, and an authorizer keeps the text from attaching files or changing the connection. The
// rows go into a ResultTable on disk and, as CSV, into the query's result file; a listing's rows
// are one value each in the table and tab-separated lines in the file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database_set.h"
#include "result_table.h"
#include "sql_dialect.h"

struct sqlite3;

namespace quarlo_local {

// Why a query failed, as the service reports it in the query's status.
struct QueryFailure {
  int category = 2;   // 1 system, 2 user
  int type = 1006;    // 1006: the query cannot be compiled (SQLSTATE 42000 in the driver)
  bool retryable = false;
  std::string message;
};

// ErrorType of a query that compiled but failed while it ran.
inline constexpr int kErrorTypeExecution = 1100;
// ErrorType of a failure of the service itself (a result file that cannot be written).
inline constexpr int kErrorTypeInternal = 401;

// The room a running query asks for its result on disk.
struct RoomRequest {
  uint64_t bytes = 0;    // what is written and what the next rows are likely to add
  uint64_t written = 0;  // what is on disk so far
  std::size_t rows = 0;  // the rows behind `bytes`
  // `bytes` is the whole result: all of it written, or counted ahead by running the statement
  // again without writing (false when that stopped at `size_up_to`).
  bool whole = false;
  bool can_count = false;  // the statement only reads, so it can run again to be counted
};

struct RoomAnswer {
  std::optional<QueryFailure> failure;  // ends the run with it
  // The room is there only if other results go: ask again with the whole result counted, up to
  // `size_up_to` bytes, so that nothing goes for a result that cannot fit.
  bool count_first = false;
  uint64_t size_up_to = 0;
};

struct RunLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::size_t max_result_bytes = std::size_t{4} << 30;
  // Asked now and then and once all is written; a failure it answers ends the run with it.
  std::function<RoomAnswer(const RoomRequest&)> room;
};

struct RunOutcome {
  std::shared_ptr<ResultTable> table;  // set on success
  std::optional<QueryFailure> failure;
  bool interrupted = false;  // stopped by Interrupt()
};

class SqlRun {
 public:
  // The rows are kept in files of `results` named after `rows_stem` (see ResultTable);
  // `result_file`, when not empty, is the file there that receives them as CSV.
  SqlRun(const DatabaseSet& databases, std::string database, std::string sql, StatementKind kind,
         std::shared_ptr<const HeldFolder> results, std::string rows_stem, std::string result_file,
         RunLimits limits);
  ~SqlRun();

  // Runs on the calling thread until the statement is done, fails or is interrupted.
  RunOutcome Execute();
  // Any thread: stops a running statement (sqlite3_interrupt) or one that has not started.
  void Interrupt();

 private:
  static int Progress(void* self);
  // What limits_.room answers for the bytes written so far (the table's and the result file's)
  // and, unless `all_written`, those the next rows are likely to add; when it asks, the whole
  // result is counted first by `count_whole`.
  std::optional<QueryFailure> RoomFor(
      const ResultTable& table, std::size_t rows, bool all_written,
      const std::function<std::optional<RoomRequest>(uint64_t)>& count_whole);

  const DatabaseSet& databases_;
  std::string database_;
  std::string sql_;
  StatementKind kind_;
  std::shared_ptr<const HeldFolder> results_;
  std::string rows_stem_;
  std::string result_file_;
  RunLimits limits_;
  uint64_t reported_written_ = 0;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> timed_out_{false};
  std::mutex db_mutex_;
  sqlite3* db_ = nullptr;  // guarded by db_mutex_ for Interrupt()
};

}  // namespace quarlo_local
