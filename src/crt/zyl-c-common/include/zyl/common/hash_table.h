#pragma once
// The runtime's associative container: open addressing with Robin Hood probing and backward-shift
// removal, keyed by the caller's hash and equality functions, with optional destroy callbacks.
// The table is one block (header and slots) behind a handle; an element's address stays valid
// until the next insertion or removal.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_byte_cursor;
struct zyl_string;

typedef uint64_t(zyl_hash_fn)(const void* key);
typedef bool(zyl_hash_callback_eq_fn)(const void* a, const void* b);
typedef void(zyl_hash_callback_destroy_fn)(void* key_or_value);

struct zyl_hash_element {
  const void* key;
  void* value;
};

struct zyl_hash_table {
  struct hash_table_state* p_impl;  // null after a failed init or after clean-up
};

enum zyl_hash_iter_status {
  ZYL_HASH_ITER_STATUS_DONE = 0,
  ZYL_HASH_ITER_STATUS_DELETE_CALLED = 1,
  ZYL_HASH_ITER_STATUS_READY_FOR_USE = 2,
};

struct zyl_hash_iter {
  const struct zyl_hash_table* map;
  struct zyl_hash_element element;
  size_t slot;
  size_t limit;
  enum zyl_hash_iter_status status;
};

// Flags a foreach callback returns.
enum {
  ZYL_COMMON_HASH_TABLE_ITER_CONTINUE = 1,
  ZYL_COMMON_HASH_TABLE_ITER_DELETE = 2,
  ZYL_COMMON_HASH_TABLE_ITER_ERROR = 4,
};

typedef int(zyl_hash_table_foreach_fn)(void* context, struct zyl_hash_element* element);

ZYL_EXTERN_C_BEGIN

// The slot count is the request raised to at least 2 and then to a power of two.
int zyl_hash_table_init(struct zyl_hash_table* map, struct zyl_allocator* alloc, size_t size,
                        zyl_hash_fn* hash_fn, zyl_hash_callback_eq_fn* equals_fn,
                        zyl_hash_callback_destroy_fn* destroy_key_fn,
                        zyl_hash_callback_destroy_fn* destroy_value_fn);
void zyl_hash_table_clean_up(struct zyl_hash_table* map);

// Always 0; the element is null when the key is absent.
int zyl_hash_table_find(const struct zyl_hash_table* map, const void* key,
                        struct zyl_hash_element** p_elem);
// An absent key is inserted with a null value; `was_created` tells which happened.
int zyl_hash_table_find_or_insert(struct zyl_hash_table* map, const void* key,
                                  struct zyl_hash_element** p_elem, int* was_created);
// A present key keeps one copy of each pointer: the old key is destroyed when it is a different
// pointer, the old value when it is a different pointer.
int zyl_hash_table_put(struct zyl_hash_table* map, const void* key, void* value, int* was_created);
// With `p_value` the old pair is handed over and nothing is destroyed.
int zyl_hash_table_remove(struct zyl_hash_table* map, const void* key,
                          struct zyl_hash_element* p_value, int* was_present);
// Removes that slot; no destroy callback runs.
int zyl_hash_table_remove_element(struct zyl_hash_table* map, struct zyl_hash_element* p_value);
void zyl_hash_table_clear(struct zyl_hash_table* map);
size_t zyl_hash_table_get_entry_count(const struct zyl_hash_table* map);

int zyl_hash_table_foreach(struct zyl_hash_table* map, zyl_hash_table_foreach_fn* callback,
                           void* context);

struct zyl_hash_iter zyl_hash_table_iter_begin(const struct zyl_hash_table* map);
void zyl_hash_table_iter_next(struct zyl_hash_iter* iter);
bool zyl_hash_table_iter_done(const struct zyl_hash_iter* iter);
// Removes the current element so that the next iter_next still visits every other element once.
void zyl_hash_table_iter_delete(struct zyl_hash_iter* iter, bool destroy_contents);

// Hashes (lookup3 unless named otherwise) and the usual callbacks.
uint64_t zyl_hash_c_string(const void* item);
uint64_t zyl_hash_string(const void* item);
uint64_t zyl_hash_byte_cursor_ptr(const void* item);
uint64_t zyl_hash_byte_cursor_ptr_ignore_case(const void* item);  // FNV-1a, ASCII lower-cased
uint64_t zyl_hash_ptr(const void* item);
uint64_t zyl_hash_combine(uint64_t item1, uint64_t item2);
bool zyl_ptr_eq(const void* a, const void* b);
bool zyl_hash_callback_string_eq(const void* a, const void* b);
void zyl_hash_callback_string_destroy(void* a);

// Bob Jenkins' lookup3 in its two-value form: both values go in as the initial values and come
// out as the results (primary, secondary).
void zyl_lookup3_hashlittle2(const void* key, size_t length, uint32_t* pc, uint32_t* pb);

ZYL_EXTERN_C_END
