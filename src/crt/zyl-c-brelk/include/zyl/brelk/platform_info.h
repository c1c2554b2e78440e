#pragma once
// The compute platforms the object-storage library knows: for each instance type its network
// throughput, its processor groups with their network interfaces, and whether a recommended
// configuration exists for it. The loader holds them in a table by name (case-insensitive).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_brelk_platform_info_loader;

struct zyl_brelk_cpu_group_info {
  uint16_t cpu_group;
  const struct zyl_byte_cursor* nic_name_array;
  size_t nic_name_array_length;
  size_t cpus_in_group;
};

struct zyl_brelk_platform_info {
  struct zyl_byte_cursor instance_type;
  double max_throughput_gbps;
  const struct zyl_brelk_cpu_group_info* cpu_group_info_array;
  size_t cpu_group_info_array_length;
  bool has_recommended_configuration;
};

ZYL_EXTERN_C_BEGIN

// One reference, with the built-in entries. Ends the process when the machine record cannot be
// read or the table cannot be built (start-up cannot go on without them).
struct zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_new(
    struct zyl_allocator* allocator);
struct zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_acquire(
    struct zyl_brelk_platform_info_loader* loader);
// Null is ignored; always returns null.
struct zyl_brelk_platform_info_loader* zyl_brelk_platform_info_loader_release(
    struct zyl_brelk_platform_info_loader* loader);

// The entry for an instance type, or null.
const struct zyl_brelk_platform_info* zyl_brelk_platform_info_loader_find(
    struct zyl_brelk_platform_info_loader* loader, struct zyl_byte_cursor instance_type);
size_t zyl_brelk_platform_info_loader_entry_count(struct zyl_brelk_platform_info_loader* loader);

// The library's loader while the library is started, else null; no reference is added.
struct zyl_brelk_platform_info_loader* zyl_brelk_library_platform_info_loader(void);

ZYL_EXTERN_C_END
