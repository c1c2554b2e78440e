#pragma once
// A growable array of fixed-size items, copied in and out by value. Dynamic lists own their
// storage and grow by doubling; static lists work inside the caller's array and never grow.

#include <stddef.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;

struct zyl_array_list {
  struct zyl_allocator* alloc;  // null for a static list
  size_t current_size;          // bytes of storage
  size_t length;                // items in use
  size_t item_size;
  void* data;  // null only while current_size is 0
};

ZYL_EXTERN_C_BEGIN

int zyl_array_list_init_dynamic(struct zyl_array_list* list, struct zyl_allocator* alloc,
                                size_t initial_item_count, size_t item_size);
void zyl_array_list_init_static(struct zyl_array_list* list, void* raw_array, size_t item_count,
                                size_t item_size);
// Releases a dynamic list's storage and zeroes the list.
void zyl_array_list_clean_up(struct zyl_array_list* list);

size_t zyl_array_list_length(const struct zyl_array_list* list);
// Items the storage holds.
size_t zyl_array_list_capacity(const struct zyl_array_list* list);

// Makes room for item number `index`: to the larger of what it needs and twice the current size.
// A static list that is too small raises ZYL_ERROR_INVALID_INDEX.
int zyl_array_list_ensure_capacity(struct zyl_array_list* list, size_t index);

int zyl_array_list_get_at(const struct zyl_array_list* list, void* item, size_t index);
// The address of item `index` inside the list (valid until the list changes).
int zyl_array_list_get_at_ptr(const struct zyl_array_list* list, void** item, size_t index);
// Past the end the length becomes index + 1; the items in between are zero-filled.
int zyl_array_list_set_at(struct zyl_array_list* list, const void* item, size_t index);
// A full static list raises ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE.
int zyl_array_list_push_back(struct zyl_array_list* list, const void* item);
// An empty list raises ZYL_ERROR_LIST_EMPTY; the removed item's bytes are zeroed.
int zyl_array_list_pop_back(struct zyl_array_list* list);

void zyl_array_list_swap(struct zyl_array_list* list, size_t a, size_t b);
// Exchanges two dynamic lists of the same allocator and item size.
void zyl_array_list_swap_lists(struct zyl_array_list* list_a, struct zyl_array_list* list_b);

ZYL_EXTERN_C_END
