#pragma once
// Named points inside a statement's calls where a test holds the call, to land a cancel, a free
// or a disconnect from another thread at a known place instead of after a sleep. The driver sets
// no hook: a point costs one atomic load and a branch not taken.

#include <atomic>

class Statement;

enum class StatementTestPoint {
  // A call that can be cancelled begins, before it takes the cancel's scope.
  kCallStarting,
  // Inside that scope, just before a cancel left from an earlier call is cleared.
  kClearingAtStart,
  // A fetch is before a row of its rowset (every row, the first included) or past its last.
  kFetchRowBoundary,
};

using StatementTestHook = void (*)(Statement& statement, StatementTestPoint point);

inline std::atomic<StatementTestHook> gStatementTestHook{nullptr};

// Null takes the hook away.
inline void SetStatementTestHook(StatementTestHook hook) {
  gStatementTestHook.store(hook, std::memory_order_release);
}

inline void ReachStatementTestPoint(Statement& statement, StatementTestPoint point) {
  const StatementTestHook hook = gStatementTestHook.load(std::memory_order_acquire);
  if (__builtin_expect(hook != nullptr, 0)) hook(statement, point);
}
