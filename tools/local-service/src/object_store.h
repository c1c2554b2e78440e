#pragma once
// Object storage as far as the result download needs it: HeadObject and (ranged) GetObject of the
// result files that finished queries left, with the storage's XML errors.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "held_folder.h"
#include "query_executions.h"
#include "service_response.h"

namespace quarlo_local {

class ObjectStore {
 public:
  // Test objects are kept as owner-only files in `objects_folder`, removed with the store.
  ObjectStore(QueryExecutions& executions, std::shared_ptr<const HeldFolder> objects_folder)
      : executions_(executions), objects_folder_(std::move(objects_folder)) {}
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Places (or replaces) an object of any bytes under "bucket/key"; it is served before the
  // result files.
  void PutObject(const std::string& bucket_and_key, const std::string& bytes);

  // `method` is "GET" or "HEAD"; `range` is the Range header's value or empty.
  ServiceResponse Handle(const std::string& method, const std::string& bucket,
                         const std::string& key, const std::string& range,
                         const std::string& request_id) const;

 private:
  // The object's file opened for reading; invalid when there is none.
  FileDescriptor TestObject(const std::string& bucket_and_key) const;

  QueryExecutions& executions_;
  std::shared_ptr<const HeldFolder> objects_folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;  // "bucket/key" -> its file
};

// "Thu, 01 Jan 1970 00:00:00 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point time);

}  // namespace quarlo_local
