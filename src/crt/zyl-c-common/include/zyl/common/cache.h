#pragma once
// A key-value map holding at most `max_items` entries, reached through an operation table so that
// callers need not know the eviction policy: first-in-first-out (look-ups change nothing) or
// least-recently-used (a hit becomes the newest entry).

#include <stddef.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/linked_hash_table.h>

struct zyl_cache;

struct zyl_cache_vtable {
  void (*destroy)(struct zyl_cache* cache);
  int (*find)(struct zyl_cache* cache, const void* key, void** p_value);
  int (*put)(struct zyl_cache* cache, const void* key, void* p_value);
  int (*remove)(struct zyl_cache* cache, const void* key);
  void (*clear)(struct zyl_cache* cache);
  size_t (*get_element_count)(const struct zyl_cache* cache);
};

struct zyl_cache {
  struct zyl_allocator* allocator;
  const struct zyl_cache_vtable* vtable;
  struct zyl_linked_hash_table table;  // oldest or least recently used at the front
  size_t max_items;
  void* impl;  // the least-recently-used kind's extra operations
};

ZYL_EXTERN_C_BEGIN

struct zyl_cache* zyl_cache_new_fifo(struct zyl_allocator* allocator, zyl_hash_fn* hash_fn,
                                     zyl_hash_callback_eq_fn* equals_fn,
                                     zyl_hash_callback_destroy_fn* destroy_key_fn,
                                     zyl_hash_callback_destroy_fn* destroy_value_fn,
                                     size_t max_items);
struct zyl_cache* zyl_cache_new_lru(struct zyl_allocator* allocator, zyl_hash_fn* hash_fn,
                                    zyl_hash_callback_eq_fn* equals_fn,
                                    zyl_hash_callback_destroy_fn* destroy_key_fn,
                                    zyl_hash_callback_destroy_fn* destroy_value_fn,
                                    size_t max_items);

void zyl_cache_destroy(struct zyl_cache* cache);
int zyl_cache_find(struct zyl_cache* cache, const void* key, void** p_value);
// When the cache then holds more than `max_items`, the front entry is removed.
int zyl_cache_put(struct zyl_cache* cache, const void* key, void* p_value);
int zyl_cache_remove(struct zyl_cache* cache, const void* key);
void zyl_cache_clear(struct zyl_cache* cache);
size_t zyl_cache_get_element_count(const struct zyl_cache* cache);

// Least-recently-used caches only. The first makes the least recently used entry the most
// recently used and returns its value; both return null for an empty cache.
void* zyl_lru_cache_use_lru_element(struct zyl_cache* cache);
void* zyl_lru_cache_get_mru_element(const struct zyl_cache* cache);

ZYL_EXTERN_C_END
