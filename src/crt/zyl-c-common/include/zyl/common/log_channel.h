#pragma once
// The middle stage of a runtime logger: hands finished lines to its writer, either at once under
// a lock (foreground) or through a queue that one background thread writes out in order.

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_string;
struct zyl_log_writer;
struct zyl_log_channel;

struct zyl_log_channel_vtable {
  // Takes the line on success; on failure the caller still owns it.
  int (*send)(struct zyl_log_channel* channel, struct zyl_string* line);
  // The background channel writes every queued line before its thread ends.
  void (*clean_up)(struct zyl_log_channel* channel);
};

struct zyl_log_channel {
  struct zyl_log_channel_vtable* vtable;
  struct zyl_allocator* allocator;
  struct zyl_log_writer* writer;  // not owned
  void* impl;
};

ZYL_EXTERN_C_BEGIN

int zyl_log_channel_init_foreground(struct zyl_log_channel* channel,
                                    struct zyl_allocator* allocator, struct zyl_log_writer* writer);
// Fails when the writing thread cannot be started. The thread works through the channel record,
// so the record stays where it is until clean_up.
int zyl_log_channel_init_background(struct zyl_log_channel* channel,
                                    struct zyl_allocator* allocator, struct zyl_log_writer* writer);

ZYL_EXTERN_C_END
