#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripting.h"

namespace quarlo_local::testing {
namespace {

LoggedRequest RequestOf(const std::string& operation) {
  LoggedRequest request;
  request.operation = operation;
  return request;
}

TEST(RequestLogWait, AnswersWhenTheCountIsReachedOrAtTheCeiling) {
  RequestLog log;
  log.Add(RequestOf("GetQueryExecution"));
  // Reached already: no wait at all, even with a long ceiling.
  EXPECT_EQ(log.WaitForCount("GetQueryExecution", 1, std::chrono::minutes(10)), 1);
  // Never reached: the ceiling ends the wait with the count so far.
  EXPECT_EQ(log.WaitForCount("StopQueryExecution", 1, std::chrono::milliseconds(0)), 0);

  // Reached later by another thread: the waiter wakes on that request, not on a timer.
  std::thread sender([&] {
    log.Add(RequestOf("StartQueryExecution"));
    log.Add(RequestOf("GetQueryExecution"));
  });
  EXPECT_EQ(log.WaitForCount("GetQueryExecution", 2, std::chrono::minutes(10)), 2);
  sender.join();
}

}  // namespace
}  // namespace quarlo_local::testing
