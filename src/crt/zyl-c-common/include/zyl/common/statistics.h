#pragma once
// Statistics handlers: objects that receive the statistics sets a channel gathers over a sample
// interval. The first member is the operation table.

#include <stdint.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_array_list;

struct zyl_statistics_sample_interval {
  uint64_t begin_time_ms;
  uint64_t end_time_ms;
};

struct zyl_statistics_handler;

struct zyl_statistics_handler_vtable {
  void (*process_statistics)(struct zyl_statistics_handler* handler,
                             struct zyl_statistics_sample_interval* interval,
                             struct zyl_array_list* stats_list, void* context);
  void (*destroy)(struct zyl_statistics_handler* handler);
  uint64_t (*get_report_interval_ms)(struct zyl_statistics_handler* handler);
};

struct zyl_statistics_handler {
  struct zyl_statistics_handler_vtable* vtable;
  struct zyl_allocator* allocator;
  void* impl;
};

ZYL_EXTERN_C_BEGIN

void zyl_statistics_handler_process_statistics(struct zyl_statistics_handler* handler,
                                               struct zyl_statistics_sample_interval* interval,
                                               struct zyl_array_list* stats_list, void* context);
// A null handler is ignored.
void zyl_statistics_handler_destroy(struct zyl_statistics_handler* handler);
uint64_t zyl_statistics_handler_get_report_interval_ms(struct zyl_statistics_handler* handler);

ZYL_EXTERN_C_END
