/*
 * Runs queries on a pool of worker threads and keeps their records and results within set bounds.
 * Start puts a record in the queue, or finishes it at once from an earlier result; a worker takes
 * it through RunOne, which translates, executes, stores the result with Hold and ends in Finish.
 * One mutex guards the shared state, and RunOne releases it during execution, because the running
 * statement calls back into Written. Results are shared pointers counted by the queries that name
 * them; Release, Drop and Forget undo that count, and MakeRoom picks what goes when results kept,
 * being written or still in use exceed the bounds.
 */
#include "query_executions.h"

#include <algorithm>

#include "crypto.h"
#include "result_pages.h"

namespace quarlo_local {
namespace {

// With this many tokens remembered, Start still runs a query with a new token but does not record
// the token, so repeating it would start another query. Places come free as Forget removes old
// queries.
constexpr std::size_t kRememberedTokens = 100000;

// Serves both the token check and the search for a reusable result. The token, the output folder
// and the reuse settings are not compared, so requests that differ only there count as the same.
bool SameRequest(const StartRequest& a, const StartRequest& b) {
  return a.query == b.query && a.database == b.database && a.catalog == b.catalog &&
         a.workgroup == b.workgroup && a.parameters == b.parameters;
}

}  // namespace

const char* QueryStateName(QueryState state) {
  switch (state) {
    case QueryState::kQueued: return "QUEUED";
    case QueryState::kRunning: return "RUNNING";
    case QueryState::kSucceeded: return "SUCCEEDED";
    case QueryState::kFailed: return "FAILED";
    case QueryState::kCancelled: return "CANCELLED";
  }
  // Reached only for a value outside the enumerators listed above.
  return "FAILED";
}

// At least one finished query is kept, even if the settings say 0. The loops that call Forget rely
// on this: the newest id is at the back of finished_, so the record just finished is not the one
// removed.
QueryExecutions::QueryExecutions(const DatabaseSet& databases,
                                 std::shared_ptr<const ResultsFolder> results, int workers,
                                 std::vector<std::string> catalogs, KeptResults kept)
    : databases_(databases),
      results_(std::move(results)),
      catalogs_(std::move(catalogs)),
      kept_{kept.results, kept.bytes, std::max<std::size_t>(1, kept.queries),
            kept.hold_after_read, std::move(kept.clock), std::move(kept.log)} {
  // Threads start in the body, after the members are initialised, since Work uses them at once.
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { Work(); });
  }
}

QueryExecutions::~QueryExecutions() { Shutdown(); }

// Sets the flag and interrupts the running statements under the lock, then joins without it,
// because each worker needs the mutex to leave its wait or to finish its query. Queries still in
// the queue are not run. A later call finds no workers left and returns.
void QueryExecutions::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutting_down_ && workers_.empty()) {
      return;
    }
    shutting_down_ = true;
    for (auto& [id, record] : records_) {
      record.stop_requested = true;
      if (record.run) {
        record.run->Interrupt();
      }
    }
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
  workers_.clear();
}

// Everything here happens under one lock, so two calls with the same token cannot both start a
// query. The caller gets either an id or an error text.
QueryExecutions::Started QueryExecutions::Start(StartRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutting_down_) {
    return {"", "The service is shutting down."};
  }
  if (!request.client_token.empty()) {
    const auto known = ids_by_token_.find(request.client_token);
    if (known != ids_by_token_.end()) {
      // The lookup cannot fail: Forget removes a token together with the record it leads to.
      const Record& earlier = records_.at(known->second);
      if (!SameRequest(earlier.info.request, request)) {
        return {"", "Idempotent parameters do not match: the client request token was used "
                    "for another query."};
      }
      return {known->second, ""};
    }
  }
  const auto now = std::chrono::system_clock::now();
  Record record;
  QueryExecutionInfo& info = record.info;
  info.id = RandomUuid();
  info.kind = ClassifyStatement(request.query);
  info.submitted = now;
  if (!request.output_folder.empty()) {
    std::string folder = request.output_folder;
    if (folder.back() != '/') folder += '/';
    info.output_location = folder + info.id + ".csv";
  }
  // The request is moved only now, since the lines above still read it; below, use info.request.
  info.request = std::move(request);

  if (info.request.reuse_enabled && info.kind.substatement_type == "SELECT") {
    // Among the matching successes whose result is still kept, the one completed last wins.
    // Failed, cancelled and expired queries do not qualify.
    const Record* best = nullptr;
    for (const auto& [id, candidate] : records_) {
      const QueryExecutionInfo& earlier = candidate.info;
      if (earlier.state == QueryState::kSucceeded && !earlier.results_expired &&
          SameRequest(earlier.request, info.request) &&
          now - earlier.completed <= std::chrono::minutes(info.request.reuse_max_age_minutes) &&
          (best == nullptr || earlier.completed > best->info.completed)) {
        best = &candidate;
      }
    }
    if (best != nullptr) {
      info.reused = true;
      info.state = QueryState::kSucceeded;
      info.started = info.completed = now;
      // The new query shares the table and points to the earlier query's file, so nothing is
      // written and the location carries the earlier id.
      info.result = best->info.result;
      info.output_location = best->info.output_location;
      info.result_file_bytes = best->info.result_file_bytes;
    }
  }
  const std::string id = info.id;
  const bool queued = !info.reused;
  if (!info.request.client_token.empty() && ids_by_token_.size() < kRememberedTokens) {
    ids_by_token_[info.request.client_token] = id;
  }
  Record& stored = records_.emplace(id, std::move(record)).first->second;
  if (queued) {
    queue_.push_back(id);
    // Idle workers and the timed waits in WaitUnlessStopped share this condition variable. Waking
    // just one thread could pick a timed waiter, which would go back to sleep and leave the new
    // query lying.
    wake_.notify_all();
  } else {
    finished_.push_back(id);
    Hold(stored);  // the result is counted already: it fits
    while (finished_.size() > kept_.queries) Forget(finished_.front());
  }
  return {id, ""};
}

// Returns a copy, so the caller reads it without the lock. The copy shares the result table, which
// therefore outlives a later Release for as long as the caller keeps it.
std::optional<QueryExecutionInfo> QueryExecutions::Get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(id);
  if (found == records_.end()) {
    return std::nullopt;
  }
  return found->second.info;
}

// False means only that the id is unknown; a query that has already ended is left alone and still
// gives true. For a running query this just asks: the worker sees the request after Execute
// returns and records the cancellation itself.
bool QueryExecutions::Stop(const std::string& id) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = records_.find(id);
  if (found == records_.end()) {
    return false;
  }
  Record& record = found->second;
  const QueryState state = record.info.state;
  if (state == QueryState::kQueued || state == QueryState::kRunning) {
    record.stop_requested = true;
    if (record.run) {
      record.run->Interrupt();
    }
    if (state == QueryState::kQueued && !record.run) {
      Finish(record, QueryState::kCancelled);
    }
    wake_.notify_all();
  }
  return true;
}

void QueryExecutions::SetTiming(const QueryTiming& timing) {
  std::lock_guard<std::mutex> lock(mutex_);
  timing_ = timing;
}

QueryTiming QueryExecutions::Timing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timing_;
}

std::optional<std::filesystem::path> QueryExecutions::ResultObject(
    const std::string& bucket_and_key) const {
  const std::shared_ptr<const ResultTable> table = ResultOfObject(bucket_and_key);
  if (!table) return std::nullopt;
  return results_->Folder()->Shown() / *table->ResultFile();
}

// The map holds weak pointers, so an entry does not keep a result alive. The pointer returned
// does: if the result is dropped while the caller reads it, its bytes go on counting through
// LeavingBytes. A result without a file gives null.
std::shared_ptr<const ResultTable> QueryExecutions::ResultOfObject(
    const std::string& bucket_and_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = objects_.find(bucket_and_key);
  if (found == objects_.end()) {
    return nullptr;
  }
  std::shared_ptr<const ResultTable> table = found->second.lock();
  return table && table->ResultFile() ? table : nullptr;
}

// Counts the kept results only, each once however many queries share it; neither results being
// written nor dropped ones still in use are in it.
uint64_t QueryExecutions::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retained_bytes_;
}

uint64_t QueryExecutions::BytesBeingWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return WritingBytes();
}

// Counts distinct results, so three queries that share one reused result add 1.
std::size_t QueryExecutions::KeptCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holders_.size();
}

void QueryExecutions::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return shutting_down_ || !queue_.empty(); });
    if (shutting_down_) {
      return;
    }
    // Copied before the pop, which destroys the queue's own string.
    const std::string id = queue_.front();
    queue_.pop_front();
    RunOne(id, lock);
  }
}

// The lock must be held on entry and is held again on return, but it is free while waiting, so
// other calls may change shared state meanwhile. A time already past returns at once.
bool QueryExecutions::WaitUnlessStopped(std::unique_lock<std::mutex>& lock, const Record& record,
                                        std::chrono::steady_clock::time_point until) {
  wake_.wait_until(lock, until, [&] { return shutting_down_ || record.stop_requested; });
  return !shutting_down_ && !record.stop_requested;
}

void QueryExecutions::RunOne(const std::string& id, std::unique_lock<std::mutex>& lock) {
  // Only finished records are forgotten, so the reference stays valid while this one runs.
  const auto found = records_.find(id);
  // Stop leaves the id of a cancelled query in queue_, so by now the record may have ended or been
  // forgotten.
  if (found == records_.end() || found->second.info.state != QueryState::kQueued) {
    return;
  }
  Record& record = found->second;
  // Copied because the lock is released below: a SetTiming call made meanwhile affects later
  // queries, not this one.
  const QueryTiming timing = timing_;
  // Time already spent in the queue counts towards the delay. With queued_ms 500 and a query
  // submitted 200 ms ago, the wait is 300 ms; after 700 ms in the queue the moment is past and
  // there is no wait.
  const auto queued_until = std::chrono::steady_clock::now() +
                            (std::chrono::milliseconds(timing.queued_ms) -
                             (std::chrono::system_clock::now() - record.info.submitted));
  if (!WaitUnlessStopped(lock, record, queued_until)) {
    Finish(record, QueryState::kCancelled);
    return;
  }
  record.info.state = QueryState::kRunning;
  record.info.started = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();

  const QueryExecutionInfo& info = record.info;
  // An unsupported statement is refused here and not in Start, so the client gets an id and finds
  // the failure in the query's state.
  if (!info.kind.supported) {
    record.info.failure = QueryFailure{2, 1006, false,
                                       "NOT_SUPPORTED: the local service runs SELECT, WITH, VALUES, "
                                       "INSERT, UPDATE, DELETE, CREATE/DROP TABLE or VIEW, ALTER "
                                       "TABLE, EXPLAIN, SHOW TABLES, SHOW COLUMNS, DESCRIBE "
                                       "and SHOW CREATE TABLE statements"};
    Finish(record, QueryState::kFailed);
    return;
  }
  TranslatedSql translated =
      TranslateForSqlite(info.request.query, info.request.parameters, info.request.database,
                         catalogs_);
  if (!translated.error.empty()) {
    record.info.failure = QueryFailure{2, 1006, false, translated.error};
    Finish(record, QueryState::kFailed);
    return;
  }
  RunLimits limits;
  limits.deadline = started + std::chrono::milliseconds(timing.max_run_ms);
  // The callback takes the id by value, and Written looks it up in writing_ on every call, so it
  // depends on no reference into the maps.
  limits.room = [this, id](const RoomRequest& request) { return Written(id, request); };
  const std::string stem = results_->StemOf(id);
  const std::string file = info.output_location.empty() ? std::string() : stem + ".csv";
  // This entry must exist before Execute starts: without it Written answers with no limit and the
  // bytes go uncounted.
  writing_[id] = Writing{};
  record.run = std::make_shared<SqlRun>(databases_, info.request.database, translated.sql,
                                        info.kind, results_->Folder(), stem, file, limits);
  // A second owner keeps the run alive while the lock is released; Stop and Shutdown reach it
  // through record.run.
  std::shared_ptr<SqlRun> run = record.run;
  // Written locks the same mutex, which is not recursive, so executing with the lock held would
  // deadlock. It would also block every other call for the length of the query.
  lock.unlock();
  RunOutcome outcome = run->Execute();
  lock.lock();
  // Stretches a quick query to min_run_ms, counted from its start: with 300 ms set and 120 ms
  // used, it waits 180 ms more. The return value is not needed, as the stop request is read from
  // the record below.
  WaitUnlessStopped(lock, record, started + std::chrono::milliseconds(timing.min_run_ms));
  record.run.reset();
  // A stop request wins over both a failure and a complete result: the query ends as cancelled and
  // its table is discarded.
  const bool stopped = record.stop_requested || outcome.interrupted;
  if (stopped || outcome.failure) {
    // Gone from the disk before it stops counting in the bound.
    outcome.table.reset();
    if (!file.empty()) results_->Folder()->Remove(file);
  }
  writing_.erase(id);
  if (stopped) {
    Finish(record, QueryState::kCancelled);
    return;
  }
  if (outcome.failure) {
    record.info.failure = outcome.failure;
    Finish(record, QueryState::kFailed);
    return;
  }
  // Set while this worker is still the only owner of the table; afterwards it is shared as const.
  outcome.table->column_info =
      ColumnInfoJson(*outcome.table, PageContext{info.request.catalog, info.request.database});
  record.info.result = std::move(outcome.table);
  if (!file.empty()) {
    record.info.result_file_bytes = results_->Folder()->SizeOf(file).value_or(0);
    objects_[record.info.output_location.substr(std::string("brelk://").size())] =
        record.info.result;
  }
  // Hold comes before the success is recorded, so no client sees a succeeded query whose result
  // was then refused. The lock has been held since writing_ lost its entry, so no other thread
  // sees the bytes uncounted in between.
  if (auto refused = Hold(record)) {
    record.info.failure = std::move(refused);
    Finish(record, QueryState::kFailed);
    return;
  }
  Finish(record, QueryState::kSucceeded);
}

// Needs the lock. Adding the id to finished_ is what makes a record eligible for Forget, so a
// query still running cannot be removed.
void QueryExecutions::Finish(Record& record, QueryState state) {
  record.info.state = state;
  finished_.push_back(record.info.id);
  while (finished_.size() > kept_.queries) Forget(finished_.front());
  record.info.completed = std::chrono::system_clock::now();
  // A query that never began to run gets equal start and end times, hence a running time of zero.
  if (record.info.started.time_since_epoch().count() == 0) {
    record.info.started = record.info.completed;
  }
  if (state == QueryState::kCancelled) {
    record.info.state_change_reason = "Query was cancelled by the user.";
  } else if (state == QueryState::kFailed && record.info.failure) {
    record.info.state_change_reason = record.info.failure->message;
  }
}

// Used for the holds of readers, not for the timing of queries. A clock passed in is called with
// the mutex held, so it must not call this object's locking methods.
std::chrono::steady_clock::time_point QueryExecutions::Now() const {
  return kept_.clock ? kept_.clock() : std::chrono::steady_clock::now();
}

namespace {

// At most this many readers hold one result; beyond, the one read least recently stops holding.
constexpr std::size_t kReadersPerResult = 256;

// Rounds to the nearest tenth by adding half a MiB before the shift. For 1000000 bytes, 10000000 +
// 524288 shifted by 20 gives 10 tenths, printed as "1.0 MiB".
std::string MiB(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + (uint64_t{1} << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// Cuts off fractions: 59.9 seconds become "59 s".
std::string Seconds(std::chrono::steady_clock::duration time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " s";
}

}  // namespace

// A reader that has not read yet holds without a time limit. After a read the hold lasts for
// hold_after_read and ends exactly at the limit: with 10 minutes and a read at 12:00, it is over
// at 12:10.
bool QueryExecutions::Live(const Reader& reader, std::chrono::steady_clock::time_point now) const {
  return !reader.read || now < reader.last + kept_.hold_after_read;
}

bool QueryExecutions::Held(const ResultTable* table,
                           std::chrono::steady_clock::time_point now) const {
  const auto found = readers_.find(table);
  if (found == readers_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const Reader& reader) { return Live(reader, now); });
}

// Looks at live readers only. A result with none gets the clock's epoch, which sorts before any
// real use, so MakeRoom would choose it first.
std::chrono::steady_clock::time_point QueryExecutions::LastUse(
    const ResultTable* table, std::chrono::steady_clock::time_point now) const {
  std::chrono::steady_clock::time_point last{};
  const auto found = readers_.find(table);
  if (found == readers_.end()) return last;
  for (const Reader& reader : found->second) {
    if (Live(reader, now)) last = std::max(last, reader.last);
  }
  return last;
}

// Creates the list if the result has none, so call it only for a result in holders_; otherwise an
// entry for a dropped table would appear. On return there is normally room for one more reader
// under the limit. Only readers that have read give way, because an unread query must keep its
// hold.
std::vector<QueryExecutions::Reader>& QueryExecutions::PrunedReaders(
    const ResultTable* table, std::chrono::steady_clock::time_point now) {
  std::vector<Reader>& readers = readers_[table];
  readers.erase(std::remove_if(readers.begin(), readers.end(),
                               [&](const Reader& reader) { return !Live(reader, now); }),
                readers.end());
  while (readers.size() >= kReadersPerResult) {
    auto oldest = readers.end();
    for (auto reader = readers.begin(); reader != readers.end(); ++reader) {
      if (reader->read && (oldest == readers.end() || reader->last < oldest->last)) oldest = reader;
    }
    if (oldest == readers.end()) break;  // every one a query not read yet, bounded by the queries
    readers.erase(oldest);
  }
  return readers;
}

// Both figures are cut to whole units: a hold of 90 seconds reads as 1 minute.
std::string QueryExecutions::BoundsText() const {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kept_.hold_after_read);
  return "the local service keeps at most " + std::to_string(kept_.results) +
         " results and --kept-results-mib " + std::to_string(kept_.bytes >> 20) +
         " MiB of them, results being written counted; a result a client has not yet read, or "
         "read within " +
         std::to_string(minutes.count()) +
         " minutes, goes only when such results alone fill that room, the one read least "
         "recently first";
}

// For a result larger than the entire room, where dropping others cannot help. With `whole` false
// the size is only what had been reached when the query ended, and the text says so.
QueryFailure QueryExecutions::TooLarge(std::size_t rows, uint64_t bytes, bool whole) const {
  const std::string size =
      std::to_string(rows) + " rows, " + std::to_string(bytes) + " bytes (" + MiB(bytes) + ")";
  return QueryFailure{
      2, kErrorTypeExecution, false,
      "Query exhausted resources: this query's result alone is larger than the room for results, "
      "--kept-results-mib " +
          std::to_string(kept_.bytes >> 20) + " MiB: " +
          (whole ? "it is " + size : "it had reached " + size + " when it passed that room") +
          ". No other result was dropped for it. Ask for fewer rows, or start the service with "
          "a larger --kept-results-mib."};
}

// For a result that would fit alone but not beside those being written. Written clears its own
// entry first and RunOne erases it before Hold, so the failing query is not among the others
// counted here.
QueryFailure QueryExecutions::Crowded(uint64_t bytes) const {
  std::size_t others = 0;
  for (const auto& [id, written] : writing_) others += written.bytes > 0 ? 1 : 0;
  return QueryFailure{
      1, kErrorTypeExecution, true,
      "The result (" + MiB(bytes) + ") does not fit beside the results " + std::to_string(others) +
          " other queries are writing now (" + MiB(WritingBytes()) + "): " + BoundsText() +
          ". No result was dropped for it; retry with fewer queries at once, or start the "
          "service with a larger --kept-results-mib."};
}

std::string QueryExecutions::ExpiredMessage(const std::string& id) const {
  return "The results of query " + id + " have expired: " + BoundsText() +
         ". Start the service with a larger --kept-results-mib to keep more.";
}

// Finds the object by the locations of expired records, so it can explain a missing key only while
// a query that named it is remembered.
std::optional<std::string> QueryExecutions::DroppedObjectMessage(
    const std::string& bucket_and_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string location = "brelk://" + bucket_and_key;
  for (const auto& [id, record] : records_) {
    if (record.info.results_expired && record.info.output_location == location) {
      return "The specified key does not exist. " + ExpiredMessage(id);
    }
  }
  return std::nullopt;
}

void QueryExecutions::NoteRead(const std::shared_ptr<const ResultTable>& result,
                               const std::string& query_id, bool to_the_end) {
  if (!result) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The result may have been dropped while the client was reading it; noting the read then would
  // leave a reader entry that belongs to nothing kept.
  if (holders_.count(result.get()) == 0) return;
  const auto now = Now();
  std::vector<Reader>& readers = PrunedReaders(result.get(), now);
  const auto reader = std::find_if(readers.begin(), readers.end(),
                                   [&](const Reader& r) { return r.query_id == query_id; });
  // Reading to the end gives up this query's hold, and the result becomes one of the first to go
  // once no other reader holds it. Reading it again adds a new reader.
  if (to_the_end) {
    if (reader != readers.end()) readers.erase(reader);
    return;
  }
  if (reader == readers.end()) {
    readers.push_back(Reader{query_id, true, now});
  } else {
    reader->read = true;
    reader->last = now;
  }
}

// Follows clients that fetch the file in ranges, where `end` is the position after the last byte.
// For a file of 1000 bytes, a range 0 to 400 makes the query's unread entry a file reader
// expecting 400; the range 400 to 1000 then matches it, reaches the size and removes it.
void QueryExecutions::NoteObjectRead(const std::shared_ptr<const ResultTable>& result,
                                     uint64_t first, uint64_t end, uint64_t size) {
  if (!result) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (holders_.count(result.get()) == 0) return;
  const auto now = Now();
  std::vector<Reader>& readers = PrunedReaders(result.get(), now);
  // The reader this range continues: one whose last range ended where it starts. Readers at the
  // same place are alike, so it matters not which; a range asked again starts a reader that
  // soon stops holding.
  auto reader = std::find_if(readers.begin(), readers.end(),
                             [&](const Reader& r) { return r.reads_file && r.file_next == first; });
  if (reader == readers.end()) {
    // A new reader of the file: the query that last read a page without reading the file (a
    // client that reads the first page before the file), else the oldest not read at all.
    for (auto r = readers.begin(); r != readers.end(); ++r) {
      if (r->reads_file) continue;
      if (reader == readers.end() || (r->read && (!reader->read || r->last > reader->last)) ||
          (!r->read && !reader->read && r->last < reader->last)) {
        reader = r;
      }
    }
  }
  if (end >= size) {
    if (reader != readers.end()) readers.erase(reader);
    return;
  }
  // No entry was left to take over, so this reader belongs to no query.
  if (reader == readers.end()) {
    readers.push_back(Reader{});
    reader = readers.end() - 1;
  }
  reader->read = true;
  reader->last = now;
  // From here on Release leaves the entry alone when its query goes, since the client may still be
  // halfway through the file.
  reader->reads_file = true;
  reader->file_next = end;
}

uint64_t QueryExecutions::WritingBytes() const {
  uint64_t bytes = 0;
  for (const auto& [id, written] : writing_) bytes += written.bytes;
  return bytes;
}

// Dropped results that a caller still holds take up room until the last pointer goes, so they
// count until then. Entries whose table is gone are removed first, which is why this is not const.
uint64_t QueryExecutions::LeavingBytes() {
  leaving_.erase(std::remove_if(leaving_.begin(), leaving_.end(),
                                [](const auto& leaving) { return leaving.first.expired(); }),
                 leaving_.end());
  uint64_t bytes = 0;
  for (const auto& leaving : leaving_) bytes += leaving.second;
  return bytes;
}

// Reaching a bound exactly is allowed. With room for 100 MiB, 60 kept, 30 being written and 10
// leaving fit; one byte more does not.
bool QueryExecutions::OverBounds() {
  return holders_.size() > kept_.results ||
         retained_bytes_ + WritingBytes() + LeavingBytes() > kept_.bytes;
}

// Asks what would remain if all results but `spared` were dropped: those being written, those
// leaving and the spared one. Hold checks this first, so that nothing is dropped for a result that
// cannot fit anyway.
bool QueryExecutions::RoomCanBeMade(const ResultTable* spared) {
  const uint64_t staying =
      WritingBytes() + LeavingBytes() + (spared != nullptr ? spared->StoredBytes() : 0);
  return staying <= kept_.bytes && (spared != nullptr ? 1u : 0u) <= kept_.results;
}

// Explains a drop for the log. The first pass of MakeRoom skips held results and so gets one of
// the two "not held" texts; the last text belongs to its second pass.
std::string QueryExecutions::HoldText(const ResultTable* table,
                                      std::chrono::steady_clock::time_point now) const {
  const auto found = readers_.find(table);
  if (found == readers_.end() || found->second.empty()) {
    return "not held: every reader read it to the end";
  }
  std::chrono::steady_clock::time_point last{};
  std::size_t live = 0;
  std::size_t unread = 0;
  for (const Reader& reader : found->second) {
    last = std::max(last, reader.last);
    if (!Live(reader, now)) continue;
    ++live;
    if (!reader.read) ++unread;
  }
  if (live == 0) {
    return "not held: its last read was " + Seconds(now - last) + " ago, and a hold ends " +
           Seconds(kept_.hold_after_read) + " after the last read";
  }
  return "held by " + std::to_string(live) + " reader(s), " + std::to_string(unread) +
         " of them not read yet, but the one used least recently of the held results (last " +
         Seconds(now - LastUse(table, now)) + " ago)";
}

// Must run before the release, which may destroy the table. The log function is called with the
// mutex held, so it must not call this object's locking methods.
void QueryExecutions::LogDropped(const ResultTable* table, const std::string& id,
                                 const std::string& why, const std::string& for_what) const {
  if (!kept_.log) return;
  kept_.log("dropped the result of query " + id + " (" + std::to_string(table->RowCount()) +
            " rows, " + MiB(table->StoredBytes()) + "), " + why + ", to make room for " + for_what);
}

// Works in two passes and stops as soon as the bounds are met. The first releases results nobody
// holds, in the order of retained_; the second drops held ones, least recently used first.
// `spared` is left alone in both, and false means that nothing else was left to drop.
bool QueryExecutions::MakeRoom(const ResultTable* spared, const std::string& for_what) {
  const auto now = Now();
  // The oldest naming goes first, a result with the last query that names it.
  for (auto named = retained_.begin(); OverBounds() && named != retained_.end();) {
    const auto oldest = records_.find(*named);
    // The query has been forgotten or no longer has a result, so only its name is cleared away.
    if (oldest == records_.end() || !oldest->second.info.result) {
      named = retained_.erase(named);
      continue;
    }
    const ResultTable* kept = oldest->second.info.result.get();
    if (kept == spared || Held(kept, now)) {
      ++named;
      continue;
    }
    const auto holder = holders_.find(kept);
    // Logged only when the last query naming the result lets go; earlier releases of a shared
    // result free no bytes.
    if (holder != holders_.end() && holder->second == 1) {
      LogDropped(kept, oldest->first, HoldText(kept, now), for_what);
    }
    named = retained_.erase(named);
    Release(oldest->second);
  }
  while (OverBounds()) {
    const ResultTable* least_recent = nullptr;
    std::chrono::steady_clock::time_point used_last{};
    for (const auto& [table, count] : holders_) {
      if (table == spared) continue;
      const auto used = LastUse(table, now);
      if (least_recent == nullptr || used < used_last) {
        least_recent = table;
        used_last = used;
      }
    }
    // Only the spared result, if any, is still kept, so dropping can gain no more.
    if (least_recent == nullptr) return false;
    std::string named;
    for (const std::string& id : retained_) {
      const auto record = records_.find(id);
      if (record != records_.end() && record->second.info.result.get() == least_recent) {
        named = id;
        break;
      }
    }
    LogDropped(least_recent, named, HoldText(least_recent, now), for_what);
    Drop(least_recent);
  }
  return true;
}

// Called from the running statement's thread to ask whether it may go on. `written` is what it has
// produced and `bytes` adds what is expected next. An empty answer means continue; otherwise the
// answer holds a failure or asks for the result to be counted first.
RoomAnswer QueryExecutions::Written(const std::string& id, const RoomRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto writing = writing_.find(id);
  if (writing == writing_.end()) return {};
  Writing& mine = writing->second;
  // Counted ahead, the whole result is in the bound already.
  if (mine.whole && request.written <= mine.bytes) return {};
  // Counts the expected size straight away, so that other queries asking at the same time see it.
  mine = Writing{request.bytes, request.whole};
  if (!OverBounds()) return {};
  RoomAnswer answer;
  // Kept results are left out because they can be dropped; what others are writing or still using
  // cannot.
  const uint64_t others = WritingBytes() - mine.bytes + LeavingBytes();
  // What is on disk is freed with a failed query at once, so it counts no more then.
  if (others + request.written > kept_.bytes) {
    mine = Writing{};
    // With room for 100 MiB and 30 taken by others, 80 MiB written is Crowded, as it would fit
    // alone, while 120 MiB is TooLarge.
    answer.failure = request.written > kept_.bytes
                         ? TooLarge(request.rows, request.written, request.whole)
                         : Crowded(request.written);
    return answer;
  }
  if (!request.whole && request.can_count) {
    // Others would have to go: first the whole result is counted, so that none goes for one
    // that cannot fit.
    mine = Writing{request.written, false};
    // The entry goes back to what is really written, and nothing is dropped yet. The limit given
    // is the whole room, as a larger result could not be kept in any case.
    answer.count_first = true;
    answer.size_up_to = kept_.bytes;
    return answer;
  }
  // The whole result, or a statement that cannot run again: the room for what it has written
  // and, when that fits too, what the next rows are likely to add.
  const uint64_t needed =
      request.whole || others + request.bytes <= kept_.bytes ? request.bytes : request.written;
  // Can be true only when the whole result is known: for a partial one, `needed` was chosen to
  // fit. With room for 100 MiB, others at 30, 50 written and 80 expected, it falls back to 50.
  if (needed > kept_.bytes || others + needed > kept_.bytes) {
    mine = Writing{};
    answer.failure =
        needed > kept_.bytes ? TooLarge(request.rows, needed, request.whole) : Crowded(needed);
    return answer;
  }
  mine = Writing{needed, request.whole};
  // Nothing is spared, because a result being written is not in holders_ yet and so cannot be
  // picked.
  MakeRoom(nullptr, "the result query " + id + " is writing (" + MiB(needed) +
                        (request.whole ? ", all of it" : " so far") + ")");
  return answer;
}

// Counts the result first and then checks the bounds, dropping others if that helps and undoing
// the count if not. Returns the failure, or nothing when the result is kept.
std::optional<QueryFailure> QueryExecutions::Hold(Record& record) {
  const ResultTable* table = record.info.result.get();
  retained_.push_back(record.info.id);
  // Only the first query to name a table adds its bytes; a reused result is counted once.
  if (holders_[table]++ == 0) retained_bytes_ += record.info.result->StoredBytes();
  const auto now = Now();
  // The query starts as an unread reader, so its result is held until the client first reads it.
  PrunedReaders(table, now).push_back(Reader{record.info.id, false, now});
  std::optional<QueryFailure> refused;
  if (!OverBounds()) return refused;
  if (RoomCanBeMade(table)) {
    MakeRoom(table,
             "the result of query " + record.info.id + " (" + MiB(table->StoredBytes()) + ")");
    return refused;
  }
  const uint64_t bytes = table->StoredBytes();
  refused = bytes > kept_.bytes ? TooLarge(table->RowCount(), bytes, true) : Crowded(bytes);
  // The last name is this record's, pushed above with nothing added since.
  retained_.pop_back();
  Release(record);
  // Release marks the result as expired, but this one was refused and the query fails with its own
  // message.
  record.info.results_expired = false;
  return refused;
}

// Ends one query's claim on its table. It does not touch retained_, so the caller must take the id
// out. The local pointer keeps the table alive to the end, as its address and size are needed
// below.
void QueryExecutions::Release(Record& record) {
  const std::shared_ptr<const ResultTable> table = std::move(record.info.result);
  if (!table) return;
  record.info.result.reset();
  record.info.results_expired = true;
  const auto holder = holders_.find(table.get());
  if (holder == holders_.end()) return;
  if (--holder->second > 0) {
    // The query's own reads hold no more; a reader of the file stays whoever it was.
    auto& readers = readers_[table.get()];
    readers.erase(std::remove_if(readers.begin(), readers.end(),
                                 [&](const Reader& reader) {
                                   return !reader.reads_file && reader.query_id == record.info.id;
                                 }),
                  readers.end());
    return;
  }
  holders_.erase(holder);
  readers_.erase(table.get());
  retained_bytes_ -= table->StoredBytes();
  // The local pointer accounts for one owner; any further one is a caller still using the table,
  // so its bytes move from the kept total to the leaving one.
  if (table.use_count() > 1) leaving_.emplace_back(table, table->StoredBytes());
  if (!record.info.output_location.empty()) {
    const auto object =
        objects_.find(record.info.output_location.substr(std::string("brelk://").size()));
    // The entry is removed only if it still leads to this table, not if another result has taken
    // its place.
    if (object != objects_.end() && object->second.lock() == table) objects_.erase(object);
  }
}

// Takes the table from every query that names it, since one left over would keep it in memory. The
// pointer serves only for comparison, as the last Release may destroy the table.
void QueryExecutions::Drop(const ResultTable* table) {
  for (auto named = retained_.begin(); named != retained_.end();) {
    const auto record = records_.find(*named);
    if (record != records_.end() && record->second.info.result.get() == table) {
      named = retained_.erase(named);
      Release(record->second);
    } else {
      ++named;
    }
  }
  // A result no kept name reaches any more holds nothing.
  readers_.erase(table);
}

// The id is taken by value because callers pass finished_.front(), which the first line destroys.
// That line also means the id must be the oldest in finished_.
void QueryExecutions::Forget(std::string id) {
  finished_.pop_front();
  const auto found = records_.find(id);
  if (found == records_.end()) return;
  Record& record = found->second;
  if (record.info.result) {
    Release(record);
    const auto named = std::find(retained_.begin(), retained_.end(), id);
    if (named != retained_.end()) retained_.erase(named);
  }
  const auto token = ids_by_token_.find(record.info.request.client_token);
  // The token may belong to another query: if the token map was full when this one started, a
  // later query with the same token may have been recorded, and its entry must stay.
  if (token != ids_by_token_.end() && token->second == id) ids_by_token_.erase(token);
  records_.erase(found);
}

}  // namespace quarlo_local
