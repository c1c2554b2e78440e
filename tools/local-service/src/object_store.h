#pragma once
// Object storage as far as the result download needs it: HeadObject and (ranged) GetObject of the
// result files that finished queries left, with the storage's XML errors.

#include <filesystem>
#include <optional>
#include <map>
#include <mutex>
#include <string>

#include "query_executions.h"
#include "service_response.h"

namespace quarlo_local {

class ObjectStore {
 public:
  // Test objects are kept as owner-only files below `objects_folder`.
  ObjectStore(QueryExecutions& executions, std::filesystem::path objects_folder)
      : executions_(executions), objects_folder_(std::move(objects_folder)) {}

  // Places (or replaces) an object of any bytes under "bucket/key"; it is served before the
  // result files.
  void PutObject(const std::string& bucket_and_key, const std::string& bytes);

  // `method` is "GET" or "HEAD"; `range` is the Range header's value or empty.
  ServiceResponse Handle(const std::string& method, const std::string& bucket,
                         const std::string& key, const std::string& range,
                         const std::string& request_id) const;

 private:
  std::optional<std::filesystem::path> TestObject(const std::string& bucket_and_key) const;

  QueryExecutions& executions_;
  std::filesystem::path objects_folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> objects_;
  int next_object_ = 1;
};

// "Thu, 01 Jan 1970 00:00:00 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point time);

}  // namespace quarlo_local
