#include "query_executions.h"

#include <algorithm>

#include "crypto.h"
#include "result_pages.h"

namespace quarlo_local {
namespace {

constexpr std::size_t kRememberedTokens = 100000;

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
  return "FAILED";
}

QueryExecutions::QueryExecutions(const DatabaseSet& databases,
                                 std::filesystem::path results_folder, int workers,
                                 std::vector<std::string> catalogs, KeptResults kept)
    : databases_(databases),
      results_folder_(std::move(results_folder)),
      catalogs_(std::move(catalogs)),
      kept_{kept.results, kept.bytes, std::max<std::size_t>(1, kept.queries),
            kept.hold_after_read, std::move(kept.clock)} {
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { Work(); });
  }
}

QueryExecutions::~QueryExecutions() { Shutdown(); }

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

QueryExecutions::Started QueryExecutions::Start(StartRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutting_down_) {
    return {"", "The service is shutting down."};
  }
  if (!request.client_token.empty()) {
    const auto known = ids_by_token_.find(request.client_token);
    if (known != ids_by_token_.end()) {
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
  info.request = std::move(request);

  if (info.request.reuse_enabled && info.kind.substatement_type == "SELECT") {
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
    wake_.notify_all();
  } else {
    finished_.push_back(id);
    Hold(stored);
    while (finished_.size() > kept_.queries) Forget(finished_.front());
  }
  return {id, ""};
}

std::optional<QueryExecutionInfo> QueryExecutions::Get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(id);
  if (found == records_.end()) {
    return std::nullopt;
  }
  return found->second.info;
}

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
  return table->ResultFile();
}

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

uint64_t QueryExecutions::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retained_bytes_;
}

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
    const std::string id = queue_.front();
    queue_.pop_front();
    RunOne(id, lock);
  }
}

bool QueryExecutions::WaitUnlessStopped(std::unique_lock<std::mutex>& lock, const Record& record,
                                        std::chrono::steady_clock::time_point until) {
  wake_.wait_until(lock, until, [&] { return shutting_down_ || record.stop_requested; });
  return !shutting_down_ && !record.stop_requested;
}

void QueryExecutions::RunOne(const std::string& id, std::unique_lock<std::mutex>& lock) {
  // Only finished records are forgotten, so the reference stays valid while this one runs.
  const auto found = records_.find(id);
  if (found == records_.end() || found->second.info.state != QueryState::kQueued) {
    return;
  }
  Record& record = found->second;
  const QueryTiming timing = timing_;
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
  limits.room = [this, id](uint64_t bytes) { return Written(id, bytes); };
  const std::filesystem::path file =
      info.output_location.empty() ? std::filesystem::path() : results_folder_ / (id + ".csv");
  writing_[id] = 0;
  record.run = std::make_shared<SqlRun>(databases_, info.request.database, translated.sql,
                                        info.kind, results_folder_ / id, file, limits);
  std::shared_ptr<SqlRun> run = record.run;
  lock.unlock();
  RunOutcome outcome = run->Execute();
  lock.lock();
  WaitUnlessStopped(lock, record, started + std::chrono::milliseconds(timing.min_run_ms));
  record.run.reset();
  const bool stopped = record.stop_requested || outcome.interrupted;
  if (stopped || outcome.failure) {
    // Gone from the disk before it stops counting in the bound.
    outcome.table.reset();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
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
  outcome.table->column_info =
      ColumnInfoJson(*outcome.table, PageContext{info.request.catalog, info.request.database});
  record.info.result = std::move(outcome.table);
  if (!file.empty()) {
    std::error_code ignored;
    record.info.result_file_bytes = std::filesystem::file_size(file, ignored);
    objects_[record.info.output_location.substr(std::string("brelk://").size())] =
        record.info.result;
  }
  if (!Hold(record)) {
    record.info.failure = NoRoom();
    Finish(record, QueryState::kFailed);
    return;
  }
  Finish(record, QueryState::kSucceeded);
}

void QueryExecutions::Finish(Record& record, QueryState state) {
  record.info.state = state;
  finished_.push_back(record.info.id);
  while (finished_.size() > kept_.queries) Forget(finished_.front());
  record.info.completed = std::chrono::system_clock::now();
  if (record.info.started.time_since_epoch().count() == 0) {
    record.info.started = record.info.completed;
  }
  if (state == QueryState::kCancelled) {
    record.info.state_change_reason = "Query was cancelled by the user.";
  } else if (state == QueryState::kFailed && record.info.failure) {
    record.info.state_change_reason = record.info.failure->message;
  }
}

std::chrono::steady_clock::time_point QueryExecutions::Now() const {
  return kept_.clock ? kept_.clock() : std::chrono::steady_clock::now();
}

bool QueryExecutions::Held(const ResultTable* table,
                           std::chrono::steady_clock::time_point now) const {
  const auto found = holds_.find(table);
  return found != holds_.end() &&
         (!found->second.read || now < found->second.last_read + kept_.hold_after_read);
}

std::string QueryExecutions::BoundsText() const {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kept_.hold_after_read);
  return "the local service keeps at most " + std::to_string(kept_.results) +
         " results and --kept-results-mib " + std::to_string(kept_.bytes >> 20) +
         " MiB of them, results being written counted; a result not yet read, or read within " +
         std::to_string(minutes.count()) +
         " minutes, goes only when such results alone fill that room, the one read least "
         "recently first";
}

QueryFailure QueryExecutions::NoRoom() const {
  return QueryFailure{1, kErrorTypeExecution, true,
                      "The result does not fit beside the results being written (" +
                          BoundsText() +
                          "); retry with fewer queries at once, or start the service with a "
                          "larger --kept-results-mib."};
}

std::string QueryExecutions::ExpiredMessage(const std::string& id) const {
  return "The results of query " + id + " have expired: " + BoundsText() +
         ". Start the service with a larger --kept-results-mib to keep more.";
}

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

void QueryExecutions::NoteRead(const std::shared_ptr<const ResultTable>& result, bool to_the_end) {
  if (!result) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (holders_.count(result.get()) == 0) return;
  if (to_the_end) {
    holds_.erase(result.get());
  } else {
    holds_[result.get()] = ReadHold{Now(), true};
  }
}

bool QueryExecutions::OverBounds() const {
  uint64_t bytes = retained_bytes_;
  for (const auto& [id, written] : writing_) bytes += written;
  return holders_.size() > kept_.results || bytes > kept_.bytes;
}

bool QueryExecutions::MakeRoom(const ResultTable* spared) {
  const auto now = Now();
  // The oldest naming goes first, a result with the last query that names it.
  for (auto named = retained_.begin(); OverBounds() && named != retained_.end();) {
    const auto oldest = records_.find(*named);
    if (oldest == records_.end() || !oldest->second.info.result) {
      named = retained_.erase(named);
      continue;
    }
    const ResultTable* kept = oldest->second.info.result.get();
    if (kept == spared || Held(kept, now)) {
      ++named;
      continue;
    }
    named = retained_.erase(named);
    Release(oldest->second);
  }
  while (OverBounds()) {
    const ResultTable* least_recent = nullptr;
    std::chrono::steady_clock::time_point read_last{};
    for (const auto& [table, hold] : holds_) {
      if (table != spared && (least_recent == nullptr || hold.last_read < read_last)) {
        least_recent = table;
        read_last = hold.last_read;
      }
    }
    if (least_recent == nullptr) return false;
    Drop(least_recent);
  }
  return true;
}

std::optional<QueryFailure> QueryExecutions::Written(const std::string& id, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto writing = writing_.find(id);
  if (writing == writing_.end()) return std::nullopt;
  writing->second = bytes;
  if (MakeRoom(nullptr)) return std::nullopt;
  // What this query wrote is freed with it at once, so it counts no more.
  writing->second = 0;
  return NoRoom();
}

bool QueryExecutions::Hold(Record& record) {
  const ResultTable* table = record.info.result.get();
  retained_.push_back(record.info.id);
  if (holders_[table]++ == 0) retained_bytes_ += record.info.result->StoredBytes();
  holds_[table] = ReadHold{Now(), false};
  if (MakeRoom(table)) return true;
  retained_.pop_back();
  Release(record);
  record.info.results_expired = false;
  return false;
}

void QueryExecutions::Release(Record& record) {
  const std::shared_ptr<const ResultTable> table = std::move(record.info.result);
  if (!table) return;
  record.info.result.reset();
  record.info.results_expired = true;
  const auto holder = holders_.find(table.get());
  if (holder == holders_.end() || --holder->second > 0) return;
  holders_.erase(holder);
  holds_.erase(table.get());
  retained_bytes_ -= table->StoredBytes();
  if (!record.info.output_location.empty()) {
    const auto object =
        objects_.find(record.info.output_location.substr(std::string("brelk://").size()));
    if (object != objects_.end() && object->second.lock() == table) objects_.erase(object);
  }
}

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
  holds_.erase(table);
}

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
  if (token != ids_by_token_.end() && token->second == id) ids_by_token_.erase(token);
  records_.erase(found);
}

}  // namespace quarlo_local
