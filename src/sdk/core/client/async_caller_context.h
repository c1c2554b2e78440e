#pragma once
// What a caller hands to an asynchronous call and gets back in its handler; the client never
// looks into it.

#include <string>

namespace Zyl::Client {

class AsyncCallerContext {
 public:
  AsyncCallerContext() = default;
  explicit AsyncCallerContext(std::string uuid) : uuid_(std::move(uuid)) {}
  virtual ~AsyncCallerContext() = default;

  const std::string& GetUUID() const { return uuid_; }
  void SetUUID(const std::string& uuid) { uuid_ = uuid; }

 private:
  std::string uuid_;
};

}  // namespace Zyl::Client
