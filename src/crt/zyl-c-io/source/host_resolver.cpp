// The default host resolver: a table of host entries, each with four least-recently-used address
// caches (good and failed, per family) and a thread that looks the host up again while it is in
// use. Lock order: the resolver lock before an entry's lock; callbacks run with no lock held.
#include <zyl/common/allocator.h>
#include <zyl/common/cache.h>
#include <zyl/common/clock.h>
#include <zyl/common/condition_variable.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/string.h>
#include <zyl/common/task_scheduler.h>
#include <zyl/common/thread.h>
#include <zyl/io/host_resolver.h>

#include <atomic>
#include <initializer_list>
#include <new>
#include <cstring>

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ULL;
constexpr uint64_t kShutdownCheckNs = 100000000ULL;  // 100 ms

// The state moves once, from active to shutting down, under resolver_lock. Destroy makes that
// move, and OnHostThreadExit reads the state to learn whether the last host thread must also free
// the resolver.
enum ResolverState { DRS_ACTIVE = 0, DRS_SHUTTING_DOWN = 1 };
// An entry that has become shutting down is not revived: a later request for the same host builds
// a new entry with its own thread, even while the old thread is still on its way out.
enum EntryState { kEntryActive = 0, kEntryShuttingDown = 1 };

// resolver_lock guards the table, the state and the counter. The other fields are set once while
// the resolver is built and are read without the lock.
struct default_host_resolver {
  zyl_allocator* allocator;
  zyl_mutex resolver_lock;
  // The table is created without destructors, so it owns neither keys nor values. Each key is the
  // entry's own host string, which means an entry has to leave the table before it is freed.
  zyl_hash_table host_entry_table;  // zyl_string* host -> host_entry*
  ResolverState state;
  // Counts host threads that were launched and have not yet finished OnHostThreadExit. Entries
  // already purged from the table are still counted, so the resolver outlives their threads too.
  uint32_t pending_host_entry_shutdown_completion_callbacks;
  zyl_io_clock_fn* system_clock_fn;
  zyl_event_loop_group* event_loop_group;
};

// One caller waiting for a lookup. The node links it into an entry's pending list, and the code
// that takes it off the list calls the callback and then releases the memory.
struct pending_callback {
  zyl_on_host_resolved_result_fn* callback;
  void* user_data;
  zyl_list_node node;
};

// One host with its own thread. entry_lock guards the caches, the pending list, the timestamp, the
// state and the purge callback; allocator, resolver, host and configuration stay fixed after
// creation. Once the thread has been launched, the entry is freed by that thread's exit handler
// and nowhere else.
struct host_entry {
  zyl_allocator* allocator;
  zyl_host_resolver* resolver;
  zyl_string* host;
  uint64_t resolve_frequency_ns;
  // Copied from the request that created the entry. The copy holds the caller's impl_data pointer
  // as it is, so what it points to must stay valid for as long as the host thread can still call
  // impl.
  zyl_host_resolution_config resolution_config;
  zyl_mutex entry_lock;
  // Signalled when a request is queued or the state changes; the host thread sleeps on it between
  // two lookups.
  zyl_condition_variable entry_signal;
  zyl_cache* aaaa_records;
  zyl_cache* a_records;
  zyl_cache* failed_connection_aaaa_records;
  zyl_cache* failed_connection_a_records;
  zyl_list pending_resolution_callbacks;
  // Set by every request for the host, including those answered straight from the cache. The host
  // thread measures from here how long nobody has asked.
  uint64_t last_resolve_request_timestamp_ns;
  EntryState state;
  // Null unless a purge with a callback ended this entry. It is called by the host thread, after
  // the entry has left the table.
  zyl_simple_completion_callback_fn* on_host_purge_complete;
  void* on_host_purge_complete_user_data;
};

// The cache's value type. The cache key is the address string inside this same record, so key and
// value live and die together.
struct cache_entry {
  zyl_host_address address;
  host_entry* entry;
};

// Shared by the entries a purge with a callback ends: the last release calls the callback.
struct purge_record {
  zyl_allocator* allocator;
  // Starts at 1 for the purge call itself and goes up by one for each entry marked. With two hosts
  // in the table it reaches 3: two host threads and one loop task each drop one.
  std::atomic<size_t> ref_count;
  zyl_simple_completion_callback_fn* callback;
  void* user_data;
};

struct async_purge_task {
  zyl_allocator* allocator;
  zyl_task task;
  purge_record* record;
};

default_host_resolver* ImplOf(zyl_host_resolver* resolver) {
  return static_cast<default_host_resolver*>(resolver->impl);
}

// Expiry times, request timestamps and the idle check all take their time from this one clock, so
// they can be compared with each other. The result is 0 if the clock function writes nothing.
uint64_t Now(const default_host_resolver* impl) {
  uint64_t now = 0;
  impl->system_clock_fn(&now);
  return now;
}

// An unsigned sum that wraps comes out smaller than its operand: UINT64_MAX - 1 plus 5 would give
// 3, so UINT64_MAX is returned instead. Without this, a very long lifetime would turn into a
// deadline in the past.
uint64_t ResolverSaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint64_t ResolverSaturatingMul(uint64_t a, uint64_t b) {
  // The division tests for overflow before multiplying, and the zero check keeps it from dividing
  // by zero. With b at one billion, an a above 18446744073 seconds yields UINT64_MAX.
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The value destructor of all four caches, also called directly for an entry that a cache did not
// accept.
void DestroyCacheEntry(void* value) {
  auto* entry = static_cast<cache_entry*>(value);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS,
                 "static: purging address %s for host %s from the cache due to cache eviction or "
                 "shutdown",
                 zyl_string_c_str(entry->address.address), zyl_string_c_str(entry->address.host));
  // Read before the clean-up, which zeroes the whole address including its allocator. The record
  // itself is released through this allocator too, so a lookup function has to fill it with the
  // allocator it was handed.
  zyl_allocator* allocator = entry->address.allocator;
  zyl_host_address_clean_up(&entry->address);
  zyl_mem_release(allocator, entry);
}

zyl_cache* NewAddressCache(zyl_allocator* allocator, size_t max_items) {
  // No key destructor is given, because the key belongs to the value and is freed by
  // DestroyCacheEntry.
  return zyl_cache_new_lru(allocator, zyl_hash_string, zyl_hash_callback_string_eq, nullptr,
                           DestroyCacheEntry, max_items);
}

zyl_cache* GoodCacheFor(host_entry* entry, zyl_address_record_type type) {
  // Any type other than AAAA is treated as an A record, here and in FailedCacheFor, so the two
  // functions pick matching caches for the same address.
  return type == ZYL_ADDRESS_RECORD_TYPE_AAAA ? entry->aaaa_records : entry->a_records;
}

zyl_cache* FailedCacheFor(host_entry* entry, zyl_address_record_type type) {
  return type == ZYL_ADDRESS_RECORD_TYPE_AAAA ? entry->failed_connection_aaaa_records
                                              : entry->failed_connection_a_records;
}

// Returns null when the address is not in the cache. The cache keeps ownership, so the pointer is
// good only while entry_lock is held and the element is not removed.
cache_entry* FindIn(zyl_cache* cache, const zyl_string* address) {
  void* value = nullptr;
  zyl_cache_find(cache, address, &value);
  return static_cast<cache_entry*>(value);
}

// Puts a new entry; a failing put frees it.
bool PutEntry(zyl_cache* cache, cache_entry* entry) {
  if (zyl_cache_put(cache, entry->address.address, entry) != 0) {
    DestroyCacheEntry(entry);
    return false;
  }
  return true;
}

// Makes an independent record so that an address can move between the good and the failed cache:
// removing the original destroys it, strings included. Counters and expiry are carried over.
// Returns null when the strings cannot be copied, with nothing left to free.
cache_entry* CopyEntry(const cache_entry* from) {
  auto* copy = static_cast<cache_entry*>(
      zyl_mem_calloc(from->address.allocator, 1, sizeof(cache_entry)));
  if (zyl_host_address_copy(&from->address, &copy->address) != 0) {
    zyl_mem_release(from->address.allocator, copy);
    return nullptr;
  }
  copy->entry = from->entry;
  return copy;
}

// Merges the result of a lookup into the caches, with entry_lock held. An address that is already
// known only gets a later expiry; an unknown one goes into the good cache. Addresses missing from
// the result are left alone and age out in ProcessRecords.
void UpdateAddressCache(host_entry* entry, zyl_array_list* addresses, uint64_t new_expiry) {
  for (size_t i = 0; i < zyl_array_list_length(addresses); ++i) {
    zyl_host_address* address = nullptr;
    zyl_array_list_get_at_ptr(addresses, reinterpret_cast<void**>(&address), i);
    cache_entry* found = FindIn(GoodCacheFor(entry, address->record_type), address->address);
    // A known address in the failed cache is refreshed there and not moved back, so being returned
    // by DNS again does not by itself clear a connection failure.
    if (found == nullptr) found = FindIn(FailedCacheFor(entry, address->record_type), address->address);
    if (found != nullptr) {
      found->address.expiry = new_expiry;
      ZYL_LOGF_TRACE(ZYL_LS_IO_DNS, "static: updating expiry for %s for host %s to %llu",
                     zyl_string_c_str(found->address.address), zyl_string_c_str(entry->host),
                     static_cast<unsigned long long>(new_expiry));
      continue;
    }
    auto* fresh = static_cast<cache_entry*>(zyl_mem_calloc(entry->allocator, 1, sizeof(cache_entry)));
    fresh->address = *address;  // moved: the lookup's list no longer owns the strings
    // The caller still runs CleanUpAddressList over the same list. Zeroing the element leaves it
    // no strings to free, which would otherwise be freed twice.
    std::memset(static_cast<void*>(address), 0, sizeof(*address));
    fresh->address.expiry = new_expiry;
    fresh->entry = entry;
    const zyl_string* text = fresh->address.address;
    // The text outlives the put only when the cache keeps the entry: log first.
    ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static: new address resolved %s for host %s caching",
                   zyl_string_c_str(text), zyl_string_c_str(entry->host));
    if (!PutEntry(GoodCacheFor(entry, fresh->address.record_type), fresh)) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_DNS,
                     "static: could not add new address to host entry cache for host '%s' in "
                     "s_update_address_cache.",
                     zyl_string_c_str(entry->host));
    }
  }
}

// Drops expired good addresses of one family and, if the good cache is empty, brings back one
// failed address. Called with entry_lock held, after the lookup result has been merged, so
// addresses just confirmed carry their new expiry.
void ProcessRecords(host_entry* entry, zyl_cache* good, zyl_cache* failed, uint64_t now) {
  const size_t count = zyl_cache_get_element_count(good);
  size_t purged = 0;
  // At least one good address always survives: the one visited last.
  for (size_t visits = 0; visits < count && purged + 1 < count; ++visits) {
    auto* visited = static_cast<cache_entry*>(zyl_lru_cache_use_lru_element(good));
    // A record whose expiry equals now is kept here, while the promotion below requires an expiry
    // strictly later than now.
    if (visited->address.expiry < now) {
      ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static: purging expired record %s for %s",
                     zyl_string_c_str(visited->address.address), zyl_string_c_str(entry->host));
      zyl_cache_remove(good, visited->address.address);
      ++purged;
    }
  }
  ZYL_LOGF_TRACE(ZYL_LS_IO_DNS, "static: remaining record count for host %d",
                 static_cast<int>(zyl_cache_get_element_count(good)));
  // The loop above leaves at least one record if there was any, so the good cache is empty here
  // only if it was empty on entry, for example after connection failures moved its addresses away.
  if (zyl_cache_get_element_count(good) != 0) return;
  const size_t failed_count = zyl_cache_get_element_count(failed);
  for (size_t i = 0; i < failed_count; ++i) {
    auto* spotty = static_cast<cache_entry*>(zyl_lru_cache_use_lru_element(failed));
    if (!(now < spotty->address.expiry)) continue;
    // A copy goes into the good cache first and the failed record is removed only after that
    // succeeded, so a failure at either step leaves the address where it was. One promotion is
    // enough and ends the scan.
    cache_entry* promoted = CopyEntry(spotty);
    if (promoted == nullptr) continue;
    if (PutEntry(good, promoted)) {
      ZYL_LOGF_INFO(ZYL_LS_IO_DNS, "static: promoting spotty record %s for %s back to good list",
                    zyl_string_c_str(spotty->address.address), zyl_string_c_str(entry->host));
      zyl_cache_remove(failed, spotty->address.address);
      break;
    }
  }
}

// Copies the least recently used address of `cache` into `list`.
void VendAddress(zyl_cache* cache, zyl_array_list* list, const host_entry* entry,
                 const void* resolver_for_log, bool from_host_thread) {
  // Taking the least recently used element also makes it the most recent, which rotates the
  // addresses: with X and Y cached, three calls vend X, Y, X. An empty cache gives null and leaves
  // the list as it is.
  auto* least = static_cast<cache_entry*>(zyl_lru_cache_use_lru_element(cache));
  if (least == nullptr) return;
  zyl_host_address copy;
  if (zyl_host_address_copy(&least->address, &copy) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_DNS, "static: failed to vend address %s for host %s to caller",
                   zyl_string_c_str(least->address.address), zyl_string_c_str(entry->host));
    return;
  }
  if (from_host_thread) {
    // The count goes up on the cached record; the copy for the caller was taken before and holds
    // the earlier value.
    ++least->address.use_count;
    ZYL_LOGF_TRACE(ZYL_LS_IO_DNS, "static: vending address %s for host %s to caller",
                   zyl_string_c_str(copy.address), zyl_string_c_str(entry->host));
  } else {
    ZYL_LOGF_TRACE(ZYL_LS_IO_DNS, "id=%p: vending address %s for host %s to caller",
                   resolver_for_log, zyl_string_c_str(copy.address), zyl_string_c_str(entry->host));
  }
  // The list takes the copy's strings over by plain struct copy, so they are freed later through
  // CleanUpAddressList and not here.
  zyl_array_list_push_back(list, &copy);
}

// Frees the strings of the addresses but not the storage of the list, which lets it serve both
// dynamic lists and lists over a stack array.
void CleanUpAddressList(zyl_array_list* list) {
  for (size_t i = 0; i < zyl_array_list_length(list); ++i) {
    zyl_host_address* address = nullptr;
    zyl_array_list_get_at_ptr(list, reinterpret_cast<void**>(&address), i);
    zyl_host_address_clean_up(address);
  }
}

void CallPendingWithError(host_entry* entry, zyl_list* pending, int error) {
  while (zyl_list_node* node = zyl_list_front(pending)) {
    // Unlinked before the callback runs, and the request is released only after it, because the
    // callback and its user data are read from the request.
    zyl_list_remove(node);
    auto* request = ZYL_CONTAINER_OF(node, pending_callback, node);
    request->callback(entry->resolver, entry->host, error, nullptr, request->user_data);
    zyl_mem_release(entry->allocator, request);
  }
}

// Frees an entry that no other thread can reach any more. It also serves a half-built entry from
// CreateHostEntry, which is why null caches are skipped. The mutex and condition variable must
// already be initialised.
void DestroyHostEntry(host_entry* entry) {
  // Requests that were queued when the entry was shut down get their one answer here. This happens
  // before the host string is freed, since the callbacks receive it.
  if (!zyl_list_empty(&entry->pending_resolution_callbacks)) {
    zyl_raise_error(ZYL_IO_DNS_HOST_REMOVED_FROM_CACHE);
    CallPendingWithError(entry, &entry->pending_resolution_callbacks,
                         ZYL_IO_DNS_HOST_REMOVED_FROM_CACHE);
  }
  for (zyl_cache* cache : {entry->aaaa_records, entry->a_records,
                           entry->failed_connection_aaaa_records, entry->failed_connection_a_records}) {
    if (cache != nullptr) zyl_cache_destroy(cache);
  }
  zyl_string_destroy(entry->host);
  zyl_condition_variable_clean_up(&entry->entry_signal);
  zyl_mutex_clean_up(&entry->entry_lock);
  zyl_mem_release(entry->allocator, entry);
}

// Runs once, on the thread calling Destroy if no host threads are left, otherwise on the last host
// thread to exit. No lock may be held, as the resolver lock is itself cleaned up here.
void FinishResolverDestruction(zyl_host_resolver* resolver) {
  default_host_resolver* impl = ImplOf(resolver);
  zyl_event_loop_group_release(impl->event_loop_group);
  zyl_hash_table_clean_up(&impl->host_entry_table);
  zyl_mutex_clean_up(&impl->resolver_lock);
  // The options live inside the resolver, so they are copied out before it is released. The
  // callback comes last, when the owner may rely on the resolver being gone.
  const zyl_shutdown_callback_options shutdown = resolver->shutdown_options;
  // impl is not released separately: it came from the same zyl_mem_acquire_many call as the
  // resolver.
  zyl_mem_release(resolver->allocator, resolver);
  if (shutdown.shutdown_callback_fn != nullptr) {
    shutdown.shutdown_callback_fn(shutdown.shutdown_callback_user_data);
  }
}

void OnHostThreadExit(void* user_data) {
  auto* entry = static_cast<host_entry*>(user_data);
  // Taken before the entry is destroyed, as the entry holds the pointer. The resolver stays valid
  // because this thread is still counted until the decrement below.
  zyl_host_resolver* resolver = entry->resolver;
  default_host_resolver* impl = ImplOf(resolver);
  DestroyHostEntry(entry);
  zyl_mutex_lock(&impl->resolver_lock);
  --impl->pending_host_entry_shutdown_completion_callbacks;
  // State and counter are read under the lock that Destroy also takes, so exactly one side sees
  // shutting down together with zero. After the unlock, a thread that did not get finish must not
  // touch impl again.
  const bool finish = impl->state == DRS_SHUTTING_DOWN &&
                      impl->pending_host_entry_shutdown_completion_callbacks == 0;
  zyl_mutex_unlock(&impl->resolver_lock);
  if (finish) FinishResolverDestruction(resolver);
}

// Both predicates are evaluated by the condition wait with entry_lock held, so they read the state
// and the list without locking.
bool IsShuttingDown(void* context) {
  return static_cast<host_entry*>(context)->state == kEntryShuttingDown;
}

bool IsShuttingDownOrRequested(void* context) {
  auto* entry = static_cast<host_entry*>(context);
  return entry->state == kEntryShuttingDown ||
         !zyl_list_empty(&entry->pending_resolution_callbacks);
}

// Removes the entry from the table when the table still maps its host to it (a purge may have
// replaced it by a new entry already).
void RemoveFromTable(default_host_resolver* impl, host_entry* entry) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->host_entry_table, entry->host, &element);
  if (element != nullptr && element->value == entry) {
    zyl_hash_table_remove(&impl->host_entry_table, entry->host, nullptr, nullptr);
  }
}

// The life of one entry: look up, merge and prune the caches, answer the waiting requests, sleep,
// then decide whether to go on. It ends when a purge or Destroy has marked the entry, or when
// nobody has asked for the host during a whole lifetime interval.
void HostThread(void* arg) {
  auto* entry = static_cast<host_entry*>(arg);
  default_host_resolver* impl = ImplOf(entry->resolver);
  // A max_ttl of 0 counts as one second for the idle limit and the sleep, which keeps the thread
  // from ending at once. The expiry given to records below uses max_ttl as it is.
  const uint64_t ttl_secs = entry->resolution_config.max_ttl != 0 ? entry->resolution_config.max_ttl : 1;
  const uint64_t max_no_solicitation_interval = ResolverSaturatingMul(ttl_secs, kNanosPerSecond);
  // The pause is the shorter of the lifetime and the resolve frequency. With 30 seconds and one
  // second it is 1000000000 ns; 100 ms of that go to the first wait, leaving 900000000 ns for the
  // second.
  const uint64_t wait_between_resolves = max_no_solicitation_interval < entry->resolve_frequency_ns
                                             ? max_no_solicitation_interval
                                             : entry->resolve_frequency_ns;
  const uint64_t request_interruptible_wait =
      wait_between_resolves > kShutdownCheckNs ? wait_between_resolves - kShutdownCheckNs : 0;

  for (bool shutting_down = false; !shutting_down;) {
    zyl_array_list addresses;
    zyl_array_list_init_dynamic(&addresses, entry->allocator, 4, sizeof(zyl_host_address));
    int error = 0;
    // The lookup may block for long, so it runs without any lock; requests can be queued or served
    // from the cache meanwhile.
    if (entry->resolution_config.impl(entry->allocator, entry->host, &addresses,
                                      entry->resolution_config.impl_data) != 0) {
      error = zyl_last_error();
    }
    if (error != 0) {
      ZYL_LOGF_WARN(ZYL_LS_IO_DNS, "static, resolving host %s failed, ec %d (%s)",
                    zyl_string_c_str(entry->host), error, zyl_error_str(error));
    } else {
      ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static, resolving host %s successful, returned %d addresses",
                     zyl_string_c_str(entry->host), static_cast<int>(zyl_array_list_length(&addresses)));
    }

    const uint64_t now = Now(impl);
    zyl_list pending;
    zyl_list_init(&pending);
    zyl_mutex_lock(&entry->entry_lock);
    // A failed lookup leaves the caches as they were. Addresses from earlier lookups keep being
    // vended, and the error reaches a caller only if nothing could be vended.
    if (error == 0) {
      UpdateAddressCache(entry, &addresses,
                         ResolverSaturatingAdd(now, ResolverSaturatingMul(entry->resolution_config.max_ttl, kNanosPerSecond)));
    }
    ProcessRecords(entry, entry->aaaa_records, entry->failed_connection_aaaa_records, now);
    ProcessRecords(entry, entry->a_records, entry->failed_connection_a_records, now);
    // The waiting requests move to a local list so that their callbacks can run unlocked. Requests
    // queued after this point stay with the entry and are handled in the next round.
    zyl_list_move_all_back(&pending, &entry->pending_resolution_callbacks);
    zyl_mutex_unlock(&entry->entry_lock);
    CleanUpAddressList(&addresses);
    zyl_array_list_clean_up(&addresses);

    while (zyl_list_node* node = zyl_list_front(&pending)) {
      zyl_list_remove(node);
      auto* request = ZYL_CONTAINER_OF(node, pending_callback, node);
      zyl_host_address storage[2];
      zyl_array_list vended;
      zyl_array_list_init_static(&vended, storage, 2, sizeof(zyl_host_address));
      // The lock is taken anew for every request, so each one takes its own turn in the rotation
      // and no callback runs under it. The list holds at most one address per family, which is why
      // two slots are enough.
      zyl_mutex_lock(&entry->entry_lock);
      for (zyl_address_record_type type : {ZYL_ADDRESS_RECORD_TYPE_AAAA, ZYL_ADDRESS_RECORD_TYPE_A}) {
        if (zyl_cache_get_element_count(GoodCacheFor(entry, type)) != 0) {
          VendAddress(GoodCacheFor(entry, type), &vended, entry, nullptr, true);
        } else {
          // Nothing good of this family: the failed entry's turn passes, nothing is vended.
          zyl_lru_cache_use_lru_element(FailedCacheFor(entry, type));
        }
      }
      zyl_mutex_unlock(&entry->entry_lock);
      if (zyl_array_list_length(&vended) != 0) {
        ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static, invoking resolution callback for host %s with %d addresses",
                       zyl_string_c_str(entry->host), static_cast<int>(zyl_array_list_length(&vended)));
        request->callback(entry->resolver, entry->host, 0, &vended, request->user_data);
      } else {
        ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "static, invoking resolution callback for host %s with failure",
                       zyl_string_c_str(entry->host));
        // A lookup can succeed and still yield nothing to vend, for instance an empty result. The
        // callback then gets the general query error, not 0 with no addresses.
        request->callback(entry->resolver, entry->host, error != 0 ? error : ZYL_IO_DNS_QUERY_FAILED,
                          nullptr, request->user_data);
      }
      // The addresses are freed as soon as the callback returns, so a callback that wants to keep
      // one has to copy it.
      CleanUpAddressList(&vended);
      zyl_mem_release(entry->allocator, request);
    }

    zyl_mutex_lock(&entry->entry_lock);
    // During the first 100 ms only a shutdown ends the wait. Even a steady stream of new requests
    // therefore cannot make the thread look the host up more often than that.
    zyl_condition_variable_wait_for_pred(&entry->entry_signal, &entry->entry_lock,
                                         static_cast<int64_t>(kShutdownCheckNs), IsShuttingDown, entry);
    // The rest of the pause also ends when a request is queued. If the whole pause is 100 ms or
    // less, this remainder is 0 and the wait is skipped.
    if (request_interruptible_wait != 0) {
      zyl_condition_variable_wait_for_pred(
          &entry->entry_signal, &entry->entry_lock,
          static_cast<int64_t>(request_interruptible_wait > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : request_interruptible_wait),
          IsShuttingDownOrRequested, entry);
    }
    zyl_mutex_unlock(&entry->entry_lock);

    // Both locks are held from the idle check to the removal from the table. Otherwise ResolveHost
    // could find the entry in between and queue a request on a thread that has already decided to
    // stop.
    zyl_mutex_lock(&impl->resolver_lock);
    zyl_mutex_lock(&entry->entry_lock);
    const uint64_t later = Now(impl);
    if (zyl_list_empty(&entry->pending_resolution_callbacks) &&
        ResolverSaturatingAdd(entry->last_resolve_request_timestamp_ns, max_no_solicitation_interval) < later) {
      entry->state = kEntryShuttingDown;
    }
    shutting_down = entry->state == kEntryShuttingDown;
    if (shutting_down) RemoveFromTable(impl, entry);
    zyl_mutex_unlock(&entry->entry_lock);
    zyl_mutex_unlock(&impl->resolver_lock);
  }

  ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS,
                 "static: Either no requests have been made for an address for %s for the duration "
                 "of the ttl, or this thread is being forcibly shutdown. Killing thread.",
                 zyl_string_c_str(entry->host));
  // Read without entry_lock: the entry is out of the table and shutting down, so no purge can
  // still reach it to change these fields. The thread is still counted, so the resolver exists
  // during the callback.
  if (entry->on_host_purge_complete != nullptr) {
    entry->on_host_purge_complete(entry->on_host_purge_complete_user_data);
  }
  // The entry is destroyed by the exit handler, so it remains valid for the rest of this function.
  zyl_thread_current_at_exit(OnHostThreadExit, entry);
}

// Called with the resolver lock held.
int CreateHostEntry(zyl_host_resolver* resolver, const zyl_string* host_name,
                    zyl_on_host_resolved_result_fn* res, const zyl_host_resolution_config* config,
                    uint64_t now, void* user_data) {
  default_host_resolver* impl = ImplOf(resolver);
  zyl_allocator* allocator = resolver->allocator;
  auto* entry = static_cast<host_entry*>(zyl_mem_calloc(allocator, 1, sizeof(host_entry)));
  entry->allocator = allocator;
  entry->resolver = resolver;
  entry->host = zyl_string_new_from_string(allocator, host_name);
  entry->resolution_config = *config;
  // A frequency of 0 selects one second.
  entry->resolve_frequency_ns = config->resolve_frequency_ns != 0 ? config->resolve_frequency_ns : kNanosPerSecond;
  entry->last_resolve_request_timestamp_ns = now;
  entry->state = kEntryActive;
  zyl_list_init(&entry->pending_resolution_callbacks);
  zyl_mutex_init(&entry->entry_lock);
  zyl_condition_variable_init(&entry->entry_signal);
  entry->aaaa_records = NewAddressCache(allocator, config->max_ttl);
  entry->a_records = NewAddressCache(allocator, config->max_ttl);
  entry->failed_connection_aaaa_records = NewAddressCache(allocator, config->max_ttl);
  entry->failed_connection_a_records = NewAddressCache(allocator, config->max_ttl);
  if (entry->host == nullptr || entry->aaaa_records == nullptr || entry->a_records == nullptr ||
      entry->failed_connection_aaaa_records == nullptr || entry->failed_connection_a_records == nullptr) {
    // No request has been queued yet, so destroying the entry calls no callback, which matters
    // because the resolver lock is held. The caller learns of the failure from the return value.
    DestroyHostEntry(entry);
    return -1;
  }
  auto* request = static_cast<pending_callback*>(zyl_mem_calloc(allocator, 1, sizeof(pending_callback)));
  request->callback = res;
  request->user_data = user_data;
  zyl_list_push_back(&entry->pending_resolution_callbacks, &request->node);

  bool inserted = false;
  // The key is the entry's own copy of the name and not host_name, which belongs to the caller and
  // may be gone after the call.
  int result = zyl_hash_table_put(&impl->host_entry_table, entry->host, entry, nullptr);
  if (result == 0) {
    inserted = true;
    // A record on this stack: a managed thread is never touched through its launch record.
    zyl_thread thread;
    zyl_thread_init(&thread, allocator);
    zyl_thread_options options = *zyl_default_thread_options();
    options.join_strategy = ZYL_TJS_MANAGED;
    options.name = zyl_byte_cursor_from_c_str("ZylHostResolver");
    result = zyl_thread_launch(&thread, HostThread, entry, &options);
    zyl_thread_clean_up(&thread);
  }
  if (result != 0) {
    // Saved first, since the clean-up calls below may overwrite the last error.
    const int error = zyl_last_error();
    // Must come before the entry is destroyed, as the table's key is the entry's host string.
    if (inserted) zyl_hash_table_remove(&impl->host_entry_table, entry->host, nullptr, nullptr);
    // The first request is dropped without being called.
    zyl_list_remove(&request->node);
    zyl_mem_release(allocator, request);
    DestroyHostEntry(entry);
    return zyl_raise_error(error);
  }
  // Counted after the launch, yet not too late: the new thread needs the resolver lock, held here,
  // before it can decrement the counter in OnHostThreadExit.
  ++impl->pending_host_entry_shutdown_completion_callbacks;
  return 0;
}

// Answers from the cache on the calling thread, before returning, if the host has a good address.
// Otherwise the callback is queued and comes later from the host thread. For a known host config
// is not used: the entry keeps the settings of the request that created it.
int ResolveHost(zyl_host_resolver* resolver, const zyl_string* host_name,
                zyl_on_host_resolved_result_fn* res, const zyl_host_resolution_config* config,
                void* user_data) {
  default_host_resolver* impl = ImplOf(resolver);
  ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "id=%p: Host resolution requested for %s", static_cast<void*>(resolver),
                 zyl_string_c_str(host_name));
  const uint64_t now = Now(impl);
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->host_entry_table, host_name, &element);
  if (element == nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "id=%p: No cached entries found for %s starting new resolver thread.",
                   static_cast<void*>(resolver), zyl_string_c_str(host_name));
    const int result = CreateHostEntry(resolver, host_name, res, config, now, user_data);
    zyl_mutex_unlock(&impl->resolver_lock);
    return result;
  }
  auto* entry = static_cast<host_entry*>(element->value);
  // The entry lock is taken before the resolver lock is given up. The host thread needs both to
  // retire the entry, so the entry cannot be freed between finding it and locking it.
  zyl_mutex_lock(&entry->entry_lock);
  zyl_mutex_unlock(&impl->resolver_lock);
  entry->last_resolve_request_timestamp_ns = now;

  zyl_host_address storage[2];
  zyl_array_list vended;
  zyl_array_list_init_static(&vended, storage, 2, sizeof(zyl_host_address));
  const bool any = zyl_cache_get_element_count(entry->aaaa_records) != 0 ||
                   zyl_cache_get_element_count(entry->a_records) != 0;
  if (any) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_DNS, "id=%p: cached entries found for %s returning to caller.",
                   static_cast<void*>(resolver), zyl_string_c_str(host_name));
    VendAddress(entry->aaaa_records, &vended, entry, resolver, false);
    VendAddress(entry->a_records, &vended, entry, resolver, false);
    // The copies in vended no longer depend on the caches, so the callback can run unlocked and
    // may call the resolver again.
    zyl_mutex_unlock(&entry->entry_lock);
    res(resolver, host_name, 0, &vended, user_data);
    CleanUpAddressList(&vended);
    return 0;
  }
  auto* request = static_cast<pending_callback*>(zyl_mem_calloc(resolver->allocator, 1, sizeof(pending_callback)));
  request->callback = res;
  request->user_data = user_data;
  zyl_list_push_back(&entry->pending_resolution_callbacks, &request->node);
  // Ends the second, interruptible wait of the host thread, so the request need not sit out the
  // rest of the pause.
  zyl_condition_variable_notify_all(&entry->entry_signal);
  zyl_mutex_unlock(&entry->entry_lock);
  return 0;
}

// Moves an address from the good to the failed cache and raises its failure count; if it has
// failed before, only the count goes up. A host or address that is not known is no error and
// returns 0.
int RecordConnectionFailure(zyl_host_resolver* resolver, const zyl_host_address* address) {
  default_host_resolver* impl = ImplOf(resolver);
  ZYL_LOGF_INFO(ZYL_LS_IO_DNS, "id=%p: recording failure for record %s for %s, moving to bad list",
                static_cast<void*>(resolver), zyl_string_c_str(address->address),
                zyl_string_c_str(address->host));
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->host_entry_table, address->host, &element);
  if (element == nullptr) {
    zyl_mutex_unlock(&impl->resolver_lock);
    return 0;
  }
  auto* entry = static_cast<host_entry*>(element->value);
  zyl_mutex_lock(&entry->entry_lock);
  zyl_mutex_unlock(&impl->resolver_lock);
  int result = 0;
  zyl_cache* good = GoodCacheFor(entry, address->record_type);
  zyl_cache* failed = FailedCacheFor(entry, address->record_type);
  if (cache_entry* cached = FindIn(good, address->address)) {
    // Copied before the removal, which destroys the cached record. If the copy fails, the address
    // simply stays in the good cache.
    cache_entry* copy = CopyEntry(cached);
    if (copy == nullptr) {
      result = -1;
    } else {
      zyl_cache_remove(good, address->address);
      ++copy->address.connection_failure_count;
      if (!PutEntry(failed, copy)) result = -1;
    }
  } else if (cache_entry* already_failed = FindIn(failed, address->address)) {
    ++already_failed->address.connection_failure_count;
  }
  zyl_mutex_unlock(&entry->entry_lock);
  return result;
}

// Called with the resolver lock held.
void ShutDownEntry(host_entry* entry) {
  zyl_mutex_lock(&entry->entry_lock);
  // Set under entry_lock together with the notification, so the host thread cannot test the state,
  // miss the signal and then sleep through a whole pause.
  entry->state = kEntryShuttingDown;
  zyl_condition_variable_notify_all(&entry->entry_signal);
  zyl_mutex_unlock(&entry->entry_lock);
}

int ShutDownEveryEntry(void* context, zyl_hash_element* element) {
  (void)context;
  ShutDownEntry(static_cast<host_entry*>(element->value));
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

int PurgeCache(zyl_host_resolver* resolver) {
  default_host_resolver* impl = ImplOf(resolver);
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_table_foreach(&impl->host_entry_table, ShutDownEveryEntry, nullptr);
  // Clearing after the marking is sound because a host thread needs the resolver lock before it
  // can exit: the entries, and with them the keys, still exist here. New requests then start with
  // fresh entries.
  zyl_hash_table_clear(&impl->host_entry_table);
  zyl_mutex_unlock(&impl->resolver_lock);
  return 0;
}

void ReleasePurgeRecord(void* user_data) {
  auto* record = static_cast<purge_record*>(user_data);
  // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
  // Everyone else leaves without touching the record again.
  if (record->ref_count.fetch_sub(1) != 1) return;
  // The fields are copied out so the record can be freed before the callback, which then runs with
  // nothing left to clean up after it.
  zyl_simple_completion_callback_fn* callback = record->callback;
  void* callback_data = record->user_data;
  zyl_allocator* allocator = record->allocator;
  record->~purge_record();
  zyl_mem_release(allocator, record);
  callback(callback_data);
}

purge_record* NewPurgeRecord(zyl_allocator* allocator, zyl_simple_completion_callback_fn* callback,
                             void* user_data) {
  auto* record = static_cast<purge_record*>(zyl_mem_acquire(allocator, sizeof(purge_record)));
  // The memory is raw, so the record is constructed in place to give the atomic counter a proper
  // start value; ReleasePurgeRecord calls the destructor by hand to match.
  new (record) purge_record{allocator, {1}, callback, user_data};
  return record;
}

// The status is ignored, so the reference is dropped however the task is run. The task is embedded
// in async and so can be released only here, once it has been started.
void AsyncPurgeTask(zyl_task*, void* arg, zyl_task_status) {
  auto* async = static_cast<async_purge_task*>(arg);
  purge_record* record = async->record;
  zyl_mem_release(async->allocator, async);
  ReleasePurgeRecord(record);
}

// Drops one reference of the record from a task on a loop of the resolver's group.
void ReleaseAsynchronously(default_host_resolver* impl, purge_record* record) {
  zyl_event_loop* loop = zyl_event_loop_group_get_next_loop(impl->event_loop_group);
  ZYL_FATAL_ASSERT_TEXT(loop != nullptr, "loop != NULL");
  auto* async = static_cast<async_purge_task*>(zyl_mem_calloc(impl->allocator, 1, sizeof(async_purge_task)));
  async->allocator = impl->allocator;
  async->record = record;
  zyl_task_init(&async->task, AsyncPurgeTask, async, "async_purge_host_callback_task");
  zyl_event_loop_schedule_task_now(loop, &async->task);
}

struct PurgeAllContext {
  purge_record* record;
};

int MarkEntryForPurge(void* context, zyl_hash_element* element) {
  auto* purge = static_cast<PurgeAllContext*>(context);
  auto* entry = static_cast<host_entry*>(element->value);
  // Raised before the callback is installed, so the host thread cannot drop a reference that has
  // not been counted yet.
  purge->record->ref_count.fetch_add(1);
  zyl_mutex_lock(&entry->entry_lock);
  entry->on_host_purge_complete = ReleasePurgeRecord;
  entry->on_host_purge_complete_user_data = purge->record;
  entry->state = kEntryShuttingDown;
  // Woken like every other shut-down, so the callback does not wait out a whole resolve interval.
  zyl_condition_variable_notify_all(&entry->entry_signal);
  zyl_mutex_unlock(&entry->entry_lock);
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

int PurgeCacheWithCallback(zyl_host_resolver* resolver, zyl_simple_completion_callback_fn* callback,
                           void* user_data) {
  if (callback == nullptr) return PurgeCache(resolver);
  default_host_resolver* impl = ImplOf(resolver);
  PurgeAllContext context = {NewPurgeRecord(impl->allocator, callback, user_data)};
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_table_foreach(&impl->host_entry_table, MarkEntryForPurge, &context);
  zyl_hash_table_clear(&impl->host_entry_table);
  zyl_mutex_unlock(&impl->resolver_lock);
  // Drops the reference the purge call held, which kept the callback from firing while entries
  // were still being marked. With an empty table it is the only one, and the callback then comes
  // from a loop task and not from inside this call.
  ReleaseAsynchronously(impl, context.record);
  return 0;
}

int PurgeHostCache(zyl_host_resolver* resolver, const zyl_host_resolver_purge_host_options* options) {
  if (options == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_DNS, "Cannot purge host cache; options structure is NULL.");
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  default_host_resolver* impl = ImplOf(resolver);
  ZYL_LOGF_INFO(ZYL_LS_IO_DNS, "id=%p: purging record for %s", static_cast<void*>(resolver),
                zyl_string_c_str(options->host));
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->host_entry_table, options->host, &element);
  if (element == nullptr) {
    zyl_mutex_unlock(&impl->resolver_lock);
    if (options->on_host_purge_complete_callback != nullptr) {
      // With no entry there is no host thread to report completion, so a record with its single
      // reference delivers the callback from an event loop.
      ReleaseAsynchronously(impl, NewPurgeRecord(impl->allocator, options->on_host_purge_complete_callback,
                                                 options->user_data));
    }
    return 0;
  }
  auto* entry = static_cast<host_entry*>(element->value);
  zyl_mutex_lock(&entry->entry_lock);
  // An entry given a purge callback leaves the table under the same hold of the resolver lock, so
  // one found in the table cannot have a callback yet.
  ZYL_FATAL_ASSERT_TEXT(!entry->on_host_purge_complete, "!host_entry->on_host_purge_complete");
  ZYL_FATAL_ASSERT_TEXT(!entry->on_host_purge_complete_user_data,
                        "!host_entry->on_host_purge_complete_user_data");
  entry->on_host_purge_complete = options->on_host_purge_complete_callback;
  entry->on_host_purge_complete_user_data = options->user_data;
  entry->state = kEntryShuttingDown;
  zyl_condition_variable_notify_all(&entry->entry_signal);
  zyl_mutex_unlock(&entry->entry_lock);
  // The entry is already unlocked but cannot be freed before the resolver lock is released, so its
  // host string is still a valid key while the table compares it.
  zyl_hash_table_remove(&impl->host_entry_table, options->host, nullptr, nullptr);
  zyl_mutex_unlock(&impl->resolver_lock);
  return 0;
}

// Counts good addresses only, including expired ones the host thread has not pruned yet. Both
// flags add up: two A and three AAAA records give 5. An unknown host gives 0.
size_t GetHostAddressCount(zyl_host_resolver* resolver, const zyl_string* host_name, uint32_t flags) {
  default_host_resolver* impl = ImplOf(resolver);
  size_t count = 0;
  zyl_mutex_lock(&impl->resolver_lock);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&impl->host_entry_table, host_name, &element);
  if (element != nullptr) {
    auto* entry = static_cast<host_entry*>(element->value);
    zyl_mutex_lock(&entry->entry_lock);
    if (flags & ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A) count += zyl_cache_get_element_count(entry->a_records);
    if (flags & ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_AAAA) {
      count += zyl_cache_get_element_count(entry->aaaa_records);
    }
    zyl_mutex_unlock(&entry->entry_lock);
  }
  zyl_mutex_unlock(&impl->resolver_lock);
  return count;
}

void Destroy(zyl_host_resolver* resolver) {
  default_host_resolver* impl = ImplOf(resolver);
  zyl_mutex_lock(&impl->resolver_lock);
  ZYL_FATAL_ASSERT_TEXT(impl->state == DRS_ACTIVE, "default_host_resolver->state == DRS_ACTIVE");
  zyl_hash_table_foreach(&impl->host_entry_table, ShutDownEveryEntry, nullptr);
  zyl_hash_table_clear(&impl->host_entry_table);
  impl->state = DRS_SHUTTING_DOWN;
  // Zero means no host thread will run OnHostThreadExit any more, so this call must finish the job
  // itself. Otherwise the last thread does, and resolver may already be gone once the lock is
  // released.
  const bool finish = impl->pending_host_entry_shutdown_completion_callbacks == 0;
  zyl_mutex_unlock(&impl->resolver_lock);
  if (finish) FinishResolverDestruction(resolver);
}

void OnLastRelease(void* object) {
  auto* resolver = static_cast<zyl_host_resolver*>(object);
  resolver->vtable->destroy(resolver);
}

// Filled by position, so the order here has to match the order of the members in
// zyl_host_resolver_vtable.
const zyl_host_resolver_vtable kDefaultResolverVtable = {
    Destroy, ResolveHost, RecordConnectionFailure, PurgeCache, PurgeCacheWithCallback,
    PurgeHostCache, GetHostAddressCount,
};

}  // namespace

extern "C" {

// Makes a deep copy of both strings. The old content of the target is overwritten without being
// freed, so it must not own any strings. On failure the target is zeroed and -1 returned.
int zyl_host_address_copy(const zyl_host_address* from, zyl_host_address* to) {
  to->allocator = from->allocator;
  to->address = zyl_string_new_from_string(from->allocator, from->address);
  to->host = zyl_string_new_from_string(from->allocator, from->host);
  if (to->address == nullptr || to->host == nullptr) {
    zyl_string_destroy(to->address);
    zyl_string_destroy(to->host);
    std::memset(static_cast<void*>(to), 0, sizeof(*to));
    return -1;
  }
  to->record_type = from->record_type;
  to->expiry = from->expiry;
  to->use_count = from->use_count;
  to->connection_failure_count = from->connection_failure_count;
  to->weight = from->weight;
  return 0;
}

void zyl_host_address_clean_up(zyl_host_address* address) {
  zyl_string_destroy(address->address);
  zyl_string_destroy(address->host);
  // Zeroing leaves no stale string pointers behind, and it also erases the allocator, which a
  // caller who still needs it must read first.
  std::memset(static_cast<void*>(address), 0, sizeof(*address));
}

void zyl_host_resolver_init_default_resolution_config(zyl_host_resolution_config* config) {
  config->impl = zyl_default_dns_resolve;
  // In seconds: HostThread multiplies it by one billion to get the lifetime of a record and the
  // idle limit of the thread.
  config->max_ttl = 30;
  config->impl_data = nullptr;
  config->resolve_frequency_ns = kNanosPerSecond;
}

zyl_host_resolver* zyl_host_resolver_new_default(zyl_allocator* allocator,
                                                 const zyl_host_resolver_default_options* options) {
  ZYL_FATAL_ASSERT_TEXT(options != nullptr, "options != NULL");
  zyl_host_resolver* resolver = nullptr;
  default_host_resolver* impl = nullptr;
  if (zyl_mem_acquire_many(allocator, 2, &resolver, sizeof(zyl_host_resolver), &impl,
                           sizeof(default_host_resolver)) == nullptr) {
    return nullptr;
  }
  std::memset(static_cast<void*>(resolver), 0, sizeof(*resolver));
  std::memset(static_cast<void*>(impl), 0, sizeof(*impl));
  ZYL_LOGF_INFO(ZYL_LS_IO_DNS, "id=%p: Initializing default host resolver with %llu max host entries.",
                static_cast<void*>(resolver), static_cast<unsigned long long>(options->max_entries));
  resolver->allocator = allocator;
  resolver->impl = impl;
  resolver->vtable = &kDefaultResolverVtable;
  impl->allocator = allocator;
  impl->state = DRS_ACTIVE;
  if (zyl_mutex_init(&impl->resolver_lock) != 0) {
    // This one release covers impl as well, both here and below. Each failure path undoes exactly
    // the steps that came before it.
    zyl_mem_release(allocator, resolver);
    return nullptr;
  }
  if (zyl_hash_table_init(&impl->host_entry_table, allocator, options->max_entries, zyl_hash_string,
                          zyl_hash_callback_string_eq, nullptr, nullptr) != 0) {
    zyl_mutex_clean_up(&impl->resolver_lock);
    zyl_mem_release(allocator, resolver);
    return nullptr;
  }
  // Acquired after the last step that can fail, so the early returns above have no group to
  // release. FinishResolverDestruction gives it back, which keeps the loops available for purge
  // callbacks until then.
  impl->event_loop_group = zyl_event_loop_group_acquire(options->el_group);
  zyl_ref_count_init(&resolver->ref_count, resolver, OnLastRelease);
  if (options->shutdown_options != nullptr) resolver->shutdown_options = *options->shutdown_options;
  impl->system_clock_fn = options->system_clock_override_fn != nullptr ? options->system_clock_override_fn
                                                                       : zyl_high_res_clock_get_ticks;
  return resolver;
}

zyl_host_resolver* zyl_host_resolver_acquire(zyl_host_resolver* resolver) {
  if (resolver != nullptr) zyl_ref_count_acquire(&resolver->ref_count);
  return resolver;
}

void zyl_host_resolver_release(zyl_host_resolver* resolver) {
  if (resolver != nullptr) zyl_ref_count_release(&resolver->ref_count);
}

int zyl_host_resolver_resolve_host(zyl_host_resolver* resolver, const zyl_string* host_name,
                                   zyl_on_host_resolved_result_fn* res,
                                   const zyl_host_resolution_config* config, void* user_data) {
  // Checked before the dispatch, so the resolve functions can use the name, the callback and the
  // lookup function without testing them again. After this error the callback is not called.
  if (host_name == nullptr || res == nullptr || config == nullptr || config->impl == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  return resolver->vtable->resolve_host(resolver, host_name, res, config, user_data);
}

int zyl_host_resolver_record_connection_failure(zyl_host_resolver* resolver,
                                                const zyl_host_address* address) {
  return resolver->vtable->record_connection_failure(resolver, address);
}

int zyl_host_resolver_purge_cache(zyl_host_resolver* resolver) {
  return resolver->vtable->purge_cache(resolver);
}

int zyl_host_resolver_purge_cache_with_callback(zyl_host_resolver* resolver,
                                                zyl_simple_completion_callback_fn* on_purge_cache_complete,
                                                void* user_data) {
  return resolver->vtable->purge_cache_with_callback(resolver, on_purge_cache_complete, user_data);
}

int zyl_host_resolver_purge_host_cache(zyl_host_resolver* resolver,
                                       const zyl_host_resolver_purge_host_options* options) {
  return resolver->vtable->purge_host_cache(resolver, options);
}

size_t zyl_host_resolver_get_host_address_count(zyl_host_resolver* resolver,
                                                const zyl_string* host_name, uint32_t flags) {
  return resolver->vtable->get_host_address_count(resolver, host_name, flags);
}

}  // extern "C"
