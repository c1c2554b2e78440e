#pragma once
// The queries the service has been given: each walks QUEUED -> RUNNING -> SUCCEEDED (or FAILED,
// or CANCELLED when stopped) on a small pool of workers, keeps its rows for the result pages and
// writes its result file for object storage, both on disk. What is kept is bounded: results up
// to a count and a number of bytes on disk, and the newest finished queries up to a count. A
// result its readers hold goes only when held results alone fill the room, the least recently
// read first; a result that cannot fit fails alone, and nothing goes for it.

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
  // Told a line for each result dropped to make room, and why; nothing when empty.
  std::function<void(const std::string&)> log;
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
  // Reads of a result, by which its readers hold it. A reader of pages (GetQueryResults or the
  // streamed pages) is the query execution whose id the request and its NextToken name: each
  // client that starts a query, or is answered with a reused result, has an id of its own. A
  // reader of the result file names only the object, shared by every query reusing the result,
  // so it is the chain of its ranges: a range starting where one ended continues that reader
  // (readers at one place are alike); another is a new reader, taken to be a query naming the
  // result whose client has not yet read the file (the one that last read a page, else the
  // oldest not read at all), whose hold it ends when it reaches the end.
  // The connection tells nothing: a client's requests go over any of its pooled connections,
  // and one connection carries the reads of several statements.
  //
  // A result is held while any reader holds it: a query's reader from the query's end until its
  // first read, then until a read reaches the end or `hold_after_read` passes without a read.
  // `to_the_end`: that page ends the result.
  void NoteRead(const std::shared_ptr<const ResultTable>& result, const std::string& query_id,
                bool to_the_end);
  // A read of bytes [first, end) of the result's file of `size` bytes.
  void NoteObjectRead(const std::shared_ptr<const ResultTable>& result, uint64_t first,
                      uint64_t end, uint64_t size);
  // The answer for the pages of a succeeded query whose result was dropped.
  std::string ExpiredMessage(const std::string& id) const;
  // For a key of object storage that was the file of a dropped result, the answer's message.
  std::optional<std::string> DroppedObjectMessage(const std::string& bucket_and_key) const;
  // The bytes the kept results hold on disk, and how many results are kept.
  uint64_t KeptBytes() const;
  std::size_t KeptCount() const;
  // The bytes the results being written count in the bound.
  uint64_t BytesBeingWritten() const;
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
  // the bounds. The failure, holding nothing, when the result does not fit.
  std::optional<QueryFailure> Hold(Record& record);
  // The room a running query asks for its result; other results go beyond the bound only once
  // the room is known to be there.
  RoomAnswer Written(const std::string& id, const RoomRequest& request);
  // Whether dropping every kept result but `spared` would bring the bounds back.
  bool RoomCanBeMade(const ResultTable* spared);
  // Drops kept results until the bounds hold, never `spared`: first those not held, the oldest
  // named first, then held ones, the least recently read first. False when they still do not.
  // `for_what` says in the log whose room it made.
  bool MakeRoom(const ResultTable* spared, const std::string& for_what);
  bool OverBounds();
  uint64_t WritingBytes() const;
  bool Held(const ResultTable* table, std::chrono::steady_clock::time_point now) const;
  // The latest read (or end, unread) among the live holds of `table`.
  std::chrono::steady_clock::time_point LastUse(const ResultTable* table,
                                                std::chrono::steady_clock::time_point now) const;
  // Why `table` may go, for the log.
  std::string HoldText(const ResultTable* table, std::chrono::steady_clock::time_point now) const;
  void LogDropped(const ResultTable* table, const std::string& id, const std::string& why,
                  const std::string& for_what) const;
  std::chrono::steady_clock::time_point Now() const;
  // The failure of a query whose result alone is larger than the room: `rows` and `bytes` are as
  // far as it got, `whole` when that is all of it.
  QueryFailure TooLarge(std::size_t rows, uint64_t bytes, bool whole) const;
  // The failure of a query whose result does not fit beside the results being written.
  QueryFailure Crowded(uint64_t bytes) const;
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
  // The readers holding each kept result (see NoteRead).
  struct Reader {
    std::string query_id;  // whose pages it reads; empty for a reader of the file alone
    bool read = false;     // false: not read yet, held until its first read
    std::chrono::steady_clock::time_point last;  // its last read, or the result's end unread
    bool reads_file = false;
    uint64_t file_next = 0;  // where the last range of the file it read ended
  };
  std::map<const ResultTable*, std::vector<Reader>> readers_;
  bool Live(const Reader& reader, std::chrono::steady_clock::time_point now) const;
  // The live readers of `table` only, at most a bounded number of them.
  std::vector<Reader>& PrunedReaders(const ResultTable* table,
                                     std::chrono::steady_clock::time_point now);
  // Queries writing their result: the bytes they count in the bound, and whether that is their
  // whole result, counted ahead.
  struct Writing {
    uint64_t bytes = 0;
    bool whole = false;
  };
  std::map<std::string, Writing> writing_;
  // Dropped results still on disk while an answer being sent holds them, and their bytes: they
  // count in the bound until they are gone.
  std::vector<std::pair<std::weak_ptr<const ResultTable>, uint64_t>> leaving_;
  uint64_t LeavingBytes();
  std::deque<std::string> queue_;
  std::deque<std::string> retained_;  // queries naming a kept result, oldest first
  std::deque<std::string> finished_;  // finished queries, oldest first
  uint64_t retained_bytes_ = 0;
  QueryTiming timing_;
  bool shutting_down_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quarlo_local
