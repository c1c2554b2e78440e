#pragma once
// The queries the service has been given: each walks QUEUED -> RUNNING -> SUCCEEDED (or FAILED,
// or CANCELLED when stopped) on a small pool of workers, keeps its rows for the result pages and
// writes its result file for object storage, both on disk. What is kept is bounded: the newest
// results up to a count and a number of bytes on disk, and the newest finished queries up to a
// count; beyond that the oldest go first.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database_set.h"
#include "result_table.h"
#include "sql_dialect.h"
#include "sql_runner.h"

namespace quarlo_local {

enum class QueryState { kQueued, kRunning, kSucceeded, kFailed, kCancelled };
const char* QueryStateName(QueryState state);

struct QueryTiming {
  int queued_ms = 0;         // how long a query stays QUEUED at least
  int min_run_ms = 0;        // how long a query stays RUNNING at least (for cancel and time-outs)
  int max_run_ms = 600000;   // a query running longer fails
};

struct StartRequest {
  std::string query;
  std::string client_token;
  std::string database = "default";
  std::string catalog;
  std::string workgroup = "primary";
  std::string output_folder;  // "brelk://bucket/prefix/", or empty for no result file
  bool encryption_set = false;
  std::string encryption_option;
  bool kms_key_set = false;
  std::string kms_key;
  std::vector<std::string> parameters;
  bool reuse_enabled = false;
  int reuse_max_age_minutes = 60;
};

struct QueryExecutionInfo {
  std::string id;
  StartRequest request;
  StatementKind kind;
  std::string output_location;  // the result file's location, empty without one
  QueryState state = QueryState::kQueued;
  std::string state_change_reason;
  std::optional<QueryFailure> failure;
  bool reused = false;
  bool results_expired = false;
  std::chrono::system_clock::time_point submitted;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point completed;
  std::shared_ptr<const ResultTable> result;
  uint64_t result_file_bytes = 0;
};

// How much the service keeps. A result counts once however many queries name it (a reused one),
// with every byte it holds on disk; the newest result always stays, however large.
struct KeptResults {
  std::size_t results = 200;
  uint64_t bytes = uint64_t{6} << 30;
  std::size_t queries = 10000;  // finished queries that GetQueryExecution still answers for
};

class QueryExecutions {
 public:
  // `catalogs`: the names the catalog part of a table name may take in a query.
  QueryExecutions(const DatabaseSet& databases, std::filesystem::path results_folder,
                  int workers, std::vector<std::string> catalogs = {}, KeptResults kept = {});
  ~QueryExecutions();
  QueryExecutions(const QueryExecutions&) = delete;
  QueryExecutions& operator=(const QueryExecutions&) = delete;

  struct Started {
    std::string id;
    std::string error;  // not empty: refused (a client token reused for another query)
  };
  Started Start(StartRequest request);
  std::optional<QueryExecutionInfo> Get(const std::string& id) const;
  // False for an unknown id; a finished query stays as it is.
  bool Stop(const std::string& id);

  void SetTiming(const QueryTiming& timing);
  QueryTiming Timing() const;

  // The result whose file is behind "bucket/key" (the location without "brelk://"), kept alive
  // while the caller holds it; null when no query names it any more.
  std::shared_ptr<const ResultTable> ResultOfObject(const std::string& bucket_and_key) const;
  // That result's file.
  std::optional<std::filesystem::path> ResultObject(const std::string& bucket_and_key) const;
  // A client read part of `result` (a page, a streamed page, a range of its file); `to_the_end`
  // when that part ends the result. A result in reading is never dropped for the bounds.
  void NoteRead(const std::shared_ptr<const ResultTable>& result, bool to_the_end);
  // The bytes the kept results hold on disk, and how many results are kept.
  uint64_t KeptBytes() const;
  std::size_t KeptCount() const;
  // Ends every running query and the workers; further queries are refused.
  void Shutdown();

 private:
  struct Record {
    QueryExecutionInfo info;
    std::shared_ptr<SqlRun> run;
    bool stop_requested = false;
  };

  void Work();
  void RunOne(const std::string& id, std::unique_lock<std::mutex>& lock);
  // Waits until `until` unless the query is stopped or the service shuts down; false then.
  bool WaitUnlessStopped(std::unique_lock<std::mutex>& lock, const Record& record,
                         std::chrono::steady_clock::time_point until);
  void Finish(Record& record, QueryState state);
  // `record` names its result from now on; older results go beyond the bounds, those in reading
  // excepted. False, holding nothing, when the result does not fit beside those in reading.
  bool Hold(Record& record);
  bool InReading(const ResultTable* table) const;
  // What the queries still running have written to disk so far.
  uint64_t BytesBeingWritten() const;
  void Release(Record& record);
  // Pops the oldest finished query, `id`, and everything kept for it.
  void Forget(std::string id);

  const DatabaseSet& databases_;
  const std::filesystem::path results_folder_;
  const std::vector<std::string> catalogs_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Record> records_;
  std::map<std::string, std::string> ids_by_token_;
  const KeptResults kept_;
  std::map<std::string, std::weak_ptr<const ResultTable>> objects_;  // "bucket/key" -> result
  std::map<const ResultTable*, std::size_t> holders_;  // queries naming each kept result
  // Kept results a client has started and not finished reading, and until when each stays so
  // without another read (a client that gave up reading holds no room for ever).
  std::map<const ResultTable*, std::chrono::steady_clock::time_point> reading_;
  std::vector<std::string> writing_;  // queries whose result is being written
  std::deque<std::string> queue_;
  std::deque<std::string> retained_;  // queries naming a kept result, oldest first
  std::deque<std::string> finished_;  // finished queries, oldest first
  uint64_t retained_bytes_ = 0;
  QueryTiming timing_;
  bool shutting_down_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quarlo_local
