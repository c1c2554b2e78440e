#pragma once
// What a test can script: faults and overridden answers for the next requests of an operation,
// with counters, and a log of every request for assertions.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "signature.h"

namespace quarlo_local {

enum class FaultKind {
  kStatus,    // an error answer: HTTP status, error name and message in the endpoint's form
  kThrottle,  // the endpoint's throttling error
  kReset,     // the connection is closed without an answer
  kTruncate,  // the answer's headers and only part of its body, then the connection is closed
  kStall,     // no answer for delay_ms, then the connection is closed
  kDelay,     // the normal answer after delay_ms
  kAnswer,    // this status, body and headers instead of the normal answer
  kIgnoreRange,  // object storage: the whole object (200) whatever the Range header asks
  kLength,       // Content-Length announces `bytes` more (the body is then cut) or fewer bytes
  kHeaders,      // the normal answer with `headers` in place of its headers of those names
  kTrickle,      // the normal answer's headers, then its body one byte every delay_ms (answers
                 // held in memory)
  kBare,         // "HTTP/1.1 <status> OK" and no header at all, then the connection is closed
                 // (a body that ends with the connection: an empty one)
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(const std::string& name);

struct FaultRule {
  // "StartQueryExecution" and the other targets, "GetQueryResultsStream", "HeadObject",
  // "GetObject", or "*" for every request.
  std::string operation = "*";
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string error_name;  // empty: the endpoint's internal error name
  std::string message = "Injected by the local test service.";
  std::string body;        // kAnswer
  HeaderList headers;      // kAnswer
  std::string content_type = "application/x-qor-json-1.1";  // kAnswer
  int delay_ms = 0;        // kDelay, kStall
  int64_t bytes = -1;      // kTruncate: body bytes sent; -1 for half of the body; kLength: the
                           // difference between the announced and the real length
  int skip = 0;            // matching requests passed over before the rule applies
  int times = 1;           // requests it applies to; 0 for every one from then on
};

struct FaultRecord {
  int id = 0;
  FaultRule rule;
  int matched = 0;  // matching requests seen, skipped ones included
  int fired = 0;    // requests it was applied to
};

class FaultScript {
 public:
  int Add(FaultRule rule);
  // The first rule that applies to this request, counted as fired.
  std::optional<FaultRule> Take(const std::string& operation);
  std::vector<FaultRecord> Rules() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRecord> rules_;
  int next_id_ = 1;
};

struct LoggedRequest {
  uint64_t sequence = 0;
  std::string operation;  // empty when the request named none
  std::string method;
  std::string path;
  std::string query;
  HeaderList headers;     // the session token is replaced by "<redacted>"
  std::string body;
  int status = 0;
  std::string fault;      // the fault kind applied, if any
};

class RequestLog {
 public:
  // Returns the entry's sequence number.
  uint64_t Add(LoggedRequest request);
  void Complete(uint64_t sequence, int status, const std::string& fault);
  std::vector<LoggedRequest> Entries() const;
  // Requests received per operation.
  std::map<std::string, int> Counts() const;
  // Waits until `operation` has been received `count` times or the ceiling passes; returns the
  // count then, so a test waits on the driver's requests instead of sleeping between polls.
  int WaitForCount(const std::string& operation, int count, std::chrono::milliseconds ceiling) const;
  void Clear();

 private:
  static constexpr std::size_t kKept = 10000;
  mutable std::mutex mutex_;
  mutable std::condition_variable counted_;
  std::deque<LoggedRequest> entries_;
  std::map<std::string, int> counts_;
  uint64_t next_sequence_ = 1;
};

}  // namespace quarlo_local
