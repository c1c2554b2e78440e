// A provider that answers from the credentials its source last gave until their refresh time.
// One source query runs at a time; callers that miss meanwhile are queued and answered by it, in
// arrival order. No callback runs under the lock.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>

#include "credentials_provider_base.h"

namespace {

// Margin before expiry: credentials that expire at second 1000 count as due once the system clock
// is past 990.
constexpr uint64_t kEarlyRefreshSeconds = 10;
// Both the ceiling for saturating sums and the mark for a time that does not come.
constexpr uint64_t kNever = UINT64_MAX;

// `lock` guards the cached credentials, the next refresh time and the pending list. The source,
// the interval and the clocks are set by the constructor and read without it.
struct CachedProvider {
  zyl_credentials_provider base;
  zyl_credentials_provider* source;
  const zyl_credentials* cached_credentials;
  zyl_mutex lock;
  uint64_t refresh_interval_ns;
  // A reading of the high-resolution clock, not a wall-clock time.
  uint64_t next_refresh_time;
  zyl_credentials_clock_fn* high_res_clock_fn;
  zyl_credentials_clock_fn* system_clock_fn;
  // Not empty means a source query is under way or about to be sent.
  zyl_list pending_queries;
};

// Compares against `kNever - b`, which cannot wrap, where `a + b` could: kNever - 3 plus 10 gives
// kNever, not 6.
uint64_t AddSaturating(uint64_t a, uint64_t b) { return a > kNever - b ? kNever : a + b; }

// 18446744073 seconds still fit in 64 bits as nanoseconds; 18446744074 do not and give kNever.
uint64_t SecondsToNanosSaturating(uint64_t seconds) {
  return seconds > kNever / 1000000000ULL ? kNever : seconds * 1000000000ULL;
}

// When the next query must ask the source again. Credentials that have expired, or expire within
// the margin, are handed to the waiting callers and refreshed on the next query; so is anything
// when a clock cannot be read.
uint64_t NextRefreshTime(const CachedProvider* self, const zyl_credentials* credentials) {
  uint64_t now = 0;
  // No clock reading is below 0, so the next query misses the cache.
  if (self->high_res_clock_fn(&now) != 0) return 0;
  uint64_t next = self->refresh_interval_ns > 0 ? AddSaturating(now, self->refresh_interval_ns)
                                                : kNever;
  if (credentials == nullptr) return next;
  const uint64_t expiration = zyl_credentials_get_expiration_timepoint_seconds(credentials);
  if (expiration == kNever) return next;
  // Expiry is wall-clock time but the refresh time belongs to the high-resolution clock, so only
  // the remaining duration is carried from one to the other.
  uint64_t system_now = 0;
  if (self->system_clock_fn(&system_now) != 0) return now;
  const uint64_t system_seconds =
      zyl_timestamp_convert(system_now, ZYL_TIMESTAMP_NANOS, ZYL_TIMESTAMP_SECS, nullptr);
  // Also keeps the subtraction below from wrapping. At system second 1000, an expiry of 1009 is
  // due at once, while 1010 leaves 0 seconds and 1100 leaves 90.
  if (expiration < AddSaturating(system_seconds, kEarlyRefreshSeconds)) return now;
  return AddSaturating(
      now, SecondsToNanosSaturating(expiration - system_seconds - kEarlyRefreshSeconds));
}

// Ends a source query, whether the source calls it or CachedGetCredentials does after a refusal.
// The list, the refresh time and the credentials change under one lock, so other threads never see
// a mix of old and new.
void OnSourceAnswered(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* self = static_cast<CachedProvider*>(user_data);
  void* id = &self->base;
  zyl_list answered;
  zyl_list_init(&answered);
  zyl_mutex_lock(&self->lock);
  // Emptying the shared list marks the source query as finished. A later miss finds it empty and
  // may start another query while the answers below are still going out.
  zyl_list_move_all_back(&answered, &self->pending_queries);
  self->next_refresh_time = NextRefreshTime(self, credentials);
  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) Cached credentials provider next refresh time set to %llu", id,
                 static_cast<unsigned long long>(self->next_refresh_time));
  // After a failed refresh null is stored, so the old credentials are not served any longer and
  // the next query asks the source again.
  zyl_credentials_release(self->cached_credentials);
  zyl_credentials_acquire(credentials);
  self->cached_credentials = credentials;
  if (credentials != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Cached credentials provider succesfully sourced credentials on refresh",
                   id);
  } else {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Cached credentials provider was unable to source credentials on "
                   "refresh",
                   id);
  }
  // Released before the callbacks because one of them may query this provider again and would need
  // the same lock.
  zyl_mutex_unlock(&self->lock);

  ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) Cached credentials provider notifying pending queries of new credentials",
                 id);
  // Copied out because `self` may be gone when the last query's memory is freed.
  zyl_allocator* allocator = self->base.allocator;
  while (!zyl_list_empty(&answered)) {
    zyl_list_node* node = zyl_list_front(&answered);
    // The node lives inside the query, so it must be unlinked before the query is freed.
    zyl_list_remove(node);
    auto* query = ZYL_CONTAINER_OF(node, zyl_credentials_query, node);
    query->callback(credentials, error_code, query->user_data);
    // The last query may hold the last reference: nothing of `self` is read after this.
    zyl_credentials_query_clean_up(query);
    zyl_mem_release(allocator, query);
  }
}

// Returns 0 on every path: a failure reaches the caller through the callback. On a cache hit the
// callback runs before this returns.
int CachedGetCredentials(zyl_credentials_provider* provider,
                         zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<CachedProvider*>(provider->impl);
  uint64_t now = 0;
  self->high_res_clock_fn(&now);  // a clock that fails compares as 0
  zyl_mutex_lock(&self->lock);
  if (self->cached_credentials != nullptr && now < self->next_refresh_time) {
    const zyl_credentials* credentials = self->cached_credentials;
    // Taken under the lock, so a refresh on another thread cannot free these credentials before
    // the callback has used them.
    zyl_credentials_acquire(credentials);
    zyl_mutex_unlock(&self->lock);
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Cached credentials provider successfully sourced from cache",
                   static_cast<void*>(provider));
    callback(const_cast<zyl_credentials*>(credentials), 0, user_data);
    zyl_credentials_release(credentials);
    return 0;
  }
  auto* query = static_cast<zyl_credentials_query*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(zyl_credentials_query)));
  zyl_credentials_query_init(query, provider, callback, user_data);
  // Read before the push: of three misses in a row, the first sees an empty list and asks the
  // source, and the other two only wait.
  const bool first = zyl_list_empty(&self->pending_queries);
  zyl_list_push_back(&self->pending_queries, &query->node);
  zyl_mutex_unlock(&self->lock);

  if (!first) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) Cached credentials provider has expired credentials.  Waiting on "
                   "existing query.",
                   static_cast<void*>(provider));
    return 0;
  }
  ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                "(id=%p) Cached credentials provider has expired credentials.  Requerying.",
                static_cast<void*>(provider));
  // Called without the lock, since the source may answer at once on this thread and
  // OnSourceAnswered locks again. A refusal is turned into an answer, so queued callers are not
  // left waiting.
  if (zyl_credentials_provider_get_credentials(self->source, OnSourceAnswered, self) != 0) {
    OnSourceAnswered(nullptr, zyl_last_error(), self);
  }
  return 0;
}

// `provider` is a member of `self`, so the memory goes last, after the shutdown callback and the
// other members are done with.
void CachedDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<CachedProvider*>(provider->impl);
  zyl_credentials_provider_release(self->source);
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_credentials_release(self->cached_credentials);
  zyl_mutex_clean_up(&self->lock);
  zyl_mem_release(provider->allocator, self);
}

const zyl_credentials_provider_vtable kCachedVtable = {CachedGetCredentials, CachedDestroy};

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_cached(
    zyl_allocator* allocator, const zyl_credentials_provider_cached_options* options) {
  if (options == nullptr || options->source == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // Zeroed memory means no cached credentials, so the first query goes to the source.
  auto* self = static_cast<CachedProvider*>(zyl_mem_calloc(allocator, 1, sizeof(CachedProvider)));
  // Done before the source is acquired, so a failure has only the memory to give back.
  if (zyl_mutex_init(&self->lock) != 0) {
    zyl_mem_release(allocator, self);
    return nullptr;
  }
  zyl_credentials_provider_init_base(&self->base, allocator, &kCachedVtable, self,
                                     &options->shutdown_options);
  self->source = zyl_credentials_provider_acquire(options->source);
  // 5000 milliseconds become 5000000000 nanoseconds; 0 stays 0, which NextRefreshTime reads as no
  // interval.
  self->refresh_interval_ns = zyl_timestamp_convert(options->refresh_time_in_milliseconds,
                                                    ZYL_TIMESTAMP_MILLIS, ZYL_TIMESTAMP_NANOS,
                                                    nullptr);
  self->high_res_clock_fn =
      options->high_res_clock_fn != nullptr ? options->high_res_clock_fn : zyl_high_res_clock_get_ticks;
  self->system_clock_fn =
      options->system_clock_fn != nullptr ? options->system_clock_fn : zyl_sys_clock_get_ticks;
  zyl_list_init(&self->pending_queries);
  return &self->base;
}

}  // extern "C"
