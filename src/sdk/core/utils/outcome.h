#pragma once
// The result of an SDK operation: a result or an error, with the success flag set when the outcome
// was made from a result. The SDK never throws; callers test IsSuccess before they read either.
#include <utility>

namespace Zyl::Utils {

template <typename R, typename E>
class Outcome {
 public:
  Outcome() = default;
  Outcome(const R& result) : m_result(result), m_success(true) {}        // NOLINT
  Outcome(R&& result) : m_result(std::move(result)), m_success(true) {}  // NOLINT
  Outcome(const E& error) : m_error(error) {}                            // NOLINT
  Outcome(E&& error) : m_error(std::move(error)) {}                      // NOLINT

  bool IsSuccess() const { return m_success; }
  const R& GetResult() const { return m_result; }
  R& GetResult() { return m_result; }
  R&& GetResultWithOwnership() { return std::move(m_result); }
  const E& GetError() const { return m_error; }
  E&& GetErrorWithOwnership() { return std::move(m_error); }
  int GetRetryCount() const { return m_retryCount; }
  void SetRetryCount(int count) { m_retryCount = count; }

 private:
  R m_result{};
  E m_error{};
  bool m_success = false;
  int m_retryCount = 0;
};

}  // namespace Zyl::Utils
