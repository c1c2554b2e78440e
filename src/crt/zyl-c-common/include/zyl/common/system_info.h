#pragma once
// Processor count and description (for sizing and pinning event-loop groups), a 32-bit random
// number for load balancing, and the stack backtrace a fatal assertion prints.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <zyl/common/c_linkage.h>

struct zyl_cpu_info {
  uint32_t cpu_id;
  bool suspected_hyper_thread;
};

ZYL_EXTERN_C_BEGIN

// Logical processors online (at least 1).
size_t zyl_system_info_processor_count(void);

// Record i gets cpu_id i; the upper half of two or more processors counts as hyper-threads. Every
// group is described alike (Linux has one processor group).
void zyl_get_cpu_ids_for_group(uint16_t group, struct zyl_cpu_info* cpu_ids_array,
                               size_t cpu_ids_array_length);
// The same rule for a given processor count, for callers that know the count already.
void zyl_describe_cpus(size_t processor_count, struct zyl_cpu_info* cpu_ids_array,
                       size_t cpu_ids_array_length);

// Four bytes from the kernel's secure generator, in memory order; ZYL_ERROR_RANDOM_GEN_FAILED.
int zyl_device_random_u32(uint32_t* output);

// Prints one "at 0x..." line per frame of the calling thread's stack, then flushes `file`.
// `call_site_data` is accepted for callers that hold a fault record; Linux has none to print.
void zyl_backtrace_print(FILE* file, void* call_site_data);

// One allocated block (free with zyl_mem_release on the default allocator) holding `count` text
// pointers followed by their texts, or null.
char** zyl_backtrace_symbols(void* const* stack_frames, size_t count);

ZYL_EXTERN_C_END
