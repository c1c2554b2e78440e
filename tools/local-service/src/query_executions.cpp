#include "query_executions.h"

#include "crypto.h"
#include "result_pages.h"

namespace quarlo_local {
namespace {

constexpr std::size_t kRetainedResults = 200;
constexpr std::size_t kRetainedBytes = std::size_t{6} << 30;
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
                                 std::vector<std::string> catalogs)
    : databases_(databases),
      results_folder_(std::move(results_folder)),
      catalogs_(std::move(catalogs)) {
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
  records_.emplace(id, std::move(record));
  if (queued) {
    queue_.push_back(id);
    wake_.notify_all();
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
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = objects_.find(bucket_and_key);
  if (found == objects_.end()) {
    return std::nullopt;
  }
  return results_folder_ / (found->second + ".csv");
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
  Record& record = records_.at(id);  // records are never erased, so the reference stays valid
  if (record.info.state != QueryState::kQueued) {
    return;
  }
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
  record.run = std::make_shared<SqlRun>(databases_, info.request.database, translated.sql,
                                        info.kind, file, limits);
  std::shared_ptr<SqlRun> run = record.run;
  lock.unlock();
  RunOutcome outcome = run->Execute();
  lock.lock();
  WaitUnlessStopped(lock, record, started + std::chrono::milliseconds(timing.min_run_ms));
  record.run.reset();
  if (record.stop_requested || outcome.interrupted) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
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
    objects_[record.info.output_location.substr(std::string("brelk://").size())] = id;
  }
  Finish(record, QueryState::kSucceeded);
  Retain(id);
}

void QueryExecutions::Finish(Record& record, QueryState state) {
  record.info.state = state;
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

void QueryExecutions::Retain(const std::string& id) {
  retained_.push_back(id);
  retained_bytes_ += records_.at(id).info.result->StoredBytes();
  // The newest result always stays, however large.
  while (retained_.size() > 1 &&
         (retained_.size() > kRetainedResults || retained_bytes_ > kRetainedBytes)) {
    Record& oldest = records_.at(retained_.front());
    retained_.pop_front();
    retained_bytes_ -= oldest.info.result ? oldest.info.result->StoredBytes() : 0;
    // Results reused by a later query stay with that query; only this one forgets them.
    oldest.info.result.reset();
    oldest.info.results_expired = true;
    if (!oldest.info.output_location.empty()) {
      const std::string key = oldest.info.output_location.substr(std::string("brelk://").size());
      const auto object = objects_.find(key);
      if (object != objects_.end() && object->second == oldest.info.id) {
        objects_.erase(object);
        std::error_code ignored;
        std::filesystem::remove(results_folder_ / (oldest.info.id + ".csv"), ignored);
      }
    }
  }
}

}  // namespace quarlo_local
