#pragma once
// The result of an operation that reads nothing of its answer: its outcome holds only the
// success flag and, when failed, the error.

namespace Zyl {

class NoResult {
 public:
  NoResult() = default;
  // From whatever the transport answered, which is dropped unread.
  template <typename Answer>
  explicit NoResult(const Answer& /* answer */) {}
};

}  // namespace Zyl
