/*
 * Implements an open-addressing hash table with Robin Hood probing; its settings and slots share
 * one allocated block, reached through the map's p_impl. A lookup walks from the key's home slot
 * and yields either the match or the distance at which an insertion may start; insertion then
 * grows the block if needed and places the entry. Removal shifts followers back, so there are no
 * deletion markers and probes can stop early. Both operations move entries, so element pointers
 * stay good only until the next insertion or removal. Iterators walk the same slots and adjust
 * their limit when they delete.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/string.h>

#include <cstddef>
#include <cstring>
#include <utility>

// A slot is empty exactly when its hash code is 0; stored codes are never 0.
struct hash_table_entry {
  // Must stay the first member: EntryOf turns an element pointer handed in by a caller into its
  // entry with a plain cast.
  zyl_hash_element element;
  uint64_t hash_code;
};

// Allocated with room for size slots, although slots is declared with one. size is a power of two,
// so mask (size - 1) replaces a modulo, and entry_count never exceeds max_load, which is below
// size.
struct hash_table_state {
  zyl_hash_fn* hash_fn;
  zyl_hash_callback_eq_fn* equals_fn;
  zyl_hash_callback_destroy_fn* destroy_key_fn;
  zyl_hash_callback_destroy_fn* destroy_value_fn;
  zyl_allocator* alloc;
  size_t size;
  size_t entry_count;
  size_t max_load;
  size_t mask;
  double max_load_factor;
  hash_table_entry slots[1];
};

namespace {

constexpr double kMaxLoadFactor = 0.95;
constexpr uint64_t kNullKeyHash = 42;

hash_table_state* State(const zyl_hash_table* map) {
  ZYL_FATAL_ASSERT_NOT_NULL(map);
  ZYL_FATAL_ASSERT_NOT_NULL(map->p_impl);
  return map->p_impl;
}

hash_table_entry* EntryOf(zyl_hash_element* element) {
  return reinterpret_cast<hash_table_entry*>(element);
}

// Steps from the entry's home slot to index, counted around the end of the array. With 8 slots,
// home 6 and index 1, the mask gives (1 - 6) & 7 = 3.
size_t ProbeDistance(const hash_table_state* state, size_t index, uint64_t hash_code) {
  return (index - static_cast<size_t>(hash_code)) & state->mask;
}

uint64_t HashFor(const hash_table_state* state, const void* key) {
  if (key == nullptr) return kNullKeyHash;
  const uint64_t code = state->hash_fn(key);
  // Code 0 marks an empty slot, so a key hashing to 0 is filed under 1; KeysMatch tells it from
  // others there.
  return code == 0 ? 1 : code;
}

// equals_fn runs only when the full codes agree and neither key is null. Keys it calls equal must
// therefore get the same code from hash_fn, or both are stored.
bool KeysMatch(const hash_table_state* state, const hash_table_entry& entry, uint64_t hash_code,
               const void* key) {
  if (entry.hash_code != hash_code) return false;
  if (entry.element.key == key) return true;
  return entry.element.key != nullptr && key != nullptr && state->equals_fn(entry.element.key, key);
}

// The matching entry, or null with the distance at which an insertion starts.
hash_table_entry* Lookup(hash_table_state* state, uint64_t hash_code, const void* key,
                         size_t* insert_distance) {
  for (size_t distance = 0;; ++distance) {
    const size_t index = (static_cast<size_t>(hash_code) + distance) & state->mask;
    hash_table_entry& entry = state->slots[index];
    // Placement lets the entry further from home take the slot, so a resident closer to home than
    // distance proves the key absent. At distance 2, a resident at distance 1 would have been
    // displaced by the key, had it been inserted.
    if (entry.hash_code == 0 || ProbeDistance(state, index, entry.hash_code) < distance) {
      if (insert_distance != nullptr) *insert_distance = distance;
      return nullptr;
    }
    if (KeysMatch(state, entry, hash_code, key)) return &entry;
  }
}

// Robin Hood placement of an entry known to be absent; returns the slot where it first landed.
hash_table_entry* Place(hash_table_state* state, hash_table_entry carried, size_t distance) {
  hash_table_entry* landed = nullptr;
  size_t index = (static_cast<size_t>(carried.hash_code) + distance) & state->mask;
  while (carried.hash_code != 0) {
    hash_table_entry& resident = state->slots[index];
    // The resident is displaced and carried on from its own distance; only the first swap places
    // the caller's entry. Ties leave the resident in place, which matches the stop test in Lookup.
    if (resident.hash_code == 0 || ProbeDistance(state, index, resident.hash_code) < distance) {
      std::swap(carried, resident);
      if (landed == nullptr) landed = &resident;
      distance = carried.hash_code == 0 ? 0 : ProbeDistance(state, index, carried.hash_code);
    }
    index = (index + 1) & state->mask;
    ++distance;
  }
  return landed;
}

// The cap of size - 1 keeps one slot free, and that free slot is what ends the loops in Lookup and
// Place. With a factor of 0.95, 2 slots give 1, 8 give 7 and 64 give 60.
void ComputeLimits(hash_table_state* state) {
  state->mask = state->size - 1;
  const auto by_factor =
      static_cast<size_t>(static_cast<double>(state->size) * state->max_load_factor);
  state->max_load = by_factor < state->mask ? by_factor : state->mask;
}

hash_table_state* NewState(zyl_allocator* alloc, size_t slot_count, const hash_table_state* like) {
  size_t slot_bytes = 0;
  size_t total = 0;
  if (zyl_mul_size_checked(slot_count, sizeof(hash_table_entry), &slot_bytes) != 0 ||
      zyl_add_size_checked(offsetof(hash_table_state, slots), slot_bytes, &total) != 0) {
    return nullptr;
  }
  auto* state = static_cast<hash_table_state*>(zyl_mem_calloc(alloc, 1, total));
  *state = *like;
  // The struct copy also brought over the first slot of like, which would pass for an entry when a
  // table is being grown. The other slots are zero from calloc.
  std::memset(state->slots, 0, sizeof(state->slots));
  state->alloc = alloc;
  state->size = slot_count;
  state->entry_count = 0;
  ComputeLimits(state);
  return state;
}

// The new block is filled before the old one is released, so a failure leaves the map as it was.
// Entries are moved with their stored hash codes; neither hash_fn nor a destroy callback runs.
int Grow(zyl_hash_table* map) {
  hash_table_state* old_state = map->p_impl;
  if (old_state->size > SIZE_MAX / 2) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  hash_table_state* grown = NewState(old_state->alloc, old_state->size * 2, old_state);
  if (grown == nullptr) return -1;
  for (size_t i = 0; i < old_state->size; ++i) {
    if (old_state->slots[i].hash_code == 0) continue;
    // Probing restarts at distance 0 because home slots depend on the mask: code 13 belongs in
    // slot 5 of 8 but in slot 13 of 16.
    Place(grown, old_state->slots[i], 0);
    ++grown->entry_count;
  }
  zyl_mem_release(old_state->alloc, old_state);
  map->p_impl = grown;
  return 0;
}

// Backward shift; returns the index of the slot left empty.
size_t RemoveEntry(hash_table_state* state, hash_table_entry* entry) {
  --state->entry_count;
  size_t index = static_cast<size_t>(entry - state->slots);
  for (;;) {
    const size_t next = (index + 1) & state->mask;
    const hash_table_entry& follower = state->slots[next];
    // An entry already at home must not move back, since probes for it start there and would miss
    // it. Take 8 slots with homes 3, 3 and 5 in slots 3, 4 and 5: removing slot 3 moves the second
    // entry into it, stops at slot 5 and empties slot 4.
    if (follower.hash_code == 0 || ProbeDistance(state, next, follower.hash_code) == 0) break;
    state->slots[index] = follower;
    index = next;
  }
  state->slots[index] = hash_table_entry{};
  return index;
}

// The key goes first, so a value destroyer must not rely on it. A null callback leaves that part
// to the caller.
void DestroyContents(const hash_table_state* state, const void* key, void* value) {
  if (state->destroy_key_fn != nullptr) state->destroy_key_fn(const_cast<void*>(key));
  if (state->destroy_value_fn != nullptr) state->destroy_value_fn(value);
}

void SeekOccupied(zyl_hash_iter* iter) {
  const hash_table_state* state = State(iter->map);
  for (size_t slot = iter->slot + 1; slot < iter->limit; ++slot) {
    if (state->slots[slot].hash_code != 0) {
      iter->slot = slot;
      iter->element = state->slots[slot].element;
      iter->status = ZYL_HASH_ITER_STATUS_READY_FOR_USE;
      return;
    }
  }
  iter->slot = iter->limit;
  iter->element = zyl_hash_element{};
  iter->status = ZYL_HASH_ITER_STATUS_DONE;
}

// Removes the iterator's current slot and arranges for the next step to look at it again.
void RemoveAtIterator(zyl_hash_iter* iter) {
  hash_table_state* state = State(iter->map);
  const size_t current = iter->slot;
  // Example with 4 slots: two entries of home 3 sit in slots 3 and 0. Slot 0 was visited first;
  // deleting at slot 3 pulls that entry back into slot 3 and ends the shift at 0, so the limit
  // drops to 3 and the entry is not visited twice.
  const size_t shift_end = RemoveEntry(state, &state->slots[current]);
  // A shift that wrapped, or ended past the limit, moved an element already visited (or never to
  // be visited) below the limit.
  if (shift_end < current || shift_end >= iter->limit) --iter->limit;
  iter->status = ZYL_HASH_ITER_STATUS_DELETE_CALLED;
  iter->slot = current - 1;  // wraps for slot 0; the next step adds 1
}

uint64_t Lookup3Of(const void* bytes, size_t len, uint32_t primary, uint32_t secondary) {
  zyl_lookup3_hashlittle2(bytes, len, &primary, &secondary);
  return (uint64_t{secondary} << 32) | primary;
}

// Shared by the C string, zyl_string and case-sensitive cursor hashes, so the same bytes give the
// same code whichever type holds them.
constexpr uint32_t kTextPrimary = 0x885a308d;
constexpr uint32_t kTextSecondary = 0x3243f6a8;

}  // namespace

extern "C" {

int zyl_hash_table_init(zyl_hash_table* map, zyl_allocator* alloc, size_t size,
                        zyl_hash_fn* hash_fn, zyl_hash_callback_eq_fn* equals_fn,
                        zyl_hash_callback_destroy_fn* destroy_key_fn,
                        zyl_hash_callback_destroy_fn* destroy_value_fn) {
  ZYL_FATAL_ASSERT_NOT_NULL(map);
  ZYL_FATAL_ASSERT_NOT_NULL(alloc);
  ZYL_FATAL_ASSERT_NOT_NULL(hash_fn);
  ZYL_FATAL_ASSERT_NOT_NULL(equals_fn);
  map->p_impl = nullptr;
  if (size > (size_t{1} << 63)) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  // Rounds up to a power of two, as the mask requires: 5 becomes 8. The minimum is 2 because a
  // single slot would give a max_load of 0.
  size_t slot_count = 2;
  while (slot_count < size) slot_count <<= 1;
  hash_table_state like{};
  like.hash_fn = hash_fn;
  like.equals_fn = equals_fn;
  like.destroy_key_fn = destroy_key_fn;
  like.destroy_value_fn = destroy_value_fn;
  like.max_load_factor = kMaxLoadFactor;
  map->p_impl = NewState(alloc, slot_count, &like);
  return map->p_impl == nullptr ? -1 : 0;
}

void zyl_hash_table_clean_up(zyl_hash_table* map) {
  ZYL_FATAL_ASSERT_NOT_NULL(map);
  if (map->p_impl == nullptr) return;
  zyl_hash_table_clear(map);
  zyl_mem_release(map->p_impl->alloc, map->p_impl);
  map->p_impl = nullptr;
}

int zyl_hash_table_find(const zyl_hash_table* map, const void* key, zyl_hash_element** p_elem) {
  hash_table_state* state = State(map);
  ZYL_FATAL_ASSERT_NOT_NULL(p_elem);
  hash_table_entry* entry = Lookup(state, HashFor(state, key), key, nullptr);
  *p_elem = entry == nullptr ? nullptr : &entry->element;
  return 0;
}

// An existing element comes back untouched, still with its old key pointer. A new one holds key
// and a null value, which the caller fills in.
int zyl_hash_table_find_or_insert(zyl_hash_table* map, const void* key, zyl_hash_element** p_elem,
                                  int* was_created) {
  hash_table_state* state = State(map);
  const uint64_t hash_code = HashFor(state, key);
  size_t distance = 0;
  hash_table_entry* entry = Lookup(state, hash_code, key, &distance);
  if (entry != nullptr) {
    if (p_elem != nullptr) *p_elem = &entry->element;
    if (was_created != nullptr) *was_created = 0;
    return 0;
  }
  if (state->entry_count == SIZE_MAX) return zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
  if (state->entry_count + 1 > state->max_load) {
    if (Grow(map) != 0) return -1;
    // Grow has released the old block, and the distance measured there means nothing under the new
    // mask.
    state = map->p_impl;
    distance = 0;
  }
  ++state->entry_count;
  hash_table_entry* landed = Place(state, hash_table_entry{{key, nullptr}, hash_code}, distance);
  if (p_elem != nullptr) *p_elem = &landed->element;
  if (was_created != nullptr) *was_created = 1;
  return 0;
}

int zyl_hash_table_put(zyl_hash_table* map, const void* key, void* value, int* was_created) {
  zyl_hash_element* element = nullptr;
  int created = 0;
  if (zyl_hash_table_find_or_insert(map, key, &element, &created) != 0) return -1;
  if (was_created != nullptr) *was_created = created;
  if (!created) {
    const hash_table_state* state = map->p_impl;
    // Re-putting the same pointer must not leave the table holding something destroyed.
    if (state->destroy_key_fn != nullptr && element->key != key) {
      state->destroy_key_fn(const_cast<void*>(element->key));
    }
    if (state->destroy_value_fn != nullptr && element->value != value) {
      state->destroy_value_fn(element->value);
    }
  }
  element->key = key;
  element->value = value;
  return 0;
}

// Ownership follows p_value: if given, it receives the key and value and no destroyer runs; if
// null, both are destroyed.
int zyl_hash_table_remove(zyl_hash_table* map, const void* key, zyl_hash_element* p_value,
                          int* was_present) {
  hash_table_state* state = State(map);
  hash_table_entry* entry = Lookup(state, HashFor(state, key), key, nullptr);
  if (was_present != nullptr) *was_present = entry != nullptr;
  if (entry == nullptr) return 0;
  // Copied out first, since the backward shift overwrites this slot.
  const zyl_hash_element old = entry->element;
  RemoveEntry(state, entry);
  if (p_value != nullptr) {
    *p_value = old;
  } else {
    DestroyContents(state, old.key, old.value);
  }
  return 0;
}

// p_value must point into this table's slots, as the pointers from find do; an iterator's element
// is a copy and fails the assertion. Nothing is destroyed, so the caller must take the key and
// value beforehand.
int zyl_hash_table_remove_element(zyl_hash_table* map, zyl_hash_element* p_value) {
  hash_table_state* state = State(map);
  ZYL_FATAL_ASSERT_NOT_NULL(p_value);
  hash_table_entry* entry = EntryOf(p_value);
  ZYL_FATAL_ASSERT(entry >= state->slots && entry < state->slots + state->size);
  RemoveEntry(state, entry);
  return 0;
}

void zyl_hash_table_clear(zyl_hash_table* map) {
  hash_table_state* state = State(map);
  if (state->destroy_key_fn != nullptr || state->destroy_value_fn != nullptr) {
    for (size_t i = 0; i < state->size; ++i) {
      const hash_table_entry& entry = state->slots[i];
      if (entry.hash_code != 0) DestroyContents(state, entry.element.key, entry.element.value);
    }
  }
  std::memset(static_cast<void*>(state->slots), 0, sizeof(hash_table_entry) * state->size);
  state->entry_count = 0;
}

size_t zyl_hash_table_get_entry_count(const zyl_hash_table* map) { return State(map)->entry_count; }

zyl_hash_iter zyl_hash_table_iter_begin(const zyl_hash_table* map) {
  zyl_hash_iter iter{};
  iter.map = map;
  iter.limit = State(map)->size;
  iter.slot = SIZE_MAX;  // the first step adds 1
  SeekOccupied(&iter);
  return iter;
}

void zyl_hash_table_iter_next(zyl_hash_iter* iter) {
  ZYL_FATAL_ASSERT_NOT_NULL(iter);
  SeekOccupied(iter);
}

bool zyl_hash_table_iter_done(const zyl_hash_iter* iter) {
  ZYL_FATAL_ASSERT_NOT_NULL(iter);
  // After a deletion this stays false until the next step, because slot then lies one before the
  // deleted position.
  return iter->slot == iter->limit;
}

void zyl_hash_table_iter_delete(zyl_hash_iter* iter, bool destroy_contents) {
  ZYL_FATAL_ASSERT_NOT_NULL(iter);
  ZYL_FATAL_ASSERT(iter->status == ZYL_HASH_ITER_STATUS_READY_FOR_USE);
  const hash_table_state* state = State(iter->map);
  if (destroy_contents) {
    const hash_table_entry& entry = state->slots[iter->slot];
    DestroyContents(state, entry.element.key, entry.element.value);
  }
  RemoveAtIterator(iter);
}

// The callback gets the live element and may change its value in place. It must not insert or
// remove by itself, since state is read once and the walk depends on slot positions; removal is
// requested through the flags.
int zyl_hash_table_foreach(zyl_hash_table* map, zyl_hash_table_foreach_fn* callback,
                           void* context) {
  hash_table_state* state = State(map);
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(map); !zyl_hash_table_iter_done(&iter);
       zyl_hash_table_iter_next(&iter)) {
    const int flags = callback(context, &state->slots[iter.slot].element);
    // Handled before the error flag, so a callback may ask for both. No destroyer runs here: the
    // callback has to deal with the key and value.
    if (flags & ZYL_COMMON_HASH_TABLE_ITER_DELETE) RemoveAtIterator(&iter);
    if (flags & ZYL_COMMON_HASH_TABLE_ITER_ERROR) {
      if (zyl_last_error() == ZYL_ERROR_SUCCESS) zyl_raise_error(ZYL_ERROR_UNKNOWN);
      return -1;
    }
    if (!(flags & ZYL_COMMON_HASH_TABLE_ITER_CONTINUE)) return 0;
  }
  return 0;
}

uint64_t zyl_hash_c_string(const void* item) {
  const char* text = static_cast<const char*>(item);
  return Lookup3Of(text, std::strlen(text), kTextPrimary, kTextSecondary);
}

uint64_t zyl_hash_string(const void* item) {
  const auto* str = static_cast<const zyl_string*>(item);
  return Lookup3Of(str->bytes, str->len, kTextPrimary, kTextSecondary);
}

uint64_t zyl_hash_byte_cursor_ptr(const void* item) {
  const auto* cursor = static_cast<const zyl_byte_cursor*>(item);
  return Lookup3Of(cursor->ptr, cursor->len, kTextPrimary, kTextSecondary);
}

// Each byte is mapped through the lower-case table before mixing, so texts that differ only in
// that mapping hash alike. A null or empty cursor yields the start value.
uint64_t zyl_hash_byte_cursor_ptr_ignore_case(const void* item) {
  const auto* cursor = static_cast<const zyl_byte_cursor*>(item);
  const uint8_t* to_lower = zyl_lookup_table_to_lower_get();
  uint64_t hash = 0xcbf29ce484222325ULL;
  if (cursor->ptr == nullptr) return hash;
  for (size_t i = 0; i < cursor->len; ++i) {
    hash ^= to_lower[cursor->ptr[i]];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t zyl_hash_ptr(const void* item) {
  const auto value = reinterpret_cast<uintptr_t>(item);
  uint8_t bytes[8];
  // Low byte first, so the code does not depend on the machine's byte order. Widening to 64 bits
  // keeps shifts of up to 56 valid where pointers are narrower.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(uint64_t{value} >> (8 * i));
  return Lookup3Of(bytes, sizeof(bytes), 0x28aed2a6, 0x2b7e1516);
}

uint64_t zyl_hash_combine(uint64_t item1, uint64_t item2) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(item1 >> (8 * i));
  return Lookup3Of(bytes, sizeof(bytes), static_cast<uint32_t>(item2 >> 32),
                   static_cast<uint32_t>(item2));
}

bool zyl_ptr_eq(const void* a, const void* b) { return a == b; }

bool zyl_hash_callback_string_eq(const void* a, const void* b) {
  if (a == b) return true;
  const auto* left = static_cast<const zyl_string*>(a);
  const auto* right = static_cast<const zyl_string*>(b);
  return left->len == right->len && std::memcmp(left->bytes, right->bytes, left->len) == 0;
}

void zyl_hash_callback_string_destroy(void* a) { zyl_string_destroy(static_cast<zyl_string*>(a)); }

}  // extern "C"
