#pragma once
// The partitions table: for a region name, the facts of the partition it belongs to (DNS
// suffixes, FIPS and dual-stack support, name), read by the standard function "zyl.partition".

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_partitions_config;

ZYL_EXTERN_C_BEGIN

// Reference count 1, or null with ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED (or
// ..._PARTITIONS_UNSUPPORTED for a missing or non-text version) raised.
struct zyl_partitions_config* zyl_partitions_config_new_from_string(
    struct zyl_allocator* allocator, struct zyl_byte_cursor json);
struct zyl_partitions_config* zyl_partitions_config_acquire(struct zyl_partitions_config* config);
// Null is allowed; always returns null.
struct zyl_partitions_config* zyl_partitions_config_release(struct zyl_partitions_config* config);

// The outputs (compact JSON text, owned by the table) of the region's entry, else of the
// partition its name pattern maps to, else of "zyl". -1 with
// ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED when none of them is listed.
int zyl_partitions_config_lookup(const struct zyl_partitions_config* config,
                                 struct zyl_byte_cursor region, struct zyl_byte_cursor* out_info);

// The partition id that a region name's shape implies, empty when no pattern matches. The
// result points at static text.
struct zyl_byte_cursor zyl_endpoints_map_region_to_partition(struct zyl_byte_cursor region);

ZYL_EXTERN_C_END
