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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database_set.h"
#include "result_table.h"
#include "results_folder.h"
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

// How long a result a client has begun to read stays held after its last read: far beyond the
// time an application spends on one page or block, and short enough that the results of reads
// given up (cancelled, abandoned) free their room soon.
inline constexpr std::chrono::minutes kHoldAfterLastRead{5};

// How much the service keeps. A result counts once however many queries name it (a reused one),
// with every byte it holds on disk; results being written count with what they have written.
struct KeptResults {
  std::size_t results = 200;
  uint64_t bytes = uint64_t{6} << 30;
  std::size_t queries = 10000;  // finished queries that GetQueryExecution still answers for
  std::chrono::steady_clock::duration hold_after_read = kHoldAfterLastRead;
  // What the holds are timed by; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class QueryExecutions {
 public:
  // `catalogs`: the names the catalog part of a table name may take in a query.
  QueryExecutions(const DatabaseSet& databases, std::shared_ptr<const ResultsFolder> results,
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
  // when that part ends the result. A result is held from its end until a read reaches its end
  // or `hold_after_read` passes without a read; the bounds drop held results only when they alone
  // fill them, the one read least recently (or finished, unread) first.
  void NoteRead(const std::shared_ptr<const ResultTable>& result, bool to_the_end);
  // The answer for the pages of a succeeded query whose result was dropped.
  std::string ExpiredMessage(const std::string& id) const;
  // For a key of object storage that was the file of a dropped result, the answer's message.
  std::optional<std::string> DroppedObjectMessage(const std::string& bucket_and_key) const;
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
  // `record` names its result from now on, held until its first read; other results go beyond
  // the bounds. False, holding nothing, when the result does not fit beside the results being
  // written.
  bool Hold(Record& record);
  // A running query has written `bytes` so far; other results go beyond the bound. The failure
  // to end the query with when even then they do not fit.
  std::optional<QueryFailure> Written(const std::string& id, uint64_t bytes);
  // Drops kept results until the bounds hold, never `spared`: first those not held, the oldest
  // named first, then held ones, the least recently read first. False when they still do not.
  bool MakeRoom(const ResultTable* spared);
  bool OverBounds() const;
  bool Held(const ResultTable* table, std::chrono::steady_clock::time_point now) const;
  std::chrono::steady_clock::time_point Now() const;
  // The failure of a query whose result does not fit.
  QueryFailure NoRoom() const;
  // The bounds as the messages of a dropped or refused result name them.
  std::string BoundsText() const;
  void Release(Record& record);
  // Releases every query naming `table`.
  void Drop(const ResultTable* table);
  // Pops the oldest finished query, `id`, and everything kept for it.
  void Forget(std::string id);

  const DatabaseSet& databases_;
  const std::shared_ptr<const ResultsFolder> results_;
  const std::vector<std::string> catalogs_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Record> records_;
  std::map<std::string, std::string> ids_by_token_;
  const KeptResults kept_;
  std::map<std::string, std::weak_ptr<const ResultTable>> objects_;  // "bucket/key" -> result
  std::map<const ResultTable*, std::size_t> holders_;  // queries naming each kept result
  // Held results and when each was last read (or finished, unread: held until its first read);
  // a result read part way stays held for `hold_after_read` after its last read.
  struct ReadHold {
    std::chrono::steady_clock::time_point last_read;
    bool read = false;
  };
  std::map<const ResultTable*, ReadHold> holds_;
  std::map<std::string, uint64_t> writing_;  // queries writing their result, and bytes written
  std::deque<std::string> queue_;
  std::deque<std::string> retained_;  // queries naming a kept result, oldest first
  std::deque<std::string> finished_;  // finished queries, oldest first
  uint64_t retained_bytes_ = 0;
  QueryTiming timing_;
  bool shutting_down_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quarlo_local
