// Exponential back-off: each token is bound to one loop of the group, where its acquisition and
// its retries are delivered by one task; at most one retry per token is pending.
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/system_environment.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/io/retry_strategy.h>

#include <atomic>
#include <new>
#include <cstring>

namespace {

// These replace zero fields in the caller's options, so a zero there means the default and not "no
// retries" or "no delay".
constexpr size_t kDefaultMaxRetries = 5;
constexpr uint32_t kDefaultScaleMs = 500;
constexpr uint32_t kDefaultMaxBackoffSecs = 20;

// base.impl points back to this structure, so the public strategy and its private data are one
// allocation, freed once in Destroy.
struct exponential_backoff_strategy {
  zyl_retry_strategy base;
  zyl_exponential_backoff_retry_options config;
  zyl_shutdown_callback_options shutdown_options;
};

// The settings are copied from the strategy when the token is made. The mutex guards pending, and
// retry_task is one reusable task, which is why a token can have only one delivery waiting at a
// time.
struct exponential_backoff_retry_token {
  zyl_retry_token base;
  std::atomic<size_t> current_retry_count;
  std::atomic<uint64_t> last_backoff;
  size_t max_retries;
  uint64_t backoff_scale_factor_ns;
  uint64_t maximum_backoff_ns;
  zyl_exponential_backoff_jitter_mode jitter_mode;
  uint64_t (*generate_random)(void);
  uint64_t (*generate_random_impl)(void* user_data);
  void* generate_random_user_data;
  zyl_event_loop* bound_loop;
  zyl_task retry_task;
  zyl_mutex mutex;
  struct {
    bool task_pending;  // the acquisition or a retry waits for the task
    zyl_retry_strategy_on_retry_token_acquired_fn* acquired_fn;
    zyl_retry_strategy_on_retry_ready_fn* retry_ready_fn;
    void* user_data;
  } pending;
};

uint64_t DefaultRandom() {
  uint64_t value = 0;
  zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(&value, sizeof(value));
  zyl_random_fill_buffer(&buffer);
  return value;
}

// Returns UINT64_MAX instead of wrapping, as a wrapped product would turn a very long back-off
// into a short one.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Prefers the generator that takes user data, then the plain one, then the system's random bytes.
// During ScheduleRetry it runs with the token's mutex held.
uint64_t Random(const exponential_backoff_retry_token* token) {
  if (token->generate_random_impl != nullptr) {
    return token->generate_random_impl(token->generate_random_user_data);
  }
  return token->generate_random != nullptr ? token->generate_random() : DefaultRandom();
}

// Doubles the scale for each retry already counted, up to the maximum. With the default settings,
// counts 0 to 4 give 500, 1000, 2000, 4000 and 8000 ms; with more retries allowed, count 6 would
// give 32 s and is cut to 20 s.
uint64_t CappedExponential(const exponential_backoff_retry_token* token, size_t count) {
  // The exponent is limited to 63 because shifting a 64-bit value by 64 or more is undefined.
  const uint64_t power = count >= 63 ? (1ULL << 63) : (1ULL << count);
  const uint64_t backoff = SaturatingMul(token->backoff_scale_factor_ns, power);
  return backoff < token->maximum_backoff_ns ? backoff : token->maximum_backoff_ns;
}

// Draws from zero up to, but not including, the capped back-off. A bound of 0 returns early to
// avoid a modulo by zero.
uint64_t FullJitter(const exponential_backoff_retry_token* token, size_t count) {
  const uint64_t bound = CappedExponential(token, count);
  return bound == 0 ? 0 : Random(token) % bound;
}

uint64_t ComputeBackoff(const exponential_backoff_retry_token* token, size_t count) {
  switch (token->jitter_mode) {
    case ZYL_EXPONENTIAL_BACKOFF_JITTER_NONE:
      return CappedExponential(token, count);
    case ZYL_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED: {
      const uint64_t last = token->last_backoff.load();
      // There is no previous delay to build on before the first counted retry, or after a draw of
      // 0, so full jitter is used.
      if (last == 0) return FullJitter(token, count);
      const uint64_t three_times = SaturatingMul(last, 3);
      const uint64_t ceiling =
          three_times < token->maximum_backoff_ns ? three_times : token->maximum_backoff_ns;
      const uint64_t scale = token->backoff_scale_factor_ns;
      // The two limits are put in order so that high - low cannot wrap. With a 500 ms scale and a
      // 20 s maximum, a last delay of 400 ms draws from 500 up to 1200 ms, and one of 100 ms draws
      // from 300 up to 500 ms. Equal limits return 0, which also avoids a modulo by zero.
      const uint64_t low = scale < ceiling ? scale : ceiling;
      const uint64_t high = scale < ceiling ? ceiling : scale;
      return low == high ? 0 : low + Random(token) % (high - low);
    }
    default:
      return FullJitter(token, count);
  }
}

// Delivers both the acquisition and the retries on the token's bound loop; which callback is set
// in pending decides the kind. A cancelled task still calls back, with
// ZYL_ERROR_IO_OPERATION_CANCELLED, so the waiting caller always hears the outcome and can drop
// its reference.
void RetryTask(zyl_task*, void* arg, zyl_task_status status) {
  auto* token = static_cast<exponential_backoff_retry_token*>(arg);
  zyl_retry_strategy_on_retry_token_acquired_fn* acquired_fn = nullptr;
  zyl_retry_strategy_on_retry_ready_fn* retry_ready_fn = nullptr;
  void* user_data = nullptr;
  zyl_mutex_lock(&token->mutex);
  acquired_fn = token->pending.acquired_fn;
  retry_ready_fn = token->pending.retry_ready_fn;
  user_data = token->pending.user_data;
  // Cleared before the callback runs, so the callback can schedule the next retry on this token
  // without being refused. The callback is also made outside the mutex, which ScheduleRetry takes.
  token->pending = {};
  zyl_mutex_unlock(&token->mutex);

  // Keeps the token alive through the callback, which may release the caller's last reference; the
  // matching release is the final line.
  zyl_retry_token_acquire(&token->base);
  const int error = status == ZYL_TASK_STATUS_CANCELED ? ZYL_ERROR_IO_OPERATION_CANCELLED : 0;
  if (acquired_fn != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY, "id=%p: Vending retry_token %p",
                   static_cast<void*>(token->base.retry_strategy), static_cast<void*>(token));
    acquired_fn(token->base.retry_strategy, error, &token->base, user_data);
  } else if (retry_ready_fn != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                   "id=%p: Invoking retry_ready for token %p",
                   static_cast<void*>(token->base.retry_strategy), static_cast<void*>(token));
    retry_ready_fn(&token->base, error, user_data);
    zyl_retry_token_release(&token->base);  // the reference the scheduled retry held
  }
  zyl_retry_token_release(&token->base);
}

// Returns 0 before the token has been delivered: the caller receives it later through on_acquired
// on the bound loop. The partition and the timeout have no effect on this strategy.
int AcquireToken(zyl_retry_strategy* strategy, const zyl_byte_cursor* partition_id,
                 zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired, void* user_data,
                 uint64_t timeout_ms) {
  (void)partition_id;
  (void)timeout_ms;
  auto* impl = static_cast<exponential_backoff_strategy*>(strategy->impl);
  auto* token = static_cast<exponential_backoff_retry_token*>(
      zyl_mem_calloc(strategy->allocator, 1, sizeof(exponential_backoff_retry_token)));
  // The atomics are constructed in place because the calloc'd memory holds no C++ objects yet.
  new (&token->current_retry_count) std::atomic<size_t>(0);
  new (&token->last_backoff) std::atomic<uint64_t>(0);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY, "id=%p: Initializing retry token %p",
                 static_cast<void*>(strategy), static_cast<void*>(token));
  token->base.allocator = strategy->allocator;
  token->base.retry_strategy = strategy;
  // This single reference passes to the caller with on_acquired.
  token->base.ref_count = 1;
  token->base.impl = token;
  // Each token keeps its strategy alive, and through it the loop group that owns bound_loop, until
  // ReleaseToken gives the reference back.
  zyl_retry_strategy_acquire(strategy);
  token->bound_loop = zyl_event_loop_group_get_next_loop(impl->config.el_group);
  token->max_retries = impl->config.max_retries;
  token->backoff_scale_factor_ns = zyl_timestamp_convert(
      impl->config.backoff_scale_factor_ms, ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS, nullptr);
  token->maximum_backoff_ns = zyl_timestamp_convert(impl->config.max_backoff_secs,
                                                    ZYL_TIMESTAMP_SECS, ZYL_TIMESTAMP_NANOS, nullptr);
  token->jitter_mode = impl->config.jitter_mode;
  token->generate_random = impl->config.generate_random;
  token->generate_random_impl = impl->config.generate_random_impl;
  token->generate_random_user_data = impl->config.generate_random_user_data;
  ZYL_FATAL_ASSERT(zyl_mutex_init(&token->mutex) == 0);
  // Set before the task is scheduled, so a retry requested before the acquisition is delivered is
  // refused.
  token->pending.task_pending = true;
  token->pending.acquired_fn = on_acquired;
  token->pending.user_data = user_data;
  zyl_task_init(&token->retry_task, RetryTask, token, "zyl_exponential_backoff_retry_task");
  zyl_event_loop_schedule_task_now(token->bound_loop, &token->retry_task);
  return 0;
}

// Books one retry and returns at once; retry_ready runs later on the bound loop. It fails with
// ZYL_ERROR_INVALID_STATE while a delivery is pending, and with ZYL_IO_MAX_RETRIES_EXCEEDED once
// the count reaches the limit. In both cases the token is unchanged and retry_ready is not called.
int ScheduleRetry(zyl_retry_token* base, zyl_retry_error_type error_type,
                  zyl_retry_strategy_on_retry_ready_fn* retry_ready, void* user_data) {
  auto* token = static_cast<exponential_backoff_retry_token*>(base->impl);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                 "id=%p: Attempting retry on token %p with error type %d",
                 static_cast<void*>(base->retry_strategy), static_cast<void*>(token),
                 static_cast<int>(error_type));
  zyl_mutex_lock(&token->mutex);
  // Checked before anything is counted, so a refused second call costs no retry.
  if (token->pending.task_pending) {
    zyl_mutex_unlock(&token->mutex);
    ZYL_LOGF_ERROR(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                   "id=%p: retry token %p is already scheduled.",
                   static_cast<void*>(base->retry_strategy), static_cast<void*>(token));
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  // Client errors keep this 0, a time already past, so their retry is due at once. They neither
  // use up a retry nor change last_backoff.
  uint64_t schedule_at = 0;
  if (error_type != ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR) {
    const size_t count = token->current_retry_count.load();
    if (count >= token->max_retries) {
      zyl_mutex_unlock(&token->mutex);
      ZYL_LOGF_WARN(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                    "id=%p: token %p has exhausted allowed retries. Retry count %zu max retries %zu",
                    static_cast<void*>(base->retry_strategy), static_cast<void*>(token), count,
                    token->max_retries);
      return zyl_raise_error(ZYL_IO_MAX_RETRIES_EXCEEDED);
    }
    // The count is passed before it is incremented, so the first retry uses the exponent 0.
    const uint64_t backoff = ComputeBackoff(token, count);
    uint64_t now = 0;
    // The delay is added to the bound loop's own clock, the one its scheduled times refer to.
    zyl_event_loop_current_clock_time(token->bound_loop, &now);
    token->last_backoff.store(backoff);
    token->current_retry_count.fetch_add(1);
    ZYL_LOGF_DEBUG(ZYL_LS_IO_EXPONENTIAL_BACKOFF_RETRY_STRATEGY,
                   "id=%p: Computed backoff value of %lluns on token %p",
                   static_cast<void*>(base->retry_strategy), static_cast<unsigned long long>(backoff),
                   static_cast<void*>(token));
    // A sum that wraps becomes the latest possible time instead of one in the past.
    schedule_at = now + backoff < now ? UINT64_MAX : now + backoff;
  }
  token->pending.task_pending = true;
  token->pending.retry_ready_fn = retry_ready;
  token->pending.user_data = user_data;
  // Held by the scheduled task so that the token survives if the caller releases it in the
  // meantime; RetryTask drops it after retry_ready.
  zyl_retry_token_acquire(base);
  zyl_task_init(&token->retry_task, RetryTask, token, "zyl_exponential_backoff_retry_task");
  zyl_mutex_unlock(&token->mutex);
  // Scheduled after unlocking; task_pending already keeps other callers from touching retry_task.
  zyl_event_loop_schedule_task_future(token->bound_loop, &token->retry_task, schedule_at);
  return 0;
}

// A success needs no bookkeeping here, because back-off state belongs to a single token and is not
// shared between them.
int RecordSuccess(zyl_retry_token*) { return 0; }

void ReleaseToken(zyl_retry_token* base) {
  auto* token = static_cast<exponential_backoff_retry_token*>(base->impl);
  // This may destroy the strategy, so the allocator used below is read from the token's own copy
  // and not through the strategy.
  zyl_retry_strategy_release(base->retry_strategy);
  zyl_mutex_clean_up(&token->mutex);
  zyl_mem_release(base->allocator, token);
}

void Destroy(zyl_retry_strategy* strategy) {
  auto* impl = static_cast<exponential_backoff_strategy*>(strategy->impl);
  // The group and the shutdown options are copied out because impl, which also contains the
  // strategy passed in, is freed before either is used.
  zyl_event_loop_group* group = impl->config.el_group;
  const zyl_shutdown_callback_options shutdown = impl->shutdown_options;
  zyl_mem_release(strategy->allocator, impl);
  if (shutdown.shutdown_callback_fn != nullptr) {
    shutdown.shutdown_callback_fn(shutdown.shutdown_callback_user_data);
  }
  zyl_event_loop_group_release(group);
}

const zyl_retry_strategy_vtable kExponentialBackoffVtable = {Destroy, AcquireToken, ScheduleRetry,
                                                             RecordSuccess, ReleaseToken};

}  // namespace

// Returns a strategy with one reference owned by the caller, or null with
// ZYL_ERROR_INVALID_ARGUMENT if the group is missing or the jitter mode is out of range. A null
// config aborts.
extern "C" zyl_retry_strategy* zyl_retry_strategy_new_exponential_backoff(
    zyl_allocator* allocator, const zyl_exponential_backoff_retry_options* config) {
  ZYL_FATAL_ASSERT_NOT_NULL(config);
  if (config->el_group == nullptr ||
      config->jitter_mode > ZYL_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* impl = static_cast<exponential_backoff_strategy*>(
      zyl_mem_calloc(allocator, 1, sizeof(exponential_backoff_strategy)));
  impl->base.allocator = allocator;
  impl->base.vtable = &kExponentialBackoffVtable;
  impl->base.ref_count = 1;
  impl->base.impl = impl;
  impl->config = *config;
  if (impl->config.max_retries == 0) impl->config.max_retries = kDefaultMaxRetries;
  if (impl->config.backoff_scale_factor_ms == 0) impl->config.backoff_scale_factor_ms = kDefaultScaleMs;
  if (impl->config.max_backoff_secs == 0) impl->config.max_backoff_secs = kDefaultMaxBackoffSecs;
  if (config->shutdown_options != nullptr) impl->shutdown_options = *config->shutdown_options;
  // The options were copied by value on the line above, so the caller's pointer is dropped and its
  // storage need not outlive this call.
  impl->config.shutdown_options = nullptr;
  // Held for the strategy's lifetime and released at the end of Destroy, since tokens draw their
  // loops from this group.
  zyl_event_loop_group_acquire(config->el_group);
  return &impl->base;
}
