#pragma once
// Object storage as far as the result download needs it: HeadObject and (ranged) GetObject of the
// result files that finished queries left, with the storage's XML errors.

#include <string>

#include "query_executions.h"
#include "service_response.h"

namespace quarlo_local {

class ObjectStore {
 public:
  explicit ObjectStore(const QueryExecutions& executions) : executions_(executions) {}

  // `method` is "GET" or "HEAD"; `range` is the Range header's value or empty.
  ServiceResponse Handle(const std::string& method, const std::string& bucket,
                         const std::string& key, const std::string& range,
                         const std::string& request_id) const;

 private:
  const QueryExecutions& executions_;
};

// "Thu, 01 Jan 1970 00:00:00 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point time);

}  // namespace quarlo_local
