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
      kept_{kept.results, kept.bytes, std::max<std::size_t>(1, kept.queries)} {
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
                                       "TABLE, EXPLAIN and SHOW TABLES statements"};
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
  const std::filesystem::path file =
      info.output_location.empty() ? std::filesystem::path() : results_folder_ / (id + ".csv");
  writing_.push_back(id);
  record.run = std::make_shared<SqlRun>(databases_, info.request.database, translated.sql,
                                        info.kind, results_folder_ / id, file, limits);
  std::shared_ptr<SqlRun> run = record.run;
  lock.unlock();
  RunOutcome outcome = run->Execute();
  lock.lock();
  WaitUnlessStopped(lock, record, started + std::chrono::milliseconds(timing.min_run_ms));
  record.run.reset();
  writing_.erase(std::find(writing_.begin(), writing_.end(), id));
  if (record.stop_requested || outcome.interrupted) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    Finish(record, QueryState::kCancelled);
    return;
  }
  if (outcome.failure) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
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
    record.info.failure = QueryFailure{
        1, kErrorTypeExecution, true,
        "The result does not fit beside the results being read (the local service keeps at most " +
            std::to_string(kept_.results) + " results and --kept-results-mib " +
            std::to_string(kept_.bytes >> 20) +
            " MiB of them; a result is being read until a read reaches its end or an hour passes "
            "without one); retry once they are read, or start the service with a larger "
            "--kept-results-mib."};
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

namespace {
// How long a result stays in reading after a read that did not reach its end: far beyond what an
// application spends on the rows of one page or block between two reads, so only a client that
// gave the result up lets it go; the room it held is free again within the hour.
constexpr std::chrono::hours kReadingIdle{1};
}  // namespace

bool QueryExecutions::InReading(const ResultTable* table) const {
  const auto found = reading_.find(table);
  return found != reading_.end() && found->second > std::chrono::steady_clock::now();
}

uint64_t QueryExecutions::BytesBeingWritten() const {
  uint64_t bytes = 0;
  std::error_code failed;
  for (std::filesystem::directory_iterator entry(results_folder_, failed), end;
       !failed && entry != end; entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    for (const std::string& id : writing_) {
      if (name.compare(0, id.size(), id) == 0) {
        std::error_code unsized;
        const uint64_t size = entry->file_size(unsized);
        if (!unsized) bytes += size;
        break;
      }
    }
  }
  return bytes;
}

void QueryExecutions::NoteRead(const std::shared_ptr<const ResultTable>& result, bool to_the_end) {
  if (!result) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (holders_.count(result.get()) == 0) return;
  if (to_the_end) {
    reading_.erase(result.get());
  } else {
    reading_[result.get()] = std::chrono::steady_clock::now() + kReadingIdle;
  }
}

bool QueryExecutions::Hold(Record& record) {
  const ResultTable* table = record.info.result.get();
  retained_.push_back(record.info.id);
  if (holders_[table]++ == 0) retained_bytes_ += record.info.result->StoredBytes();
  // The oldest naming goes first, a result with the last query that names it; what is being
  // written counts, what is being read stays.
  const uint64_t writing = BytesBeingWritten();
  const auto over = [&] {
    return holders_.size() > kept_.results || retained_bytes_ + writing > kept_.bytes;
  };
  for (auto named = retained_.begin(); over() && named != retained_.end();) {
    const auto oldest = records_.find(*named);
    if (oldest == records_.end() || !oldest->second.info.result) {
      named = retained_.erase(named);
      continue;
    }
    const ResultTable* kept = oldest->second.info.result.get();
    if (kept == table || InReading(kept)) {
      ++named;
      continue;
    }
    named = retained_.erase(named);
    Release(oldest->second);
  }
  // The newest result stays however large while it is the only one; beside results in reading
  // it must fit.
  if (holders_.size() > 1 &&
      (holders_.size() > kept_.results || retained_bytes_ > kept_.bytes)) {
    retained_.pop_back();
    Release(record);
    record.info.results_expired = false;
    return false;
  }
  return true;
}

void QueryExecutions::Release(Record& record) {
  const std::shared_ptr<const ResultTable> table = std::move(record.info.result);
  if (!table) return;
  record.info.result.reset();
  record.info.results_expired = true;
  const auto holder = holders_.find(table.get());
  if (holder == holders_.end() || --holder->second > 0) return;
  holders_.erase(holder);
  reading_.erase(table.get());
  retained_bytes_ -= table->StoredBytes();
  if (!record.info.output_location.empty()) {
    const auto object =
        objects_.find(record.info.output_location.substr(std::string("brelk://").size()));
    if (object != objects_.end() && object->second.lock() == table) objects_.erase(object);
  }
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
