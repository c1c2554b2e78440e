/*
 * Combines a hash table with a linked list that keeps the entries in the order they were put or
 * last moved to the back. Each hash element's value is a node that holds the user's value, a list
 * link and a pointer to its table. Removal, clearing and clean-up go through the hash table, whose
 * value destroyer unlinks and frees the node, so the two structures stay in step. Since nodes
 * point back to the table struct, it must stay at the same address while it has entries.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/linked_hash_table.h>

#include <cstring>

namespace {

using HashNode = zyl_linked_hash_table_node;

HashNode* NodeOf(zyl_list_node* link) { return ZYL_CONTAINER_OF(link, HashNode, node); }

void ReleaseNode(HashNode* node, bool destroy_value) {
  zyl_linked_hash_table* table = node->table;
  if (destroy_value && table->user_on_value_destroy != nullptr) {
    table->user_on_value_destroy(node->value);
  }
  zyl_list_remove(&node->node);
  zyl_mem_release(table->allocator, node);
}

// The hash table's value destroyer: the user's value, then the node itself.
void DestroyNode(void* value) { ReleaseNode(static_cast<HashNode*>(value), true); }

}  // namespace

extern "C" {

int zyl_linked_hash_table_init(zyl_linked_hash_table* table, zyl_allocator* allocator,
                               zyl_hash_fn* hash_fn, zyl_hash_callback_eq_fn* equals_fn,
                               zyl_hash_callback_destroy_fn* destroy_key_fn,
                               zyl_hash_callback_destroy_fn* destroy_value_fn,
                               size_t initial_item_count) {
  ZYL_FATAL_ASSERT_NOT_NULL(table);
  table->allocator = allocator;
  // The hash table gets this callback as well; the copy kept here is for put, which replaces keys
  // itself.
  table->user_on_key_destroy = destroy_key_fn;
  table->user_on_value_destroy = destroy_value_fn;
  zyl_list_init(&table->list);
  return zyl_hash_table_init(&table->table, allocator, initial_item_count, hash_fn, equals_fn,
                             destroy_key_fn, DestroyNode);
}

void zyl_linked_hash_table_clean_up(zyl_linked_hash_table* table) {
  // Comes before the wipe, because releasing the nodes still needs the allocator, the value
  // callback and the list.
  zyl_hash_table_clean_up(&table->table);
  std::memset(static_cast<void*>(table), 0, sizeof(*table));
}

int zyl_linked_hash_table_put(zyl_linked_hash_table* table, const void* key, void* value) {
  // Made before the insertion, so that a failed insertion has only this node to release and leaves
  // the entries as they were.
  auto* node = static_cast<HashNode*>(zyl_mem_calloc(table->allocator, 1, sizeof(HashNode)));
  zyl_hash_element* element = nullptr;
  int created = 0;
  if (zyl_hash_table_find_or_insert(&table->table, key, &element, &created) != 0) {
    zyl_mem_release(table->allocator, node);
    return -1;
  }
  // Replacing an entry also moves it to the back, as the old node is released and the new one
  // appended.
  if (!created) {
    auto* old = static_cast<HashNode*>(element->value);
    // Re-putting the value the entry already holds must not destroy it.
    ReleaseNode(old, old->value != value);
    if (element->key != key && table->user_on_key_destroy != nullptr) {
      table->user_on_key_destroy(const_cast<void*>(element->key));
    }
    element->key = key;
  }
  node->table = table;
  node->key = key;
  node->value = value;
  // Until this line the element holds null or a released node, so the destroy callbacks run above
  // must not use this table.
  element->value = node;
  zyl_list_push_back(&table->list, &node->node);
  return 0;
}

// A null *p_value means an absent key or a stored null; the result is 0 either way. The order is
// not touched.
int zyl_linked_hash_table_find(zyl_linked_hash_table* table, const void* key, void** p_value) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&table->table, key, &element);
  *p_value = element == nullptr ? nullptr : static_cast<HashNode*>(element->value)->value;
  return 0;
}

int zyl_linked_hash_table_find_and_move_to_back(zyl_linked_hash_table* table, const void* key,
                                                void** p_value) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&table->table, key, &element);
  if (element == nullptr) {
    *p_value = nullptr;
    return 0;
  }
  auto* node = static_cast<HashNode*>(element->value);
  zyl_linked_hash_table_move_node_to_back(table, node);
  *p_value = node->value;
  return 0;
}

// Only relinks the node, which must already be in this table's list; the hash element pointing to
// it stays valid.
void zyl_linked_hash_table_move_node_to_back(zyl_linked_hash_table* table, HashNode* node) {
  zyl_list_remove(&node->node);
  zyl_list_push_back(&table->list, &node->node);
}

int zyl_linked_hash_table_remove(zyl_linked_hash_table* table, const void* key) {
  return zyl_hash_table_remove(&table->table, key, nullptr, nullptr);
}

void zyl_linked_hash_table_clear(zyl_linked_hash_table* table) {
  zyl_hash_table_clear(&table->table);
}

size_t zyl_linked_hash_table_get_element_count(const zyl_linked_hash_table* table) {
  return zyl_hash_table_get_entry_count(&table->table);
}

// Gives the entry that was put or moved to the back the longest ago.
HashNode* zyl_linked_hash_table_front(const zyl_linked_hash_table* table) {
  zyl_list_node* link = zyl_list_front(&table->list);
  return link == nullptr ? nullptr : NodeOf(link);
}

HashNode* zyl_linked_hash_table_back(const zyl_linked_hash_table* table) {
  zyl_list_node* link = zyl_list_back(&table->list);
  return link == nullptr ? nullptr : NodeOf(link);
}

}  // extern "C"
