#pragma once
// A binary heap over an array list. compare(a, b) > 0 means a must sit below b, so a compare that
// answers 1 when a's time is later than b's makes a min-heap on time. Items pushed with a node can
// be removed later through it; the node always knows its item's position.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/array_list.h>
#include <zyl/common/c_linkage.h>

typedef int(zyl_priority_queue_compare_fn)(const void* a, const void* b);

struct zyl_priority_queue {
  zyl_priority_queue_compare_fn* compare;
  struct zyl_array_list items;
  // Node addresses parallel to `items`; all zero until the first push with a node.
  struct zyl_array_list node_slots;
};

#define ZYL_PRIORITY_QUEUE_NOT_QUEUED SIZE_MAX

struct zyl_priority_queue_node {
  size_t position;  // ZYL_PRIORITY_QUEUE_NOT_QUEUED when the item is not in a queue
};

ZYL_EXTERN_C_BEGIN

int zyl_priority_queue_init_dynamic(struct zyl_priority_queue* queue, struct zyl_allocator* alloc,
                                    size_t initial_item_count, size_t item_size,
                                    zyl_priority_queue_compare_fn* compare);
// Over the caller's array: never grows, and refuses pushes with a node
// (ZYL_ERROR_UNSUPPORTED_OPERATION).
void zyl_priority_queue_init_static(struct zyl_priority_queue* queue, void* raw_array,
                                    size_t item_count, size_t item_size,
                                    zyl_priority_queue_compare_fn* compare);
void zyl_priority_queue_clean_up(struct zyl_priority_queue* queue);
bool zyl_priority_queue_is_valid(const struct zyl_priority_queue* queue);

int zyl_priority_queue_push(struct zyl_priority_queue* queue, const void* item);
int zyl_priority_queue_push_ref(struct zyl_priority_queue* queue, const void* item,
                                struct zyl_priority_queue_node* node);
// ZYL_ERROR_PRIORITY_QUEUE_EMPTY on an empty queue.
int zyl_priority_queue_pop(struct zyl_priority_queue* queue, void* item);
// ZYL_ERROR_PRIORITY_QUEUE_BAD_NODE for a node that is not queued here.
int zyl_priority_queue_remove(struct zyl_priority_queue* queue, void* item,
                              const struct zyl_priority_queue_node* node);
int zyl_priority_queue_top(const struct zyl_priority_queue* queue, void** item);
size_t zyl_priority_queue_size(const struct zyl_priority_queue* queue);

void zyl_priority_queue_node_init(struct zyl_priority_queue_node* node);

ZYL_EXTERN_C_END
