// The standard strategy: a capacity bucket per partition in front of exponential back-off. A
// retry spends capacity (10 units after a transient error, 5 after others); a success pays back
// what the last retry cost, or 1 unit when there was none.
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/string.h>
#include <zyl/io/retry_strategy.h>

namespace {

constexpr size_t kDefaultBucketCapacity = 500;
constexpr size_t kTransientCost = 10;
constexpr size_t kOtherCost = 5;

// A caller's request passes through two layers: the bucket decides whether a retry is allowed, and
// the backing strategy decides when it runs. Each standard token therefore wraps a token of the
// backing strategy.
struct standard_strategy {
  zyl_retry_strategy base;
  zyl_retry_strategy* exponential_backoff_retry_strategy;
  // The starting level of each new bucket and also the ceiling that refills are capped to.
  size_t max_capacity;
  struct {
    // Guards the table only. The capacity inside a bucket has its own lock, so retries in
    // different partitions do not wait for each other.
    zyl_mutex lock;
    zyl_hash_table token_buckets;  // zyl_byte_cursor* partition -> retry_bucket*, owned
  } synced_data;
};

struct retry_bucket {
  zyl_allocator* allocator;
  // A plain pointer without a reference. The strategy owns its buckets, so a counted reference
  // back would keep its count from ever reaching zero.
  zyl_retry_strategy* owner;
  zyl_string* partition_id;
  // The table's key is the address of this cursor, which points into partition_id. Both must stay
  // in place for as long as the bucket is in the table.
  zyl_byte_cursor partition_id_cur;
  struct {
    zyl_mutex partition_lock;
    size_t current_capacity;
  } synced_data;
};

// Created with one reference, which passes to the caller when the acquired callback reports
// success. Each scheduled retry holds one more until its ready callback has returned.
struct retry_bucket_token {
  zyl_retry_token retry_token;
  zyl_retry_token* exp_backoff_token;
  // Not counted: the token's reference on the strategy keeps the table that owns the bucket alive.
  retry_bucket* strategy_bucket;
  zyl_retry_strategy_on_retry_token_acquired_fn* original_on_acquired;
  zyl_retry_strategy_on_retry_ready_fn* original_on_ready;
  // Serves the acquired callback first and is then overwritten by each scheduled retry, so a token
  // can have only one retry pending at a time.
  void* original_user_data;
  // What the next success pays back. It starts at 1, becomes the cost of each scheduled retry and
  // drops to 0 once it has been paid.
  size_t last_retry_cost;
};

standard_strategy* ImplOf(zyl_retry_strategy* strategy) {
  return static_cast<standard_strategy*>(strategy->impl);
}

// Compares the bytes behind the two cursors, not their addresses, so a temporary cursor on the
// stack can find the key stored in a bucket.
bool CursorPtrEq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(static_cast<const zyl_byte_cursor*>(a),
                            static_cast<const zyl_byte_cursor*>(b));
}

// Serves as the table's value destructor and is also called directly for a bucket that could not
// be put in the table. The log line comes first because the cursor it prints points into the
// string freed next.
void DestroyBucket(void* value) {
  auto* bucket = static_cast<retry_bucket*>(value);
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: destroying bucket partition %.*s",
                 static_cast<void*>(bucket), static_cast<int>(bucket->partition_id_cur.len),
                 reinterpret_cast<const char*>(bucket->partition_id_cur.ptr));
  zyl_string_destroy(bucket->partition_id);
  zyl_mutex_clean_up(&bucket->synced_data.partition_lock);
  zyl_mem_release(bucket->allocator, bucket);
}

// A mutex that fails leaves the table or the capacity unguarded, so the process is stopped instead
// of carrying on.
void Lock(zyl_mutex* mutex, const char* text) {
  ZYL_FATAL_ASSERT_TEXT(zyl_mutex_lock(mutex) == 0, text);
}
void Unlock(zyl_mutex* mutex, const char* text) {
  ZYL_FATAL_ASSERT_TEXT(zyl_mutex_unlock(mutex) == 0, text);
}

void OnBackingTokenAcquired(zyl_retry_strategy*, int error_code, zyl_retry_token* token,
                            void* user_data) {
  auto* standard_token = static_cast<retry_bucket_token*>(user_data);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                 "id=%p: token acquired callback invoked with error %s with token %p and nested "
                 "token %p",
                 static_cast<void*>(standard_token->retry_token.retry_strategy),
                 zyl_error_str(error_code), static_cast<void*>(&standard_token->retry_token),
                 static_cast<void*>(token));
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: invoking on_retry_token_acquired callback",
                 static_cast<void*>(standard_token->retry_token.retry_strategy));
  // This extra reference keeps the token alive through the callback, which may release the token
  // it is given, and through the log line after it.
  zyl_retry_token_acquire(&standard_token->retry_token);
  zyl_retry_strategy* owner = standard_token->strategy_bucket->owner;
  if (error_code == 0) {
    standard_token->exp_backoff_token = token;
    standard_token->original_on_acquired(owner, 0, &standard_token->retry_token,
                                         standard_token->original_user_data);
  } else {
    // The backing token still came: it goes with the standard token.
    standard_token->exp_backoff_token = token;
    standard_token->original_on_acquired(owner, error_code, nullptr,
                                         standard_token->original_user_data);
    // The caller was given a null token and has nothing to release, so the initial reference is
    // dropped here. The release at the end then drops the temporary one and frees the token
    // together with the backing token stored above.
    zyl_retry_token_release(&standard_token->retry_token);
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: on_retry_token_acquired callback completed",
                 static_cast<void*>(owner));
  zyl_retry_token_release(&standard_token->retry_token);
}

// Finds or creates the bucket for the partition, builds a token around it and asks the backing
// strategy for its own token. A return of 0 means only that the request was started; the token
// reaches the caller through on_acquired, by way of OnBackingTokenAcquired.
int StandardAcquireToken(zyl_retry_strategy* strategy, const zyl_byte_cursor* partition_id,
                         zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired,
                         void* user_data, uint64_t timeout_ms) {
  standard_strategy* impl = ImplOf(strategy);
  // A null partition becomes an empty cursor, so callers that name no partition all share one
  // bucket.
  const zyl_byte_cursor partition =
      partition_id != nullptr ? *partition_id : zyl_byte_cursor_from_array(nullptr, 0);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                 "id=%p: attempting to acquire retry token for partition_id %.*s",
                 static_cast<void*>(strategy), static_cast<int>(partition.len),
                 reinterpret_cast<const char*>(partition.ptr));
  auto* token = static_cast<retry_bucket_token*>(
      zyl_mem_calloc(strategy->allocator, 1, sizeof(retry_bucket_token)));
  token->original_on_acquired = on_acquired;
  token->original_user_data = user_data;

  // The lookup and the insertion happen under one hold of the lock. Otherwise two threads asking
  // for the same new partition could each create a bucket for it.
  Lock(&impl->synced_data.lock, "Lock acquisition failed.");
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->synced_data.token_buckets, &partition, &element);
  retry_bucket* bucket = nullptr;
  bool bucket_created = false;
  if (element != nullptr) {
    bucket = static_cast<retry_bucket*>(element->value);
    ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: bucket %p for partition_id %.*s found",
                   static_cast<void*>(strategy), static_cast<void*>(bucket),
                   static_cast<int>(partition.len), reinterpret_cast<const char*>(partition.ptr));
  } else {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                   "id=%p: bucket for partition_id %.*s does not exist, attempting to create one",
                   static_cast<void*>(strategy), static_cast<int>(partition.len),
                   reinterpret_cast<const char*>(partition.ptr));
    bucket = static_cast<retry_bucket*>(zyl_mem_calloc(strategy->allocator, 1, sizeof(retry_bucket)));
    bucket->allocator = strategy->allocator;
    // The bucket needs its own copy of the name, because the caller's cursor is not promised to
    // last as long as the table entry.
    bucket->partition_id = zyl_string_new_from_cursor(strategy->allocator, &partition);
    if (bucket->partition_id == nullptr) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: error when allocating partition_id %s",
                     static_cast<void*>(strategy), zyl_error_debug_str(zyl_last_error()));
      zyl_mem_release(strategy->allocator, bucket);
      Unlock(&impl->synced_data.lock, "Lock release failed.");
      // The token has no reference on the strategy yet, so its memory is freed directly and not
      // through zyl_retry_token_release.
      zyl_mem_release(strategy->allocator, token);
      return -1;
    }
    bucket->partition_id_cur = zyl_byte_cursor_from_string(bucket->partition_id);
    ZYL_FATAL_ASSERT_TEXT(zyl_mutex_init(&bucket->synced_data.partition_lock) == 0, "mutex init failed!");
    bucket->owner = strategy;
    // A new partition starts full, so its first retries are not held back by failures in other
    // partitions.
    bucket->synced_data.current_capacity = impl->max_capacity;
    ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: bucket %p for partition_id %.*s created",
                   static_cast<void*>(strategy), static_cast<void*>(bucket),
                   static_cast<int>(partition.len), reinterpret_cast<const char*>(partition.ptr));
    if (zyl_hash_table_put(&impl->synced_data.token_buckets, &bucket->partition_id_cur, bucket,
                           nullptr) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                     "id=%p: error when putting bucket to token_bucket table %s",
                     static_cast<void*>(strategy), zyl_error_debug_str(zyl_last_error()));
      // The table did not take the bucket, so it is destroyed here while the lock is still held.
      DestroyBucket(bucket);
      Unlock(&impl->synced_data.lock, "Lock release failed.");
      zyl_mem_release(strategy->allocator, token);
      return -1;
    }
    bucket_created = true;
  }
  Unlock(&impl->synced_data.lock, "Lock release failed.");

  token->strategy_bucket = bucket;
  token->retry_token.allocator = strategy->allocator;
  token->retry_token.retry_strategy = strategy;
  token->retry_token.ref_count = 1;
  token->retry_token.impl = token;
  // Each token keeps the strategy alive, even if the caller drops its own reference first.
  // StandardReleaseToken gives this reference back.
  zyl_retry_strategy_acquire(strategy);
  token->last_retry_cost = 1;  // a success without a retry pays back one unit
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: allocated token %p for partition_id %.*s",
                 static_cast<void*>(strategy), static_cast<void*>(token),
                 static_cast<int>(partition.len), reinterpret_cast<const char*>(partition.ptr));

  // The token must be complete by now, since the callback may use it before this call returns. The
  // table lock is no longer held, so a callback made during the call can ask for another token
  // without deadlock.
  if (zyl_retry_strategy_acquire_retry_token(impl->exponential_backoff_retry_strategy, &partition,
                                             OnBackingTokenAcquired, token, timeout_ms) != 0) {
    // Saved first, because the clean-up below may overwrite the last error before it is raised
    // again for the caller.
    const int error = zyl_last_error();
    ZYL_LOGF_ERROR(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                   "id=%p: error when acquiring retry token from backing retry strategy %p: %s",
                   static_cast<void*>(strategy),
                   static_cast<void*>(impl->exponential_backoff_retry_strategy),
                   zyl_error_debug_str(error));
    if (bucket_created) {
      Lock(&impl->synced_data.lock, "Lock acquisition failed.");
      zyl_hash_table_remove(&impl->synced_data.token_buckets, &bucket->partition_id_cur, nullptr, nullptr);
      Unlock(&impl->synced_data.lock, "Lock release failed.");
    }
    // Dropping the initial reference runs StandardReleaseToken, which also returns the strategy
    // reference. The backing token is still null from the zeroed allocation, and its release
    // accepts that.
    zyl_retry_token_release(&token->retry_token);
    return zyl_raise_error(error);
  }
  return 0;
}

// Passes the result on with the standard token in place of the backing one, so the caller never
// handles the inner token. The error code goes through unchanged.
void OnBackingRetryReady(zyl_retry_token* token, int error_code, void* user_data) {
  auto* standard_token = static_cast<retry_bucket_token*>(user_data);
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                 "id=%p: invoking on_retry_ready callback with error %s, token %p, and nested "
                 "token %p",
                 static_cast<void*>(standard_token->retry_token.retry_strategy),
                 zyl_error_str(error_code), static_cast<void*>(&standard_token->retry_token),
                 static_cast<void*>(token));
  standard_token->original_on_ready(&standard_token->retry_token, error_code,
                                    standard_token->original_user_data);
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: on_retry_ready callback completed",
                 static_cast<void*>(standard_token->retry_token.retry_strategy));
  // Pairs with the reference taken in StandardScheduleRetry. Until this point it keeps the token
  // alive even if the callback released the caller's own.
  zyl_retry_token_release(&standard_token->retry_token);
}

// Charges the bucket first and schedules afterwards, then undoes the charge if scheduling fails.
// Charging first stops several threads from spending the same units.
int StandardScheduleRetry(zyl_retry_token* base, zyl_retry_error_type error_type,
                          zyl_retry_strategy_on_retry_ready_fn* retry_ready, void* user_data) {
  auto* token = static_cast<retry_bucket_token*>(base->impl);
  // A client error is refused before the bucket is touched, so it costs no capacity and leaves
  // last_retry_cost as it was.
  if (error_type == ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR) {
    return zyl_raise_error(ZYL_IO_RETRY_PERMISSION_DENIED);
  }
  retry_bucket* bucket = token->strategy_bucket;
  Lock(&bucket->synced_data.partition_lock, "mutex lock failed");
  const size_t capacity = bucket->synced_data.current_capacity;
  if (capacity == 0) {
    Unlock(&bucket->synced_data.partition_lock, "mutex unlock failed");
    ZYL_LOGF_INFO(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                  "token_id=%p: requested to schedule retry but the bucket capacity is empty. "
                  "Rejecting retry request.",
                  static_cast<void*>(token));
    return zyl_raise_error(ZYL_IO_RETRY_PERMISSION_DENIED);
  }
  const size_t wanted = error_type == ZYL_RETRY_ERROR_TYPE_TRANSIENT ? kTransientCost : kOtherCost;
  // A retry may take less than its full price: with 7 units left, a transient error that wants 10
  // takes 7 and is still scheduled. The bucket is then at 0, and the next request is refused until
  // a success refills it. Taking the smaller value also keeps the unsigned subtraction below from
  // wrapping.
  const size_t cost = capacity < wanted ? capacity : wanted;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                 "token_id=%p: reducing retry capacity by %zu from %zu and scheduling retry.",
                 static_cast<void*>(token), cost, capacity);
  // Stored before the backing strategy is called, because OnBackingRetryReady reads both fields
  // and may run before that call returns.
  token->original_on_ready = retry_ready;
  token->original_user_data = user_data;
  // Kept so that a failed attempt can put the token back as it was, for example to 1 if this was
  // its first retry.
  const size_t previous_cost = token->last_retry_cost;
  token->last_retry_cost = cost;
  bucket->synced_data.current_capacity -= cost;
  Unlock(&bucket->synced_data.partition_lock, "mutex unlock failed");

  // This reference belongs to the pending retry. The partition lock has been released by now, so a
  // ready callback can record a success, which takes the same lock.
  zyl_retry_token_acquire(base);
  if (zyl_retry_strategy_schedule_retry(token->exp_backoff_token, error_type, OnBackingRetryReady,
                                        token) != 0) {
    const int error = zyl_last_error();
    // No ready callback is expected after a failed call, so the reference it would have dropped is
    // dropped here.
    zyl_retry_token_release(base);
    ZYL_LOGF_ERROR(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                   "token_id=%p: error occurred while scheduling retry: %s.",
                   static_cast<void*>(token), zyl_error_debug_str(error));
    const size_t max_capacity = ImplOf(bucket->owner)->max_capacity;
    Lock(&bucket->synced_data.partition_lock, "mutex lock failed");
    token->last_retry_cost = previous_cost;
    // The cost is added to the present level, as other tokens may have changed it meanwhile. With
    // a maximum of 500, a charge of 10 leaves 490; if another token pays back 5 before the undo,
    // 495 + 10 gives 505, which is capped to 500.
    const size_t restored = bucket->synced_data.current_capacity + cost;
    bucket->synced_data.current_capacity = restored > max_capacity ? max_capacity : restored;
    Unlock(&bucket->synced_data.partition_lock, "mutex unlock failed");
    return zyl_raise_error(error);
  }
  return 0;
}

// Pays back the cost of the latest retry only. After two transient retries a bucket goes from 500
// to 490 to 480, and the success brings it to 490, so a partition that needs many retries still
// loses capacity.
int StandardRecordSuccess(zyl_retry_token* base) {
  auto* token = static_cast<retry_bucket_token*>(base->impl);
  retry_bucket* bucket = token->strategy_bucket;
  const size_t max_capacity = ImplOf(bucket->owner)->max_capacity;
  Lock(&bucket->synced_data.partition_lock, "mutex lock failed");
  ZYL_LOGF_DEBUG(ZYL_LS_IO_STANDARD_RETRY_STRATEGY,
                 "token_id=%p: partition=%.*s: recording successful operation and adding %zu units "
                 "of capacity back to the bucket.",
                 static_cast<void*>(token), static_cast<int>(bucket->partition_id_cur.len),
                 reinterpret_cast<const char*>(bucket->partition_id_cur.ptr), token->last_retry_cost);
  const size_t refilled = bucket->synced_data.current_capacity + token->last_retry_cost;
  // The cap matters most for a token without a retry: on a full bucket 500 + 1 gives 501 and is
  // stored as 500.
  bucket->synced_data.current_capacity = refilled > max_capacity ? max_capacity : refilled;
  // A second success reported on the same token adds nothing until another retry has been charged.
  token->last_retry_cost = 0;
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "bucket_id=%p: partition=%.*s : new capacity is %zu.",
                 static_cast<void*>(bucket), static_cast<int>(bucket->partition_id_cur.len),
                 reinterpret_cast<const char*>(bucket->partition_id_cur.ptr),
                 bucket->synced_data.current_capacity);
  Unlock(&bucket->synced_data.partition_lock, "mutex unlock failed");
  return 0;
}

// Runs when the last token reference is gone. The strategy reference is dropped after the backing
// token and may be the last one, in which case StandardDestroy runs inside this call; the token's
// memory is separate and is freed afterwards.
void StandardReleaseToken(zyl_retry_token* base) {
  auto* token = static_cast<retry_bucket_token*>(base->impl);
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: releasing token", static_cast<void*>(token));
  zyl_retry_token_release(token->exp_backoff_token);
  zyl_retry_strategy_release(base->retry_strategy);
  zyl_mem_release(base->allocator, token);
}

// Each live token holds a reference on the strategy, so none is left when this runs and the table
// can be taken down without the lock.
void StandardDestroy(zyl_retry_strategy* strategy) {
  standard_strategy* impl = ImplOf(strategy);
  ZYL_LOGF_TRACE(ZYL_LS_IO_STANDARD_RETRY_STRATEGY, "id=%p: destroying self", static_cast<void*>(strategy));
  zyl_retry_strategy_release(impl->exponential_backoff_retry_strategy);
  // Runs DestroyBucket on each bucket still in the table, and with it frees the keys, which lie
  // inside the buckets.
  zyl_hash_table_clean_up(&impl->synced_data.token_buckets);
  zyl_mutex_clean_up(&impl->synced_data.lock);
  zyl_mem_release(strategy->allocator, impl);
}

const zyl_retry_strategy_vtable kStandardVtable = {StandardDestroy, StandardAcquireToken,
                                                   StandardScheduleRetry, StandardRecordSuccess,
                                                   StandardReleaseToken};

}  // namespace

// Returns a strategy with one reference, owned by the caller, or null on failure. A null config
// stops the process.
extern "C" zyl_retry_strategy* zyl_retry_strategy_new_standard(zyl_allocator* allocator,
                                                              const zyl_standard_retry_options* config) {
  ZYL_FATAL_ASSERT_NOT_NULL(config);
  zyl_retry_strategy* backing =
      zyl_retry_strategy_new_exponential_backoff(allocator, &config->backoff_retry_options);
  if (backing == nullptr) return nullptr;
  auto* impl = static_cast<standard_strategy*>(zyl_mem_calloc(allocator, 1, sizeof(standard_strategy)));
  impl->base.allocator = allocator;
  impl->base.vtable = &kStandardVtable;
  impl->base.ref_count = 1;
  impl->base.impl = impl;
  // Takes over the reference that creating the backing strategy returned. StandardDestroy releases
  // it.
  impl->exponential_backoff_retry_strategy = backing;
  // Zero selects the default of 500, so a strategy whose buckets start empty cannot be configured.
  impl->max_capacity = config->initial_bucket_capacity != 0 ? config->initial_bucket_capacity
                                                            : kDefaultBucketCapacity;
  if (zyl_mutex_init(&impl->synced_data.lock) != 0 ||
      zyl_hash_table_init(&impl->synced_data.token_buckets, allocator, 16, zyl_hash_byte_cursor_ptr,
                          CursorPtrEq, nullptr, DestroyBucket) != 0) {
    zyl_retry_strategy_release(backing);
    zyl_mem_release(allocator, impl);
    return nullptr;
  }
  return &impl->base;
}
