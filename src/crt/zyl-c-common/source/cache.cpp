/*
 * Keeps up to max_items entries in a linked hash table and drops the one at the front when a put
 * exceeds the limit. The public functions dispatch through a vtable chosen at creation; the FIFO
 * and LRU vtables differ only in find. An LRU hit moves its entry to the back, so entries left
 * unused drift to the front, while FIFO lookups leave the order alone. The two LRU-only operations
 * are reached through the impl pointer.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/cache.h>
#include <zyl/common/fatal_assert.h>

namespace {

// Holds the operations that exist only for LRU caches, apart from the vtable that both kinds
// share.
struct LruVtable {
  void* (*use_lru_element)(zyl_cache* cache);
  void* (*get_mru_element)(const zyl_cache* cache);
};

void Destroy(zyl_cache* cache) {
  // The table lives inside the cache struct, so it must be cleaned up before the struct's memory
  // is released.
  zyl_linked_hash_table_clean_up(&cache->table);
  zyl_mem_release(cache->allocator, cache);
}

int FindFifo(zyl_cache* cache, const void* key, void** p_value) {
  return zyl_linked_hash_table_find(&cache->table, key, p_value);
}

// A lookup here changes the list order, so even callers that only look things up need mutual
// exclusion when they share an LRU cache; no function in this code locks.
int FindLru(zyl_cache* cache, const void* key, void** p_value) {
  return zyl_linked_hash_table_find_and_move_to_back(&cache->table, key, p_value);
}

int Put(zyl_cache* cache, const void* key, void* value) {
  if (zyl_linked_hash_table_put(&cache->table, key, value) != 0) return -1;
  // Eviction follows the insertion, so the table briefly holds one entry too many: with max_items
  // 3, a fourth key makes the count 4 and the front entry goes. A failed put returns earlier and
  // evicts nothing.
  if (zyl_linked_hash_table_get_element_count(&cache->table) > cache->max_items) {
    zyl_linked_hash_table_node* oldest = zyl_linked_hash_table_front(&cache->table);
    zyl_linked_hash_table_remove(&cache->table, oldest->key);
  }
  return 0;
}

int Remove(zyl_cache* cache, const void* key) {
  return zyl_linked_hash_table_remove(&cache->table, key);
}

void Clear(zyl_cache* cache) { zyl_linked_hash_table_clear(&cache->table); }

size_t Count(const zyl_cache* cache) {
  return zyl_linked_hash_table_get_element_count(&cache->table);
}

// Counts as a use: the front entry moves to the back, so repeated calls go round the entries in
// turn. An empty cache gives null, which looks the same as a stored null value.
void* UseLru(zyl_cache* cache) {
  zyl_linked_hash_table_node* node = zyl_linked_hash_table_front(&cache->table);
  if (node == nullptr) return nullptr;
  zyl_linked_hash_table_move_node_to_back(&cache->table, node);
  return node->value;
}

// Only peeks at the back entry and leaves the order as it is, which is why a const cache is
// enough.
void* GetMru(const zyl_cache* cache) {
  zyl_linked_hash_table_node* node = zyl_linked_hash_table_back(&cache->table);
  return node == nullptr ? nullptr : node->value;
}

const zyl_cache_vtable kFifoVtable = {Destroy, FindFifo, Put, Remove, Clear, Count};
const zyl_cache_vtable kLruVtable = {Destroy, FindLru, Put, Remove, Clear, Count};
const LruVtable kLruExtras = {UseLru, GetMru};

zyl_cache* NewCache(zyl_allocator* allocator, zyl_hash_fn* hash_fn,
                    zyl_hash_callback_eq_fn* equals_fn,
                    zyl_hash_callback_destroy_fn* destroy_key_fn,
                    zyl_hash_callback_destroy_fn* destroy_value_fn, size_t max_items,
                    const zyl_cache_vtable* vtable, const LruVtable* extras) {
  ZYL_FATAL_ASSERT_NOT_NULL(allocator);
  auto* cache = static_cast<zyl_cache*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_cache)));
  cache->allocator = allocator;
  cache->vtable = vtable;
  cache->max_items = max_items;
  // Null for a FIFO cache. The const_cast only fits the pointer to the field's type; Extras turns
  // it back to const before use.
  cache->impl = const_cast<LruVtable*>(extras);
  if (zyl_linked_hash_table_init(&cache->table, allocator, hash_fn, equals_fn, destroy_key_fn,
                                 destroy_value_fn, max_items) != 0) {
    // Only the struct is released here, not through Destroy, because the table was not set up.
    zyl_mem_release(allocator, cache);
    return nullptr;
  }
  return cache;
}

const LruVtable* Extras(const zyl_cache* cache) {
  ZYL_FATAL_ASSERT_NOT_NULL(cache);
  // The vtable's address serves as the type tag. Without this check a FIFO cache would get through
  // and its null impl would be dereferenced.
  ZYL_FATAL_ASSERT(cache->vtable == &kLruVtable);
  return static_cast<const LruVtable*>(cache->impl);
}

}  // namespace

extern "C" {

zyl_cache* zyl_cache_new_fifo(zyl_allocator* allocator, zyl_hash_fn* hash_fn,
                              zyl_hash_callback_eq_fn* equals_fn,
                              zyl_hash_callback_destroy_fn* destroy_key_fn,
                              zyl_hash_callback_destroy_fn* destroy_value_fn, size_t max_items) {
  return NewCache(allocator, hash_fn, equals_fn, destroy_key_fn, destroy_value_fn, max_items,
                  &kFifoVtable, nullptr);
}

zyl_cache* zyl_cache_new_lru(zyl_allocator* allocator, zyl_hash_fn* hash_fn,
                             zyl_hash_callback_eq_fn* equals_fn,
                             zyl_hash_callback_destroy_fn* destroy_key_fn,
                             zyl_hash_callback_destroy_fn* destroy_value_fn, size_t max_items) {
  return NewCache(allocator, hash_fn, equals_fn, destroy_key_fn, destroy_value_fn, max_items,
                  &kLruVtable, &kLruExtras);
}

void zyl_cache_destroy(zyl_cache* cache) { cache->vtable->destroy(cache); }

int zyl_cache_find(zyl_cache* cache, const void* key, void** p_value) {
  return cache->vtable->find(cache, key, p_value);
}

int zyl_cache_put(zyl_cache* cache, const void* key, void* p_value) {
  return cache->vtable->put(cache, key, p_value);
}

int zyl_cache_remove(zyl_cache* cache, const void* key) {
  return cache->vtable->remove(cache, key);
}

void zyl_cache_clear(zyl_cache* cache) { cache->vtable->clear(cache); }

size_t zyl_cache_get_element_count(const zyl_cache* cache) {
  return cache->vtable->get_element_count(cache);
}

void* zyl_lru_cache_use_lru_element(zyl_cache* cache) {
  return Extras(cache)->use_lru_element(cache);
}

void* zyl_lru_cache_get_mru_element(const zyl_cache* cache) {
  return Extras(cache)->get_mru_element(cache);
}

}  // extern "C"
