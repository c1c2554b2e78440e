/*
 * Stores the dynamic part of the HPACK index space and answers look-ups that span it and the
 * static table. An insert evicts from the old end until the new entry fits under max_size,
 * enlarges the ring if no slot is free, steps head back by one and stores its own copy of the
 * header. The size field counts HPACK bytes, count counts entries and capacity counts slots. The
 * look-ups hold physical slots, which stay put when head moves, so an insert adds one element and
 * only a reallocation refills them. Index arithmetic relative to head turns slots into HPACK
 * indices and back.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/hpack.h>

#include <cstring>

#include "hpack_static_table.h"

// The dynamic table of one direction: a ring of entries, newest at `head`, with two reverse
// look-ups keyed by the stored entries themselves. Both look-ups are rebuilt whenever the ring
// moves, since their keys point into it.

namespace {

constexpr size_t kHpackInitialSlots = 512;
constexpr size_t kHpackEntryOverhead = 32;
constexpr size_t kHpackFirstDynamicIndex = ZYL_HPACK_STATIC_TABLE_LAST_INDEX + 1;

// Insertion and eviction must use this same sum, or context->size drifts. A 4-byte name with a
// 6-byte value counts as 4 + 6 + 32 = 42.
size_t HpackEntrySize(const zyl_http_header* header) {
  return header->name.len + header->value.len + kHpackEntryOverhead;
}

// The entry at head has the first dynamic index, and higher indices are older. With capacity 512
// and head 510, the entry three places past the newest is in slot 513 % 512 = 1. Capacity must not
// be zero, which holds while the table has an entry.
size_t HpackSlotOfIndex(const zyl_hpack_context* context, size_t index) {
  return (context->head + index - kHpackFirstDynamicIndex) % context->capacity;
}

// Inverse of HpackSlotOfIndex. A slot below head has wrapped round, so capacity is added before
// subtracting: slot 1 with head 510 and capacity 512 gives 513 - 510 = 3 places past the first
// dynamic index.
size_t HpackIndexOfSlot(const zyl_hpack_context* context, size_t slot) {
  const size_t unwrapped = slot < context->head ? slot + context->capacity : slot;
  return unwrapped - context->head + kHpackFirstDynamicIndex;
}

void* HpackSlotAsValue(size_t slot) { return reinterpret_cast<void*>(slot); }
size_t HpackValueAsSlot(const void* value) { return reinterpret_cast<size_t>(value); }

int HpackPutReverse(zyl_hpack_context* context, size_t slot) {
  const zyl_http_header* entry = &context->entries[slot];
  if (zyl_hash_table_put(&context->reverse_lookup, entry, HpackSlotAsValue(slot), nullptr) != 0) {
    return -1;
  }
  // One element stands for all entries sharing a name. Eviction goes oldest first, so the newest
  // entry, which owns the element, is the last of them to leave.
  return zyl_hash_table_put(&context->reverse_lookup_name_only, entry, HpackSlotAsValue(slot),
                            nullptr);
}

// Drops the look-up element only while it still names this entry: a newer equal entry owns it.
int HpackRemoveReverse(zyl_hash_table* table, const zyl_http_header* entry) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(table, entry, &element);
  if (element == nullptr || element->key != entry) return 0;
  return zyl_hash_table_remove_element(table, element);
}

// Takes entries off the old end until the size fits. A target of 0 empties the table, because each
// entry counts for at least 32.
int HpackEvictTo(zyl_hpack_context* context, size_t target_size) {
  // The count test also keeps the modulo below from dividing by zero when the ring has no slots.
  while (context->size > target_size && context->count > 0) {
    const size_t slot = (context->head + context->count - 1) % context->capacity;
    zyl_http_header* oldest = &context->entries[slot];
    context->count -= 1;
    context->size -= HpackEntrySize(oldest);
    // Both removals hash and compare the header's text, so they must come before the block holding
    // it is released.
    if (HpackRemoveReverse(&context->reverse_lookup, oldest) != 0) {
      ZYL_LOGF_ERROR(context->log_subject, "id=%p [HPACK]: %s", context->log_id,
                     "Failed to remove header from the reverse lookup table");
      return -1;
    }
    if (HpackRemoveReverse(&context->reverse_lookup_name_only, oldest) != 0) {
      ZYL_LOGF_ERROR(context->log_subject, "id=%p [HPACK]: %s", context->log_id,
                     "Failed to remove header from the reverse lookup (name-only) table");
      return -1;
    }
    zyl_mem_release(context->allocator, oldest->name.ptr);
    *oldest = zyl_http_header{};
  }
  return 0;
}

int HpackReallocateSlots(zyl_hpack_context* context, size_t slots) {
  // The keys are addresses within the old array, so they are dropped before that array is
  // released.
  zyl_hash_table_clear(&context->reverse_lookup);
  zyl_hash_table_clear(&context->reverse_lookup_name_only);
  zyl_http_header* moved = nullptr;
  if (slots > 0) {
    moved = static_cast<zyl_http_header*>(
        zyl_mem_calloc(context->allocator, slots, sizeof(zyl_http_header)));
    if (moved == nullptr) return -1;
  }
  // Callers ask for at least count slots, so every entry is kept. Only the structs move; the text
  // blocks they point to stay where they are.
  const size_t kept = context->count < slots ? context->count : slots;
  for (size_t i = 0; i < kept; ++i) {
    moved[i] = context->entries[(context->head + i) % context->capacity];
  }
  zyl_mem_release(context->allocator, context->entries);
  context->entries = moved;
  context->count = kept;
  context->capacity = slots;
  context->head = 0;
  // Oldest first, so that of equal entries the newest owns the look-up, as after inserting.
  for (size_t i = kept; i > 0; --i) {
    if (HpackPutReverse(context, i - 1) != 0) return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

void zyl_hpack_context_init(zyl_hpack_context* context, zyl_allocator* allocator,
                            uint32_t log_subject, const void* log_id) {
  *context = zyl_hpack_context{};
  context->allocator = allocator;
  context->log_subject = log_subject;
  context->log_id = log_id;
  context->max_size = 4096;
  // At 32 or more per entry, a limit of 4096 admits at most 128 entries, so the ring grows only
  // after a resize.
  context->capacity = kHpackInitialSlots;
  context->entries = static_cast<zyl_http_header*>(
      zyl_mem_calloc(allocator, kHpackInitialSlots, sizeof(zyl_http_header)));
  zyl_hash_table_init(&context->reverse_lookup, allocator, kHpackInitialSlots,
                      zyl_hpack_hash_header_name_and_value, zyl_hpack_header_name_and_value_eq,
                      nullptr, nullptr);
  zyl_hash_table_init(&context->reverse_lookup_name_only, allocator, kHpackInitialSlots,
                      zyl_hpack_hash_header_name, zyl_hpack_header_name_eq, nullptr, nullptr);
}

void zyl_hpack_context_clean_up(zyl_hpack_context* context) {
  for (size_t i = 0; i < context->count; ++i) {
    zyl_mem_release(context->allocator,
                    context->entries[(context->head + i) % context->capacity].name.ptr);
  }
  zyl_mem_release(context->allocator, context->entries);
  zyl_hash_table_clean_up(&context->reverse_lookup);
  zyl_hash_table_clean_up(&context->reverse_lookup_name_only);
  *context = zyl_hpack_context{};
}

// Returns 0 when nothing matches. A full match wins over a name match, and the static table is
// asked before the dynamic one in both rounds. A full match on an empty value still returns its
// index but leaves found_value false.
size_t zyl_hpack_find_index(const zyl_hpack_context* context, const zyl_http_header* header,
                            bool search_value, bool* found_value) {
  *found_value = false;
  zyl_hash_element* element = nullptr;
  if (search_value) {
    const size_t index = zyl_hpack_static_find_name_and_value(header);
    if (index != 0) {
      *found_value = zyl_hpack_static_header(index)->value.len > 0;
      return index;
    }
    zyl_hash_table_find(&context->reverse_lookup, header, &element);
    if (element != nullptr) {
      *found_value = static_cast<const zyl_http_header*>(element->key)->value.len > 0;
      return HpackIndexOfSlot(context, HpackValueAsSlot(element->value));
    }
  }
  const size_t index = zyl_hpack_static_find_name(header->name);
  if (index != 0) return index;
  zyl_hash_table_find(&context->reverse_lookup_name_only, header, &element);
  if (element != nullptr) return HpackIndexOfSlot(context, HpackValueAsSlot(element->value));
  return 0;
}

const zyl_http_header* zyl_hpack_get_header(const zyl_hpack_context* context, size_t index) {
  // Index 0 is never valid, and with count 0 the first dynamic index is already out of range.
  if (index == 0 || index >= kHpackFirstDynamicIndex + context->count) {
    zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
    return nullptr;
  }
  if (index < kHpackFirstDynamicIndex) return zyl_hpack_static_header(index);
  return &context->entries[HpackSlotOfIndex(context, index)];
}

int zyl_hpack_insert_header(zyl_hpack_context* context, const zyl_http_header* header) {
  if (context->max_size == 0) return 0;
  const size_t entry_size = HpackEntrySize(header);
  if (entry_size > context->max_size) {
    // Larger than the whole table: it empties the table and is not stored.
    return HpackEvictTo(context, 0);
  }
  // The subtraction cannot wrap, since larger entries have returned above. With a limit of 4096
  // and an entry of 42, the table is cut to 4054 or less.
  if (HpackEvictTo(context, context->max_size - entry_size) != 0) return -1;
  if (context->count == context->capacity) {
    // A full ring of 512 slots becomes 768; one emptied by a resize starts again at 512.
    size_t grown = context->capacity == 0
                       ? kHpackInitialSlots
                       : static_cast<size_t>(static_cast<float>(context->capacity) * 1.5f);
    // A ring of one slot would not grow by half.
    if (grown <= context->capacity) grown = context->capacity + 1;
    if (HpackReallocateSlots(context, grown) != 0) return -1;
  }
  context->head = (context->head == 0 ? context->capacity : context->head) - 1;
  zyl_http_header* stored = &context->entries[context->head];
  *stored = zyl_http_header{};
  stored->compression = header->compression;
  const size_t bytes = header->name.len + header->value.len;
  if (bytes > 0) {
    // Name and value share one block that begins at name.ptr, so releasing name.ptr during
    // eviction or clean-up frees both.
    auto* block = static_cast<uint8_t*>(zyl_mem_acquire(context->allocator, bytes));
    if (block == nullptr) {
      // Undoes the step back; size and count have not been touched yet.
      context->head = (context->head + 1) % context->capacity;
      return -1;
    }
    if (header->name.len > 0) std::memcpy(block, header->name.ptr, header->name.len);
    if (header->value.len > 0) {
      std::memcpy(block + header->name.len, header->value.ptr, header->value.len);
    }
    stored->name = zyl_byte_cursor_from_array(block, header->name.len);
    stored->value = zyl_byte_cursor_from_array(block + header->name.len, header->value.len);
  }
  context->size += entry_size;
  context->count += 1;
  return HpackPutReverse(context, context->head);
}

int zyl_hpack_resize_dynamic_table(zyl_hpack_context* context, size_t new_max_size) {
  if (new_max_size == context->max_size) return 0;
  if (new_max_size > ZYL_HPACK_MAX_DYNAMIC_TABLE_SIZE) {
    ZYL_LOGF_ERROR(context->log_subject,
                   "id=%p [HPACK]: New dynamic table max size %zu is greater than the supported "
                   "max size (%zu)",
                   context->log_id, new_max_size,
                   static_cast<size_t>(ZYL_HPACK_MAX_DYNAMIC_TABLE_SIZE));
    return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  }
  if (HpackEvictTo(context, new_max_size) != 0) return -1;
  // Trims the ring to the live entries, so the next stored header finds it full and makes it grow.
  if (HpackReallocateSlots(context, context->count) != 0) return -1;
  // Set last, so that a failure above leaves the old limit in force.
  context->max_size = new_max_size;
  return 0;
}

size_t zyl_hpack_get_dynamic_table_max_size(const zyl_hpack_context* context) {
  return context->max_size;
}

}  // extern "C"
