/*
 * Keeps equal-sized items as raw bytes in one contiguous block and copies them in and out with
 * memcpy. A list with an allocator owns its block and grows it; one without borrows the caller's
 * array, which is neither grown nor released. Appending goes through zyl_array_list_set_at, which
 * makes room with zyl_array_list_ensure_capacity before it writes. Growth moves the block, so
 * pointers from zyl_array_list_get_at_ptr do not survive it.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <cstdint>
#include <cstring>

namespace {

void AssertInvariant(const zyl_array_list* list) { ZYL_FATAL_ASSERT(!list->length || list->data); }

uint8_t* ItemAt(const zyl_array_list* list, size_t index) {
  return static_cast<uint8_t*>(list->data) + index * list->item_size;
}

}  // namespace

extern "C" {

int zyl_array_list_init_dynamic(zyl_array_list* list, zyl_allocator* alloc,
                                size_t initial_item_count, size_t item_size) {
  ZYL_FATAL_ASSERT_NOT_NULL(list);
  ZYL_FATAL_ASSERT_NOT_NULL(alloc);
  ZYL_FATAL_ASSERT(item_size > 0);
  *list = zyl_array_list{};
  size_t bytes = 0;
  if (zyl_mul_size_checked(initial_item_count, item_size, &bytes) != 0) return -1;
  // An initial count of zero acquires nothing; the first write allocates through
  // zyl_array_list_ensure_capacity.
  if (bytes != 0) {
    list->data = zyl_mem_acquire(alloc, bytes);
    list->current_size = bytes;
  }
  list->item_size = item_size;
  list->alloc = alloc;
  return 0;
}

void zyl_array_list_init_static(zyl_array_list* list, void* raw_array, size_t item_count,
                                size_t item_size) {
  ZYL_FATAL_ASSERT_NOT_NULL(list);
  ZYL_FATAL_ASSERT_NOT_NULL(raw_array);
  ZYL_FATAL_ASSERT(item_count > 0);
  ZYL_FATAL_ASSERT(item_size > 0);
  size_t bytes = 0;
  const bool no_overflow = !__builtin_mul_overflow(item_count, item_size, &bytes);
  ZYL_FATAL_ASSERT(no_overflow);
  list->alloc = nullptr;
  list->current_size = bytes;
  list->length = 0;
  list->item_size = item_size;
  list->data = raw_array;
  ZYL_FATAL_ASSERT(list->current_size == 0 || list->data);
}

void zyl_array_list_clean_up(zyl_array_list* list) {
  AssertInvariant(list);
  // Borrowed storage is left to its owner. The record is zeroed afterwards, so a second clean-up
  // finds nothing to release.
  if (list->alloc != nullptr && list->data != nullptr) zyl_mem_release(list->alloc, list->data);
  *list = zyl_array_list{};
}

size_t zyl_array_list_length(const zyl_array_list* list) {
  AssertInvariant(list);
  return list->length;
}

size_t zyl_array_list_capacity(const zyl_array_list* list) {
  AssertInvariant(list);
  // A cleaned-up list has an item size of zero, which would otherwise divide by zero.
  return list->item_size ? list->current_size / list->item_size : 0;
}

// Takes an index, not a count: with 8-byte items, index 4 needs 5 * 8 = 40 bytes.
int zyl_array_list_ensure_capacity(zyl_array_list* list, size_t index) {
  AssertInvariant(list);
  size_t required = 0;
  // SIZE_MAX is tested first because index + 1 would wrap to 0 and seem to need no room.
  if (index == SIZE_MAX || zyl_mul_size_checked(list->item_size, index + 1, &required) != 0) {
    return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  }
  if (list->current_size >= required) return 0;
  if (list->alloc == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);

  size_t doubled = 0;
  if (__builtin_mul_overflow(list->current_size, size_t{2}, &doubled)) {
    return zyl_raise_error(ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
  }
  // Doubling keeps repeated appends cheap, and a distant index gets just what it needs. From 32
  // bytes of 8-byte items, index 4 gives max(40, 64) = 64, and index 20 gives max(168, 64) = 168.
  // An empty list doubles to 0, so the requirement decides.
  const size_t new_size = required > doubled ? required : doubled;
  void* grown = zyl_mem_acquire(list->alloc, new_size);
  if (list->data != nullptr) {
    std::memcpy(grown, list->data, list->current_size);
    zyl_mem_release(list->alloc, list->data);
  }
  list->data = grown;
  list->current_size = new_size;
  return 0;
}

int zyl_array_list_get_at(const zyl_array_list* list, void* item, size_t index) {
  AssertInvariant(list);
  if (index >= list->length) return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
  std::memcpy(item, ItemAt(list, index), list->item_size);
  return 0;
}

int zyl_array_list_get_at_ptr(const zyl_array_list* list, void** item, size_t index) {
  AssertInvariant(list);
  if (index >= list->length) return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
  *item = ItemAt(list, index);
  return 0;
}

// Overwrites an item or extends the list. Setting index 5 in a list of length 2 zeroes items 2 to
// 4 and makes the length 6. The source must not lie in this list's own block when the call may
// grow it, since growth releases that block before the copy.
int zyl_array_list_set_at(zyl_array_list* list, const void* item, size_t index) {
  AssertInvariant(list);
  if (zyl_array_list_ensure_capacity(list, index) != 0) return -1;
  std::memcpy(ItemAt(list, index), item, list->item_size);
  if (index >= list->length) {
    // Items skipped over are zero-filled, never left with stale storage bytes.
    if (index > list->length) {
      std::memset(ItemAt(list, list->length), 0, (index - list->length) * list->item_size);
    }
    list->length = index + 1;
  }
  return 0;
}

int zyl_array_list_push_back(zyl_array_list* list, const void* item) {
  AssertInvariant(list);
  if (zyl_array_list_set_at(list, item, list->length) != 0) {
    // For borrowed storage the growth failure arrives as an invalid index, but the caller of an
    // append gave no index, so it is reported as a full list instead.
    if (zyl_last_error() == ZYL_ERROR_INVALID_INDEX && list->alloc == nullptr) {
      return zyl_raise_error(ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
    }
    return -1;
  }
  return 0;
}

int zyl_array_list_pop_back(zyl_array_list* list) {
  AssertInvariant(list);
  if (list->length == 0) return zyl_raise_error(ZYL_ERROR_LIST_EMPTY);
  ZYL_FATAL_ASSERT(list->data);
  // The vacated slot is wiped while the block keeps its size, so a later push reuses it without
  // allocating.
  std::memset(ItemAt(list, list->length - 1), 0, list->item_size);
  --list->length;
  return 0;
}

void zyl_array_list_swap(zyl_array_list* list, size_t a, size_t b) {
  ZYL_FATAL_ASSERT(a < list->length);
  ZYL_FATAL_ASSERT(b < list->length);
  // Past this point the two items are distinct and cannot overlap, as the memcpy calls require.
  if (a == b) return;
  uint8_t* item1 = ItemAt(list, a);
  uint8_t* item2 = ItemAt(list, b);
  ZYL_FATAL_ASSERT(item1);
  ZYL_FATAL_ASSERT(item2);
  uint8_t scratch[128];
  size_t left = list->item_size;
  // Swapping through a fixed buffer avoids allocating for large items: a 300-byte item moves in
  // steps of 128, 128 and 44.
  while (left > 0) {
    const size_t step = left < sizeof(scratch) ? left : sizeof(scratch);
    std::memcpy(scratch, item1, step);
    std::memcpy(item1, item2, step);
    std::memcpy(item2, scratch, step);
    item1 += step;
    item2 += step;
    left -= step;
  }
}

// Exchanges the records and leaves the items where they are, so the cost does not depend on
// length. Both lists must own their storage through the same allocator; borrowed arrays are
// refused.
void zyl_array_list_swap_lists(zyl_array_list* list_a, zyl_array_list* list_b) {
  ZYL_FATAL_ASSERT(list_a->alloc);
  ZYL_FATAL_ASSERT(list_a->alloc == list_b->alloc);
  ZYL_FATAL_ASSERT(list_a->item_size == list_b->item_size);
  ZYL_FATAL_ASSERT(list_a != list_b);
  const zyl_array_list held = *list_a;
  *list_a = *list_b;
  *list_b = held;
}

}  // extern "C"
