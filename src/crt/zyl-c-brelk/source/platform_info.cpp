/*
 * Builds and serves a reference-counted lookup table from instance type name to platform
 * description. Creating a loader loads the system environment, sets up the lock and the table, and
 * inserts the built-in entries. Table keys and values are pointers into one static array, so the
 * table owns none of them and a found entry is not a copy. Lookups and counts take the loader's
 * lock, and the last release runs the destroy callback, which tears everything down.
 */
#include <zyl/brelk/brelk.h>
#include <zyl/brelk/platform_info.h>
#include <zyl/common/allocator.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/mutex.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/common/system_environment.h>

struct zyl_brelk_platform_info_loader {
  // Kept so that the destroy callback can free this struct with the allocator that made it.
  zyl_allocator* allocator;
  zyl_ref_count ref_count;
  zyl_system_environment* current_env;
  zyl_string* current_instance_type;  // never detected on this platform
  struct {
    zyl_mutex lock;
    // keyed by the address of the entry's name cursor; values are the entries
    zyl_hash_table compute_platform_info_table;
  } lock_data;
};

namespace {

// Builds a cursor initialiser from a string literal, leaving out the terminating zero: "eth0"
// takes 5 bytes and gives length 4. The argument must be a literal, since sizeof on a pointer
// would measure the pointer. The cast only fits the cursor's pointer type; the bytes must not be
// written.
#define CURSOR(text) \
  { sizeof(text) - 1, reinterpret_cast<uint8_t*>(const_cast<char*>(text)) }

const zyl_byte_cursor kNicsSingle[] = {CURSOR("eth0")};
const zyl_byte_cursor kNicsFirstGroup[] = {CURSOR("eth0"), CURSOR("eth1")};
const zyl_byte_cursor kNicsSecondGroup[] = {CURSOR("eth2"), CURSOR("eth3")};

// Fields are group number, interface names, number of names and processors in the group. The name
// count is written by hand and must match the array beside it.
const zyl_brelk_cpu_group_info kOneGroup[] = {{0, kNicsSingle, 1, 32}};
const zyl_brelk_cpu_group_info kOneGroupTwoNics[] = {{0, kNicsFirstGroup, 2, 64}};
// Two groups of 48 processors, 96 together, with eth0 and eth1 on group 0 and eth2 and eth3 on
// group 1. Entries that use this array must give a group count of 2.
const zyl_brelk_cpu_group_info kTwoGroups[] = {{0, kNicsFirstGroup, 2, 48},
                                               {1, kNicsSecondGroup, 2, 48}};

// Compute instance types of the platform's own catalogue. Not const: adding an entry whose name
// is already in the table brings its values in line with the stored one.
zyl_brelk_platform_info platform_infos[] = {
    {CURSOR("zc-net-50"), 50.0, kOneGroup, 1, false},
    {CURSOR("zc-net-100"), 100.0, kOneGroup, 1, true},
    {CURSOR("zc-net-200"), 200.0, kOneGroupTwoNics, 1, true},
    {CURSOR("zm-mem-100"), 100.0, kOneGroup, 1, false},
    {CURSOR("zm-mem-200"), 200.0, kTwoGroups, 2, false},
    {CURSOR("zg-accel-400"), 400.0, kTwoGroups, 2, true},
    {CURSOR("zg-accel-400d"), 400.0, kOneGroupTwoNics, 1, true},
    {CURSOR("zg-accel-800"), 800.0, kTwoGroups, 2, true},
};

bool CursorEqualsIgnoreCase(const void* a, const void* b) {
  return zyl_byte_cursor_eq_ignore_case(static_cast<const zyl_byte_cursor*>(a),
                                        static_cast<const zyl_byte_cursor*>(b));
}

// Stores a pointer to the entry and to the name inside it, so the entry must outlive the table. It
// takes no lock itself; its caller runs it while the loader is still being built and no one else
// can reach it.
void AddEntry(zyl_brelk_platform_info_loader* loader, zyl_brelk_platform_info* info) {
  ZYL_LOGF_TRACE(ZYL_LS_BRELK_GENERAL, "id=%p: adding platform entry for \"%.*s\".",
                 static_cast<void*>(loader), static_cast<int>(info->instance_type.len),
                 reinterpret_cast<const char*>(info->instance_type.ptr));
  zyl_hash_element* existing = nullptr;
  zyl_hash_table_find(&loader->lock_data.compute_platform_info_table, &info->instance_type,
                      &existing);
  if (existing != nullptr) {
    ZYL_LOGF_TRACE(ZYL_LS_BRELK_GENERAL,
                   "id=%p: existing entry for \"%.*s\" found, syncing the values.",
                   static_cast<void*>(loader), static_cast<int>(info->instance_type.len),
                   reinterpret_cast<const char*>(info->instance_type.ptr));
    const auto* stored = static_cast<const zyl_brelk_platform_info*>(existing->value);
    // The stored entry wins: its values overwrite those of the entry passed in, and the table
    // stays as it was.
    info->max_throughput_gbps = stored->max_throughput_gbps;
    info->has_recommended_configuration = stored->has_recommended_configuration;
    return;
  }
  // The insertion happens inside the asserted condition, so the check cannot be dropped without
  // losing the entry. Zero means success, hence the negation.
  ZYL_FATAL_ASSERT_TEXT(
      !zyl_hash_table_put(&loader->lock_data.compute_platform_info_table, &info->instance_type,
                          static_cast<void*>(info), nullptr),
      "!zyl_hash_table_put( &loader->lock_data.compute_platform_info_table, "
      "&info->instance_type, (void *)info, NULL) && \"hash table put failed!\"");
}

// Called through the reference count with the loader as its object. The struct is freed last,
// because the steps before it and the allocator argument are read from it.
void DestroyLoader(void* object) {
  auto* loader = static_cast<zyl_brelk_platform_info_loader*>(object);
  zyl_hash_table_clean_up(&loader->lock_data.compute_platform_info_table);
  zyl_mutex_clean_up(&loader->lock_data.lock);
  zyl_string_destroy(loader->current_instance_type);
  zyl_system_environment_release(loader->current_env);
  zyl_mem_release(loader->allocator, loader);
}

}  // namespace

extern "C" {

zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_new(zyl_allocator* allocator) {
  auto* loader = static_cast<zyl_brelk_platform_info_loader*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_brelk_platform_info_loader)));
  loader->allocator = allocator;
  loader->current_env = zyl_system_environment_load(allocator);
  ZYL_FATAL_ASSERT_TEXT(loader->current_env != nullptr,
                        "loader->current_env && \"Failed to load system environment\"");
  zyl_mutex_init(&loader->lock_data.lock);
  zyl_ref_count_init(&loader->ref_count, loader, DestroyLoader);
  // Hash and equality must both ignore case; with a case-sensitive hash, "ZC-NET-50" and
  // "zc-net-50" could land in different slots and never be compared. The null callbacks leave keys
  // and values alone, as they belong to the static array.
  ZYL_FATAL_ASSERT_TEXT(
      !zyl_hash_table_init(&loader->lock_data.compute_platform_info_table, allocator, 32,
                           zyl_hash_byte_cursor_ptr_ignore_case, CursorEqualsIgnoreCase, nullptr,
                           nullptr),
      "!zyl_hash_table_init( &loader->lock_data.compute_platform_info_table, allocator, 32, "
      "zyl_hash_byte_cursor_ptr_ignore_case, (zyl_hash_callback_eq_fn "
      "*)zyl_byte_cursor_eq_ignore_case, NULL, NULL) && \"Hash table init failed!\"");
  for (zyl_brelk_platform_info& info : platform_infos) AddEntry(loader, &info);
  return loader;
}

zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_acquire(
    zyl_brelk_platform_info_loader* loader) {
  if (loader != nullptr) zyl_ref_count_acquire(&loader->ref_count);
  return loader;
}

zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_release(
    zyl_brelk_platform_info_loader* loader) {
  if (loader != nullptr) zyl_ref_count_release(&loader->ref_count);
  return nullptr;
}

// The argument's address serves as a key for the lookup alone. For example, "ZG-ACCEL-400D" finds
// the entry "zg-accel-400d", while "zg-accel" finds nothing, since the whole name has to match.
const zyl_brelk_platform_info* zyl_brelk_platform_info_loader_find(
    zyl_brelk_platform_info_loader* loader, zyl_byte_cursor instance_type) {
  zyl_mutex_lock(&loader->lock_data.lock);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&loader->lock_data.compute_platform_info_table, &instance_type, &element);
  zyl_mutex_unlock(&loader->lock_data.lock);
  return element != nullptr ? static_cast<const zyl_brelk_platform_info*>(element->value)
                            : nullptr;
}

// A new loader reports 8, one for each built-in entry, as their names all differ.
size_t zyl_brelk_platform_info_loader_entry_count(zyl_brelk_platform_info_loader* loader) {
  zyl_mutex_lock(&loader->lock_data.lock);
  const size_t count =
      zyl_hash_table_get_entry_count(&loader->lock_data.compute_platform_info_table);
  zyl_mutex_unlock(&loader->lock_data.lock);
  return count;
}

}  // extern "C"
