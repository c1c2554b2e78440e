#pragma once
// An intrusive doubly linked list with head and tail sentinels: the nodes live inside the records
// that are listed, so linking never allocates. A node that is in no list has null links.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/c_linkage.h>

struct zyl_list_node {
  struct zyl_list_node* next;
  struct zyl_list_node* prev;
};

struct zyl_list {
  struct zyl_list_node head;  // head.next is the first node, or &tail when empty
  struct zyl_list_node tail;
};

// The record that holds `node` as its member `member`.
#define ZYL_CONTAINER_OF(node, type, member) ((type*)(void*)((char*)(node)-offsetof(type, member)))

ZYL_EXTERN_C_BEGIN

static inline void zyl_list_node_reset(struct zyl_list_node* node) {
  node->next = 0;
  node->prev = 0;
}

static inline bool zyl_list_node_is_linked(const struct zyl_list_node* node) {
  return node->next != 0;
}

// A list must not be moved in memory while it is not empty (the sentinels are addressed).
static inline void zyl_list_init(struct zyl_list* list) {
  list->head.prev = 0;
  list->head.next = &list->tail;
  list->tail.prev = &list->head;
  list->tail.next = 0;
}

static inline bool zyl_list_empty(const struct zyl_list* list) {
  return list->head.next == &list->tail;
}

static inline struct zyl_list_node* zyl_list_begin(const struct zyl_list* list) {
  return list->head.next;
}

static inline const struct zyl_list_node* zyl_list_end(const struct zyl_list* list) {
  return &list->tail;
}

// The first node; null for an empty list.
static inline struct zyl_list_node* zyl_list_front(const struct zyl_list* list) {
  return zyl_list_empty(list) ? 0 : list->head.next;
}

static inline struct zyl_list_node* zyl_list_back(const struct zyl_list* list) {
  return zyl_list_empty(list) ? 0 : list->tail.prev;
}

static inline void zyl_list_insert_before(struct zyl_list_node* before,
                                          struct zyl_list_node* node) {
  node->prev = before->prev;
  node->next = before;
  before->prev->next = node;
  before->prev = node;
}

static inline void zyl_list_push_back(struct zyl_list* list, struct zyl_list_node* node) {
  zyl_list_insert_before(&list->tail, node);
}

static inline void zyl_list_push_front(struct zyl_list* list, struct zyl_list_node* node) {
  zyl_list_insert_before(list->head.next, node);
}

// Unlinks the node and clears its links.
static inline void zyl_list_remove(struct zyl_list_node* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  zyl_list_node_reset(node);
}

// Moves every node of `from` to the end of `to`, in order; `from` is left empty.
static inline void zyl_list_move_all_back(struct zyl_list* to, struct zyl_list* from) {
  if (zyl_list_empty(from)) return;
  struct zyl_list_node* first = from->head.next;
  struct zyl_list_node* last = from->tail.prev;
  first->prev = to->tail.prev;
  to->tail.prev->next = first;
  last->next = &to->tail;
  to->tail.prev = last;
  zyl_list_init(from);
}

ZYL_EXTERN_C_END
