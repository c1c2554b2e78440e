/*
 * Puts one embedded strategy and one shared token behind the C vtable, so that a client's calls
 * land in a C++ object which the test scripts and reads back. AcquireToken, ScheduleRetry and
 * RecordSuccess find that object through the impl pointers. The first two answer at once or park
 * the callback, which GrantTokens or ReleaseRetries runs later. No callback runs while the mutex
 * is held, so a callback may call straight back into the strategy.
 */
#pragma once
// A retry strategy whose every decision the test makes: tokens handed out at once, later, refused
// or failed later; retries granted at once up to a budget (then refused with
// ZYL_IO_MAX_RETRIES_EXCEEDED) or held until the test ends them, ready or with an error; every
// scheduled error type and recorded success is kept.

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/io.h>
#include <zyl/io/retry_strategy.h>

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace crt_test {

// The strategy and the token are members, so the object must outlive every client that still holds
// a pointer to either.
class ScriptedRetryStrategy {
 public:
  enum class Tokens { kAtOnce, kLater, kRefuse, kFailLater };

  // With the default of 2, two retries are granted and the third is refused, yet Scheduled() then
  // lists three types.
  explicit ScriptedRetryStrategy(size_t retries = 2) : retries_left_(retries) {
    strategy_.allocator = zyl_default_allocator();
    strategy_.vtable = &kVtable;
    strategy_.ref_count = 1;
    strategy_.impl = this;
    token_.allocator = zyl_default_allocator();
    token_.retry_strategy = &strategy_;
    // The token starts with no holder, so TokensOut() counts only references handed out, while the
    // strategy starts with one reference of its own.
    token_.ref_count = 0;
    token_.impl = this;
  }
  // The impl and retry_strategy pointers lead into this very object; a copy would carry pointers
  // back to the original.
  ScriptedRetryStrategy(const ScriptedRetryStrategy&) = delete;
  ScriptedRetryStrategy& operator=(const ScriptedRetryStrategy&) = delete;

  zyl_retry_strategy* Get() { return &strategy_; }
  void SetTokens(Tokens mode) { tokens_ = mode; }
  // Retries wait for ReleaseRetries instead of running at once.
  void HoldRetries() { hold_retries_ = true; }

  // Hands out the tokens asked for in kLater or kFailLater mode.
  void GrantTokens() {
    std::vector<std::pair<zyl_retry_strategy_on_retry_token_acquired_fn*, void*>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Emptied under the lock and run outside it: a request parked by one of these callbacks
      // waits for the next GrantTokens.
      waiting.swap(waiting_tokens_);
    }
    for (auto& [callback, user_data] : waiting) {
      // The mode is read now, not when the token was asked for, so a SetTokens in between decides
      // how waiting requests end.
      if (tokens_ == Tokens::kFailLater) {
        callback(&strategy_, ZYL_IO_RETRY_PERMISSION_DENIED, nullptr, user_data);
      } else {
        zyl_retry_token_acquire(&token_);
        callback(&strategy_, 0, &token_, user_data);
      }
    }
  }
  // Runs the held retries with `error` (0: ready).
  void ReleaseRetries(int error = 0) {
    std::vector<std::pair<zyl_retry_strategy_on_retry_ready_fn*, void*>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting.swap(waiting_retries_);
    }
    // Held retries were charged to the budget in ScheduleRetry, so running them takes nothing more
    // from it.
    for (auto& [callback, user_data] : waiting) callback(&token_, error, user_data);
  }

  std::vector<zyl_retry_error_type> Scheduled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scheduled_;
  }
  size_t Successes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return successes_;
  }
  size_t HeldRetries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_retries_.size();
  }
  size_t TokensOut() { return __atomic_load_n(&token_.ref_count, __ATOMIC_ACQUIRE); }
  size_t References() { return __atomic_load_n(&strategy_.ref_count, __ATOMIC_ACQUIRE); }

 private:
  static ScriptedRetryStrategy* Self(zyl_retry_strategy* strategy) {
    return static_cast<ScriptedRetryStrategy*>(strategy->impl);
  }
  // Nothing to free: the strategy is a member and goes with the object.
  static void Destroy(zyl_retry_strategy*) {}
  static int AcquireToken(zyl_retry_strategy* strategy, const zyl_byte_cursor*,
                          zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired,
                          void* user_data, uint64_t) {
    ScriptedRetryStrategy* self = Self(strategy);
    switch (self->tokens_) {
      case Tokens::kRefuse:
        // A refusal is told by the return value alone; the callback is not run.
        return zyl_raise_error(ZYL_IO_RETRY_PERMISSION_DENIED);
      case Tokens::kAtOnce:
        zyl_retry_token_acquire(&self->token_);
        on_acquired(strategy, 0, &self->token_, user_data);
        return 0;
      default: {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->waiting_tokens_.emplace_back(on_acquired, user_data);
        return 0;
      }
    }
  }
  static int ScheduleRetry(zyl_retry_token* token, zyl_retry_error_type type,
                           zyl_retry_strategy_on_retry_ready_fn* retry_ready, void* user_data) {
    auto* self = static_cast<ScriptedRetryStrategy*>(token->impl);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Recorded before the budget is checked, so a refused retry is listed too.
      self->scheduled_.push_back(type);
      if (self->retries_left_ == 0) return zyl_raise_error(ZYL_IO_MAX_RETRIES_EXCEEDED);
      --self->retries_left_;
      if (self->hold_retries_) {
        self->waiting_retries_.emplace_back(retry_ready, user_data);
        return 0;
      }
    }
    // Runs after the lock's scope has ended, because the callback may schedule again and a
    // std::mutex cannot be locked twice by one thread.
    retry_ready(token, 0, user_data);
    return 0;
  }
  static int RecordSuccess(zyl_retry_token* token) {
    auto* self = static_cast<ScriptedRetryStrategy*>(token->impl);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->successes_;
    return 0;
  }
  static void ReleaseToken(zyl_retry_token*) {}
  static constexpr zyl_retry_strategy_vtable kVtable = {Destroy, AcquireToken, ScheduleRetry,
                                                        RecordSuccess, ReleaseToken};

  zyl_retry_strategy strategy_{};
  zyl_retry_token token_{};
  Tokens tokens_ = Tokens::kAtOnce;
  bool hold_retries_ = false;
  size_t retries_left_;
  std::mutex mutex_;
  std::vector<std::pair<zyl_retry_strategy_on_retry_token_acquired_fn*, void*>> waiting_tokens_;
  std::vector<std::pair<zyl_retry_strategy_on_retry_ready_fn*, void*>> waiting_retries_;
  std::vector<zyl_retry_error_type> scheduled_;
  size_t successes_ = 0;
};

}  // namespace crt_test
