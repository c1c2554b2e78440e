/*
 * Holds the scripted faults and the log of requests, each behind its own mutex so that several
 * threads can use them. Take chooses the rule for a request and moves its counters.
 * RequestLog::Add stores a request and returns the sequence number with which Complete later fills
 * in the status and fault. Add also wakes WaitForCount, which sleeps until an operation's count is
 * high enough.
 */
#include "scripting.h"

#include <algorithm>
#include <cctype>

namespace quarlo_local {
namespace {

constexpr std::pair<FaultKind, const char*> kKindNames[] = {
    {FaultKind::kStatus, "status"}, {FaultKind::kThrottle, "throttle"},
    {FaultKind::kReset, "reset"},   {FaultKind::kTruncate, "truncate"},
    {FaultKind::kStall, "stall"},   {FaultKind::kDelay, "delay"},
    {FaultKind::kAnswer, "answer"}, {FaultKind::kIgnoreRange, "ignore-range"},
    {FaultKind::kLength, "length"}, {FaultKind::kHeaders, "headers"},
    {FaultKind::kTrickle, "trickle"}, {FaultKind::kBare, "bare"}};

constexpr std::size_t kLoggedBodyBytes = 65536;

std::string ScriptingLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const auto& [value, name] : kKindNames) {
    if (value == kind) return name;
  }
  // Reached only for a value that the table lacks.
  return "status";
}

std::optional<FaultKind> FaultKindFromName(const std::string& name) {
  for (const auto& [value, text] : kKindNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// Ids go on rising after Clear, so an old id does not come to mean a new rule.
int FaultScript::Add(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  FaultRecord record;
  record.id = next_id_++;
  record.rule = std::move(rule);
  rules_.push_back(std::move(record));
  return rules_.back().id;
}

// Rules are tried in the order they were added, and a rule that is spent or still skipping lets
// later ones have the request. With skip 1 and times 2, the first match passes, the second and
// third are hit, and the fourth finds the rule spent.
std::optional<FaultRule> FaultScript::Take(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (FaultRecord& record : rules_) {
    const FaultRule& rule = record.rule;
    if (rule.operation != "*" && rule.operation != operation) continue;
    // Spent rules are passed before counting, so `matched` stands still after the last firing.
    if (rule.times > 0 && record.fired >= rule.times) continue;
    ++record.matched;
    if (record.matched <= rule.skip) continue;
    ++record.fired;
    return rule;
  }
  return std::nullopt;
}

std::vector<FaultRecord> FaultScript::Rules() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_;
}

void FaultScript::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

uint64_t RequestLog::Add(LoggedRequest request) {
  // The token is replaced before the entry is stored. Names are compared in lower case because
  // HTTP header names ignore case.
  for (auto& [name, value] : request.headers) {
    if (ScriptingLower(name) == "x-qor-security-token") value = "<redacted>";
  }
  if (request.body.size() > kLoggedBodyBytes) {
    request.body.resize(kLoggedBodyBytes);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  request.sequence = next_sequence_++;
  // Counts go on past kKept: dropping the oldest entry does not lower them.
  ++counts_[request.operation];
  entries_.push_back(std::move(request));
  if (entries_.size() > kKept) entries_.pop_front();
  counted_.notify_all();
  return entries_.back().sequence;
}

// Searches from the newest entry, where a request just answered is likely to be. One already
// dropped or cleared is ignored.
void RequestLog::Complete(uint64_t sequence, int status, const std::string& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                            [&](const LoggedRequest& entry) { return entry.sequence == sequence; });
  if (found != entries_.rend()) {
    found->status = status;
    found->fault = fault;
  }
}

std::vector<LoggedRequest> RequestLog::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::map<std::string, int> RequestLog::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

int RequestLog::WaitForCount(const std::string& operation, int count,
                             std::chrono::milliseconds ceiling) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto reached = [&] {
    const auto found = counts_.find(operation);
    return found != counts_.end() && found->second >= count;
  };
  // The condition is tested before sleeping, so a count already reached returns at once. The lock
  // is held again afterwards for the final lookup.
  counted_.wait_for(lock, ceiling, reached);
  const auto found = counts_.find(operation);
  return found == counts_.end() ? 0 : found->second;
}

// The sequence is not reset, so a late Complete for a cleared request cannot touch a newer entry.
void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  counts_.clear();
}

}  // namespace quarlo_local
