#pragma once
// A hash table whose entries are also linked in insertion (or use) order, oldest at the front.
// The caches are built on it.

#include <stddef.h>

#include <zyl/common/c_linkage.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/linked_list.h>

struct zyl_linked_hash_table {
  struct zyl_allocator* allocator;
  struct zyl_list list;
  struct zyl_hash_table table;  // values are the nodes below
  zyl_hash_callback_destroy_fn* user_on_value_destroy;
  zyl_hash_callback_destroy_fn* user_on_key_destroy;
};

struct zyl_linked_hash_table_node {
  struct zyl_list_node node;
  struct zyl_linked_hash_table* table;
  const void* key;
  void* value;
};

ZYL_EXTERN_C_BEGIN

int zyl_linked_hash_table_init(struct zyl_linked_hash_table* table, struct zyl_allocator* allocator,
                               zyl_hash_fn* hash_fn, zyl_hash_callback_eq_fn* equals_fn,
                               zyl_hash_callback_destroy_fn* destroy_key_fn,
                               zyl_hash_callback_destroy_fn* destroy_value_fn,
                               size_t initial_item_count);
void zyl_linked_hash_table_clean_up(struct zyl_linked_hash_table* table);

// The entry goes to the back; an existing entry of the key is replaced (its value destroyed when
// it is a different pointer).
int zyl_linked_hash_table_put(struct zyl_linked_hash_table* table, const void* key, void* value);
// 0 always; the value is null when the key is absent.
int zyl_linked_hash_table_find(struct zyl_linked_hash_table* table, const void* key,
                               void** p_value);
int zyl_linked_hash_table_find_and_move_to_back(struct zyl_linked_hash_table* table,
                                                const void* key, void** p_value);
void zyl_linked_hash_table_move_node_to_back(struct zyl_linked_hash_table* table,
                                             struct zyl_linked_hash_table_node* node);
// The callbacks destroy the key and value of a present key.
int zyl_linked_hash_table_remove(struct zyl_linked_hash_table* table, const void* key);
void zyl_linked_hash_table_clear(struct zyl_linked_hash_table* table);
size_t zyl_linked_hash_table_get_element_count(const struct zyl_linked_hash_table* table);

// Oldest node first; null when empty.
struct zyl_linked_hash_table_node* zyl_linked_hash_table_front(
    const struct zyl_linked_hash_table* table);
struct zyl_linked_hash_table_node* zyl_linked_hash_table_back(
    const struct zyl_linked_hash_table* table);

ZYL_EXTERN_C_END
